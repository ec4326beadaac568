// libFuzzer target of the window runtime's readers of outside data: the first byte chooses a
// dialog template (ParseDialogTemplate), the link control's markup, a command line
// (CommandLineToArgvW and CCommandLine) or an image stream (GDI+); none may read outside the input.
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/utils/CommandLine.h"
#include "platform/dialogtemplate.h"
#include "platform/linkmarkup.h"
#include "win/gdiplus.h"
#include "win/shellapi.h"

namespace {

// The bytes are taken as UTF-16 units in host order, and an odd last byte is dropped: 5 bytes give
// 2 characters.
std::u16string Wide(const uint8_t* data, size_t size) {
    std::u16string text(size / 2, u'\0');
    if (!text.empty()) std::memcpy(text.data(), data, text.size() * 2);
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An input needs at least the selector byte, and inputs above 1 MiB are skipped.
    if (size < 1 || size > (1u << 20)) return 0;
    // The first byte modulo 4 picks the reader, and the rest of the bytes are its input.
    uint8_t kind = data[0] % 4;
    ++data;
    --size;
    switch (kind) {
        case 0: {
            std::vector<uint8_t> copy(data, data + size);  // exactly the input: ASan sees any overread
            plat::ui::DialogTemplateInfo info;
            plat::ui::ParseDialogTemplate(copy.data(), copy.size(), info);
            break;
        }
        case 1: {
            plat::ui::LinkMarkup markup = plat::ui::ParseLinkMarkup(Wide(data, size));
            // Each link must lie inside the parsed text with its begin not after its end. Its url
            // may be at most 2083 characters and its id at most 47.
            for (const plat::ui::LinkItem& item : markup.items)
                if (item.begin > item.end || item.end > markup.text.size() || item.url.size() > 2083 || item.id.size() > 47)
                    __builtin_trap();
            break;
        }
        case 2: {
            std::u16string line = Wide(data, size);
            int count = 0;
            // The array from CommandLineToArgvW is one allocation released by LocalFree; a null
            // result has nothing to release.
            LPWSTR* argv = CommandLineToArgvW(line.c_str(), &count);
            if (argv) LocalFree(reinterpret_cast<HLOCAL>(argv));
            QVUtils::CCommandLine parsed(line);
            std::u16string value;
            parsed.GetValue(u"langid", value);
            break;
        }
        default: {
            // GDI+ is started only by the first image input, through this static's initializer,
            // and the same token serves every later one.
            static ULONG_PTR token = [] {
                ULONG_PTR t = 0;
                Gdiplus::GdiplusStartupInput input;
                Gdiplus::GdiplusStartup(&t, &input, nullptr);
                return t;
            }();
            (void)token;
            // The moveable block holds a copy of the input; with a size of 0 nothing is copied
            // into it.
            HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
            if (size) std::memcpy(GlobalLock(block), data, size);
            GlobalUnlock(block);
            IStream* stream = nullptr;
            // Passing TRUE lets the stream own the block, so releasing the stream also frees the
            // block.
            if (CreateStreamOnHGlobal(block, TRUE, &stream) == S_OK) {
                Gdiplus::Image image(stream);
                // Building the image from the stream and asking for its width makes GDI+ read the
                // input bytes.
                image.GetWidth();
                stream->Release();
            }
            break;
        }
    }
    return 0;
}
