// OLE start-up, GUID creation and streams over global memory. OleInitialize enters a
// single-threaded apartment through CoInitializeEx; CoCreateGuid makes random (version 4) GUIDs;
// streams are not stood in yet (CreateStreamOnHGlobal returns E_NOTIMPL).
#pragma once

#include "win/objbase.h"

struct IStream;  // defined with the stream family
typedef IStream* LPSTREAM;

HRESULT CoCreateGuid(GUID* pguid);
HRESULT OleInitialize(LPVOID pvReserved);
void OleUninitialize();
HRESULT CreateStreamOnHGlobal(HGLOBAL hGlobal, BOOL fDeleteOnRelease, LPSTREAM* ppstm);
