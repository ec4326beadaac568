// PNG resources as streams and as the picture of a static control.
#pragma once

#include <afxwin.h>

namespace QVMfcUi {

class CQVImageDialog;

// The resource's bytes copied into a movable global block and a stream over it that frees the
// block when it is released (a stream already in `stream` is released first); true when the
// stream was made.
bool LoadResourceStream(HMODULE module, HRSRC resource, IStream** stream);

// PNG 3005 of the program as the picture of the static control, through GDI+ when the dialog has
// it; true when the GDI+ bitmap was made, false when the resource or GDI+ was missing.
bool SetStaticPngImage(CQVImageDialog* dialog, CWnd* staticControl);

}  // namespace QVMfcUi
