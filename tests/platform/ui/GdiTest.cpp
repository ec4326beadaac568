// GDI over cairo and GDI+ over it: brushes aligned to the device origin, copies and stretches,
// images from streams (and hostile ones), streams on global memory, the library's presence.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/root.h"
#include "tests/platform/ui/ui_test.h"
#include "tests/support/ScopedRoot.h"
#include "win/gdiplus.h"

namespace {

// The stretch test expects these four colours, one at each corner of the quadrant image.
const COLORREF kRed = RGB(220, 30, 30), kGreen = RGB(30, 180, 30), kBlue = RGB(30, 30, 220), kYellow = RGB(230, 210, 20);

// Each channel must be within 11 either way: RGB(220, 30, 30) against RGB(210, 30, 30) differs by
// 10 and passes; against RGB(208, 30, 30) it differs by 12 and fails.
bool Near(COLORREF a, COLORREF b) {
    return std::abs(int(GetRValue(a)) - int(GetRValue(b))) < 12 && std::abs(int(GetGValue(a)) - int(GetGValue(b))) < 12 &&
           std::abs(int(GetBValue(a)) - int(GetBValue(b))) < 12;
}

// Copies the bytes into a new movable global block and wraps that block in a stream made with
// fDeleteOnRelease TRUE, so releasing the stream frees the block and the caller holds only the
// stream.
IStream* StreamOf(const std::string& bytes) {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
    // A movable block has no address until it is locked; it is unlocked again before the stream
    // takes it over.
    std::memcpy(GlobalLock(block), bytes.data(), bytes.size());
    GlobalUnlock(block);
    IStream* stream = nullptr;
    EXPECT_EQ(CreateStreamOnHGlobal(block, TRUE, &stream), S_OK);
    return stream;
}

// Reads a PNG-typed resource of this module by number and copies its bytes out of the locked
// resource into a string.
std::string ResourceBytes(int id) {
    HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(id), u"PNG");
    return std::string(static_cast<const char*>(LockResource(LoadResource(nullptr, found))), SizeofResource(nullptr, found));
}

class GdiTest : public ::testing::Test {
protected:
    // GDI+ is started before each test and shut down after it through m_token, so a test that
    // shuts it down itself must start it again.
    void SetUp() override {
        Gdiplus::GdiplusStartupInput input;
        ASSERT_EQ(Gdiplus::GdiplusStartup(&m_token, &input, nullptr), Gdiplus::Ok);
    }
    void TearDown() override { Gdiplus::GdiplusShutdown(m_token); }
    ULONG_PTR m_token = 0;
    qvtest::ScopedRoot root;
};

// A 4x4 tile is painted red in columns 0 and 1 and blue in columns 2 and 3, then tiled over a 16x8
// canvas to check which tile column lands on each canvas column.
TEST_F(GdiTest, PatternBrushesStartAtTheDeviceOriginAndKeepTheirOwnCopy) {
    HDC source = CreateCompatibleDC(nullptr);
    HBITMAP tile = CreateCompatibleBitmap(source, 4, 4);
    HGDIOBJ old = SelectObject(source, tile);
    RECT left{0, 0, 2, 4}, right{2, 0, 4, 4};
    HBRUSH red = CreateSolidBrush(kRed), blue = CreateSolidBrush(kBlue);
    FillRect(source, &left, red);
    FillRect(source, &right, blue);
    SelectObject(source, old);
    HBRUSH pattern = CreatePatternBrush(tile);
    DeleteObject(tile);  // the brush has its own copy
    HDC target = CreateCompatibleDC(nullptr);
    HBITMAP canvas = CreateCompatibleBitmap(target, 16, 8);
    SelectObject(target, canvas);
    RECT all{0, 0, 16, 8};
    FillRect(target, &all, pattern);
    // With the brush origin at 0,0, canvas column x takes tile column x mod 4: column 0 is red,
    // and column 3 is blue.
    EXPECT_TRUE(Near(GetPixel(target, 0, 0), kRed));
    EXPECT_TRUE(Near(GetPixel(target, 3, 5), kBlue));
    EXPECT_TRUE(Near(GetPixel(target, 5, 1), kRed));  // repeats every 4 pixels
    // Moving the brush origin to x 2 shifts the tile, so canvas column 0 now takes tile column (0
    // - 2) mod 4 = 2, which is blue.
    SetBrushOrgEx(target, 2, 0, nullptr);
    FillRect(target, &all, pattern);
    EXPECT_TRUE(Near(GetPixel(target, 0, 0), kBlue));
    // Column 16 lies past the 16-pixel-wide canvas, so there is no pixel to read.
    EXPECT_EQ(GetPixel(target, 16, 0), CLR_INVALID);
    EXPECT_FALSE(DeleteObject(canvas));  // still selected
    DeleteDC(target);
    // Once its DC is deleted, the bitmap is no longer selected, and the delete succeeds.
    EXPECT_TRUE(DeleteObject(canvas));
    DeleteDC(source);
    DeleteObject(pattern);
    DeleteObject(red);
    DeleteObject(blue);
}

