// PNG resources as streams and as static controls' pictures.
#include "reminder/ui/GraphicUtils.h"

#include <cstring>

#include "foundation/winapi/ComApi.h"
#include "foundation/winapi/KernelApi.h"
#include "reminder/ui/QVImageDialog.h"

namespace QVMfcUi {

namespace {
// The resource id SetStaticPngImage looks up under the "PNG" resource type.
const UINT kPictureId = 3005;
}  // namespace

bool LoadResourceStream(HMODULE module, HRSRC resource, IStream** stream) {
    QVWinApi::IKernelApi* kernel = QVWinApi::g_pKernelApi;
    DWORD size = kernel->SizeofResource(module, resource);
    const void* data = kernel->LockResource(kernel->LoadResource(module, resource));
    // A zero size, a resource that cannot be loaded or a null out pointer fails before anything is
    // allocated.
    if (!size || !data || !stream) return false;
    HGLOBAL block = kernel->GlobalAlloc(GMEM_MOVEABLE, size);
    if (!block) return false;
    void* copy = kernel->GlobalLock(block);
    if (!copy) {
        kernel->GlobalFree(block);
        return false;
    }
    std::memcpy(copy, data, size);
    kernel->GlobalUnlock(block);
    if (*stream) {
        (*stream)->Release();
        *stream = nullptr;
    }
    // TRUE hands the block to the stream, which frees it on its last Release; the block is freed
    // here only when no stream came back.
    if (FAILED(QVWinApi::g_pComApi->CreateStreamOnHGlobal(block, TRUE, stream)) || !*stream) {
        kernel->GlobalFree(block);  // the stream would have freed it
        return false;
    }
    return true;
}

bool SetStaticPngImage(CQVImageDialog* dialog, CWnd* staticControl) {
    HMODULE module = AfxGetResourceHandle();
    HRSRC resource = QVWinApi::g_pKernelApi->FindResourceW(module, MAKEINTRESOURCEW(kPictureId), u"PNG");
    IStream* stream = nullptr;
    if (!resource || !LoadResourceStream(module, resource, &stream)) return false;
    bool made = false;
    if (dialog && dialog->IsGdiplusAvailable()) {
        // The bitmap reads from the stream, so the stream is released only after the bitmap is
        // deleted.
        Gdiplus::Bitmap* bitmap = new Gdiplus::Bitmap(stream);
        if (bitmap) {
            // made turns true once the bitmap object exists, even if the control ends up with no
            // picture.
            made = true;
            HBITMAP gdi = nullptr;
            // Transparent pixels are blended onto opaque black in the GDI bitmap.
            if (bitmap->GetHBITMAP(Gdiplus::Color(0xFF000000), &gdi) == Gdiplus::Ok && gdi) {
                if (staticControl) staticControl->SendMessage(STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(gdi));
                DeleteObject(gdi);  // the control keeps its own copy
            }
            delete bitmap;
        }
    }
    stream->Release();
    return made;
}

}  // namespace QVMfcUi
