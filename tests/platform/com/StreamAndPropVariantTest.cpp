// Memory streams over global blocks, and PROPVARIANT copies of BSTRs, GUIDs and vectors.
#include <windows.h>

#include "win/propidl.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Rewinds to the start and reads at most 64 bytes, then trims the string to the count actually
// read. That is enough for the short streams here.
std::string ReadAll(IStream* stream) {
    LARGE_INTEGER zero{};
    EXPECT_EQ(stream->Seek(zero, STREAM_SEEK_SET, nullptr), S_OK);
    std::string bytes(64, '\0');
    ULONG read = 0;
    EXPECT_EQ(stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read), S_OK);
    bytes.resize(read);
    return bytes;
}

// Sets the offset through QuadPart, so negative and 64-bit offsets keep their full value.
LARGE_INTEGER At(LONGLONG offset) {
    LARGE_INTEGER li;
    li.QuadPart = offset;
    return li;
}

TEST(MemoryStream, OwnMemoryGrowsAndSeeksAsWindowsStreamsDo) {
    IStream* stream = nullptr;
    // A null block with TRUE makes the stream allocate its own memory and free it at the last
    // release.
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
    std::string big(5000, 'x');
    ULONG written = 0;
    ASSERT_EQ(stream->Write(big.data(), static_cast<ULONG>(big.size()), &written), S_OK);
    EXPECT_EQ(written, big.size());
    ULARGE_INTEGER position{};
    ASSERT_EQ(stream->Seek(At(2), STREAM_SEEK_SET, &position), S_OK);
    // Overwrites bytes 2 and 3 in place; the size stays 5000.
    ASSERT_EQ(stream->Write("ab", 2, nullptr), S_OK);
    // An offset of 2 from the end of 5000 bytes lands at 5002. Writing one byte there makes the
    // size 5003 and leaves bytes 5000 and 5001 zero.
    ASSERT_EQ(stream->Seek(At(2), STREAM_SEEK_END, &position), S_OK);  // past the end: a gap of zeros
    EXPECT_EQ(position.QuadPart, 5002u);
    ASSERT_EQ(stream->Write("z", 1, nullptr), S_OK);
    STATSTG stat{};
    ASSERT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(stat.cbSize.QuadPart, 5003u);
    // A negative absolute position is refused with STG_E_INVALIDFUNCTION.
    EXPECT_EQ(stream->Seek(At(-1), STREAM_SEEK_SET, nullptr), STG_E_INVALIDFUNCTION);

    // A clone shares the bytes and keeps its own position.
    IStream* clone = nullptr;
    ASSERT_EQ(stream->Clone(&clone), S_OK);
    ASSERT_EQ(clone->Seek(At(0), STREAM_SEEK_SET, nullptr), S_OK);
    char head[4] = {};
    ULONG read = 0;
    ASSERT_EQ(clone->Read(head, 4, &read), S_OK);
    // "xxab" shows that the overwrite at offset 2 is seen through the clone.
    EXPECT_EQ(std::string(head, read), "xxab");
    HGLOBAL block = nullptr;
    ASSERT_EQ(GetHGlobalFromStream(clone, &block), S_OK);
    // A global block may be larger than the stream, so only a lower bound on its size is checked.
    ASSERT_GE(GlobalSize(block), 5003u);
    const char* bytes = static_cast<const char*>(GlobalLock(block));
    // The gap reads as two zero bytes, and z sits at offset 5002.
    EXPECT_EQ(std::string(bytes + 5000, 3), std::string("\0\0z", 3));
    GlobalUnlock(block);
    clone->Release();
    stream->Release();  // frees the block (the leak check would see it otherwise)
}