TEST_F(GdiTest, ImagesFromStreamsAreStretchedOverTheWholeRectangle) {
    // The image is made on the heap so that it can be deleted, and its stream released, before the
    // clone is drawn; the drawing then shows that the clone stands alone.
    IStream* stream = StreamOf(ResourceBytes(IDP_QUADRANTS));
    Gdiplus::Image* image = new Gdiplus::Image(stream);
    ASSERT_EQ(image->GetLastStatus(), Gdiplus::Ok);
    EXPECT_EQ(image->GetWidth(), 64u);
    EXPECT_EQ(image->GetHeight(), 48u);
    Gdiplus::Image* copy = image->Clone();
    delete image;
    stream->Release();
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP canvas = CreateCompatibleBitmap(dc, 200, 100);
    SelectObject(dc, canvas);
    {
        // The Graphics ends with its block, before the pixels are read from the DC.
        Gdiplus::Graphics graphics(dc);
        EXPECT_EQ(graphics.DrawImage(copy, 0, 0, 200, 100), Gdiplus::Ok);
    }
    // The 64x48 image is stretched to 200x100, so each quadrant covers 100x50; points 5 pixels in
    // from each corner lie well inside their quadrant.
    EXPECT_TRUE(Near(GetPixel(dc, 5, 5), kRed));
    EXPECT_TRUE(Near(GetPixel(dc, 195, 5), kGreen));
    EXPECT_TRUE(Near(GetPixel(dc, 5, 95), kBlue));
    EXPECT_TRUE(Near(GetPixel(dc, 195, 95), kYellow));
    delete copy;
    DeleteDC(dc);
    DeleteObject(canvas);
}

TEST_F(GdiTest, BitmapsBecomeGdiBitmapsOverTheBackground) {
    IStream* stream = StreamOf(ResourceBytes(IDP_MARK));
    Gdiplus::Bitmap bitmap(stream);
    stream->Release();
    HBITMAP gdi = nullptr;
    // The bitmap is composed over opaque black (alpha FF) and handed out as a plain GDI bitmap,
    // whose size is then read back.
    ASSERT_EQ(bitmap.GetHBITMAP(Gdiplus::Color(0xFF000000), &gdi), Gdiplus::Ok);
    BITMAP info{};
    // GetObjectW returns the number of bytes it filled, so any value other than sizeof(BITMAP)
    // means the handle is not a bitmap.
    ASSERT_EQ(GetObjectW(gdi, sizeof info, &info), static_cast<int>(sizeof info));
    EXPECT_EQ(info.bmWidth, 20);
    EXPECT_EQ(info.bmHeight, 10);
    DeleteObject(gdi);
}

TEST_F(GdiTest, HostileImagesAreRefused) {
    std::string png = ResourceBytes(IDP_QUADRANTS);
    std::string huge = png;
    // In a PNG, bytes 16 to 19 hold the big-endian width of the IHDR chunk, which follows the
    // 8-byte signature and the chunk's length and type.
    huge[16] = huge[17] = huge[18] = huge[19] = '\x7F';  // a width of two thousand million
    struct Case {
        const char* what;
        std::string bytes;
        Gdiplus::Status status;
    } cases[] = {
        {"empty", "", Gdiplus::UnknownImageFormat},
        {"not a PNG", "GIF89a................................", Gdiplus::UnknownImageFormat},
        {"signature only", png.substr(0, 8), Gdiplus::InvalidParameter},
        {"cut in its data", png.substr(0, png.size() / 2), Gdiplus::InvalidParameter},
        {"too large", huge, Gdiplus::OutOfMemory},
    };
    // Each case gets its own stream, the constructor's status is compared, and the case's name is
    // printed with any failure.
    for (const Case& c : cases) {
        IStream* stream = StreamOf(c.bytes);
        Gdiplus::Image image(stream);
        EXPECT_EQ(image.GetLastStatus(), c.status) << c.what;
        stream->Release();
    }
    // With GDI+ shut down, making an Image must report GdiplusNotInitialized; starting it again
    // afterwards keeps TearDown's shutdown paired with a startup.
    Gdiplus::GdiplusShutdown(m_token);
    IStream* stream = StreamOf(png);
    Gdiplus::Image early(stream);
    EXPECT_EQ(early.GetLastStatus(), Gdiplus::GdiplusNotInitialized);
    stream->Release();
    Gdiplus::GdiplusStartupInput input;
    Gdiplus::GdiplusStartup(&m_token, &input, nullptr);
}

TEST_F(GdiTest, StreamsOnGlobalMemory) {
    IStream* own = nullptr;
    // A null block makes the stream allocate its own block and grow it as data is written.
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &own), S_OK);
    ULONG n = 0;
    EXPECT_EQ(own->Write("abcdef", 6, &n), S_OK);
    EXPECT_EQ(n, 6u);
    LARGE_INTEGER back;
    back.QuadPart = -4;
    ULARGE_INTEGER at;
    // Seeking -4 from the end of 6 bytes lands at 2, so the read of up to 8 bytes returns the 4
    // that are left.
    EXPECT_EQ(own->Seek(back, STREAM_SEEK_END, &at), S_OK);
    EXPECT_EQ(at.QuadPart, 2u);
    char read[8] = {};
    EXPECT_EQ(own->Read(read, 8, &n), S_OK);
    EXPECT_EQ(std::string(read, n), "cdef");
    back.QuadPart = -10;
    // After the read the position is 6, and -10 would put it at -4, before the start, so the seek
    // is refused.
    EXPECT_EQ(own->Seek(back, STREAM_SEEK_CUR, &at), STG_E_INVALIDFUNCTION);
    HGLOBAL block = nullptr;
    EXPECT_EQ(GetHGlobalFromStream(own, &block), S_OK);
    EXPECT_EQ(std::string(static_cast<const char*>(GlobalLock(block)), 6), "abcdef");
    GlobalUnlock(block);
    own->Release();
    // a block of the caller's does not grow
    HGLOBAL fixed = GlobalAlloc(GMEM_MOVEABLE, 4);
    IStream* given = nullptr;
    ASSERT_EQ(CreateStreamOnHGlobal(fixed, FALSE, &given), S_OK);
    // The caller's 4-byte block cannot take 5 bytes.
    EXPECT_EQ(given->Write("12345", 5, &n), STG_E_MEDIUMFULL);
    given->Release();
    // GlobalFree returns null on success, which shows that the stream, made with FALSE, left the
    // block to its caller.
    EXPECT_EQ(GlobalFree(fixed), nullptr);  // not freed by the stream
}

TEST_F(GdiTest, GdiplusIsASystemLibraryUnlessTheRootLacksIt) {
    HMODULE library = LoadLibraryW(u"Gdiplus.dll");
    EXPECT_NE(library, nullptr);
    FreeLibrary(library);
    std::filesystem::create_directories(plat::RootFolder() + "/system");
    // Listing gdiplus.dll here makes loads of that library fail, even when the next load spells it
    // in capitals and without an extension.
    std::ofstream(plat::RootFolder() + "/system/missing-libraries") << "gdiplus.dll\n";
    SetLastError(0);
    EXPECT_EQ(LoadLibraryW(u"GDIPLUS"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    // A library that is not on the list still loads.
    EXPECT_NE(LoadLibraryW(u"kernel32.dll"), nullptr);
}

}  // namespace