TEST(MemoryStream, CallersBlockIsUsedInPlaceAndCannotGrow) {
    // A 4-byte block handed over with FALSE, so the stream must leave freeing it to the caller.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 4);
    std::memcpy(GlobalLock(block), "abcd", 4);
    GlobalUnlock(block);
    IStream* stream = nullptr;
    ASSERT_EQ(CreateStreamOnHGlobal(block, FALSE, &stream), S_OK);
    EXPECT_EQ(ReadAll(stream), "abcd");
    ASSERT_EQ(stream->Seek(At(1), STREAM_SEEK_SET, nullptr), S_OK);
    EXPECT_EQ(stream->Write("XY", 2, nullptr), S_OK);
    // After "XY" the position is 3. Writing 7 more bytes would need 10 bytes from a 4-byte block,
    // so the write is refused with STG_E_MEDIUMFULL.
    EXPECT_EQ(stream->Write("toolong", 7, nullptr), STG_E_MEDIUMFULL);
    HGLOBAL same = nullptr;
    ASSERT_EQ(GetHGlobalFromStream(stream, &same), S_OK);
    EXPECT_EQ(same, block);
    stream->Release();
    // "aXYd": the first write landed, and the refused write left d unchanged.
    EXPECT_EQ(std::string(static_cast<const char*>(GlobalLock(block)), 4), "aXYd");
    GlobalUnlock(block);
    // GlobalFree returns null on success, which shows the stream's release did not free the block.
    EXPECT_EQ(GlobalFree(block), nullptr);  // still the caller's

    // A null output pointer and a null stream are both refused with E_INVALIDARG.
    EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, nullptr), E_INVALIDARG);
    EXPECT_EQ(GetHGlobalFromStream(nullptr, &same), E_INVALIDARG);
}

TEST(PropVariant, CopiesOwnTheirPayloads) {
    CLSID guid = {0x12345678, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};
    PROPVARIANT source[4];
    for (PROPVARIANT& v : source) PropVariantInit(&v);
    source[0].vt = VT_BSTR;
    source[0].bstrVal = SysAllocString(u"text");
    source[1].vt = VT_CLSID;
    // Payloads come from CoTaskMemAlloc and SysAllocString, the allocators PropVariantClear frees
    // with.
    source[1].puuid = static_cast<CLSID*>(CoTaskMemAlloc(sizeof(CLSID)));
    *source[1].puuid = guid;
    source[2].vt = VT_VECTOR | VT_I4;
    source[2].cal.cElems = 3;
    source[2].cal.pElems = static_cast<LONG*>(CoTaskMemAlloc(3 * sizeof(LONG)));
    for (LONG i = 0; i < 3; ++i) source[2].cal.pElems[i] = i * 10;
    source[3].vt = VT_VECTOR | VT_BSTR;
    source[3].cabstr.cElems = 2;
    source[3].cabstr.pElems = static_cast<BSTR*>(CoTaskMemAlloc(2 * sizeof(BSTR)));
    source[3].cabstr.pElems[0] = SysAllocString(u"a");
    source[3].cabstr.pElems[1] = SysAllocString(u"bc");
    PROPVARIANT copy[4];
    for (int i = 0; i < 4; ++i) ASSERT_EQ(PropVariantCopy(&copy[i], &source[i]), S_OK);
    // The sources are cleared before the copies are read. Each copy must therefore hold its own
    // allocation for the reads below to see valid data.
    for (PROPVARIANT& v : source) ASSERT_EQ(PropVariantClear(&v), S_OK);  // the copies stand alone
    EXPECT_EQ(std::u16string(copy[0].bstrVal), u"text");
    EXPECT_EQ(*copy[1].puuid, guid);
    // Element 2 was set to 2 * 10 = 20.
    EXPECT_EQ(copy[2].cal.pElems[2], 20);
    EXPECT_EQ(std::u16string(copy[3].cabstr.pElems[1]), u"bc");
    for (PROPVARIANT& v : copy) {
        ASSERT_EQ(PropVariantClear(&v), S_OK);
        // Clearing also resets the type to VT_EMPTY.
        EXPECT_EQ(v.vt, VT_EMPTY);
    }
    PROPVARIANT unknown{};
    // A type tag that no copy rule covers; PropVariantCopy must refuse it with DISP_E_BADVARTYPE.
    unknown.vt = 0x7FFF;
    PROPVARIANT out{};
    EXPECT_EQ(PropVariantCopy(&out, &unknown), DISP_E_BADVARTYPE);
}

}  // namespace
