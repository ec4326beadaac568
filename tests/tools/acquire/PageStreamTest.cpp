// The acquire command's page stream: a page written as the minidriver writes it (a seek to the end
// before every chunk, the header read back and rewritten) is the file it should be, and a seek to
// where the stream is leaves the file's buffer alone, so that chunks reach the file in whole blocks;
// links are never replaced or written through; a page is whole when it holds what its header
// announces; a file that cannot be made gives its cause.
#include "tools/acquire/PageStream.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using qvacquire::CPageStream;

class PageStream : public ::testing::Test {
protected:
    void SetUp() override {
        m_folder = fs::temp_directory_path() /
                   ("qv_pagestream_" + std::to_string(::getpid()) + "_" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_folder);
        fs::create_directories(m_folder);
    }
    void TearDown() override { fs::remove_all(m_folder); }

    static HRESULT SeekTo(IStream* stream, LONGLONG offset, DWORD origin, ULONGLONG* at = nullptr) {
        LARGE_INTEGER move;
        move.QuadPart = offset;
        ULARGE_INTEGER position{};
        const HRESULT hr = stream->Seek(move, origin, &position);
        if (at) *at = position.QuadPart;
        return hr;
    }
    static std::vector<BYTE> Bytes(size_t count, BYTE first) {
        std::vector<BYTE> bytes(count);
        for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<BYTE>(first + i * 7);
        return bytes;
    }

    fs::path m_folder;
};

TEST_F(PageStream, APageWrittenAsTheMinidriverWritesItIsTheFile) {
    const std::string name = (m_folder / "page.bmp").string();
    std::string error;
    CPageStream* stream = CPageStream::Create(name, error);
    ASSERT_NE(stream, nullptr) << error;
    std::vector<BYTE> expected;
    ULONG done = 0;
    // The header, then rows in chunks of no whole block, each after a seek to the end.
    const std::vector<BYTE> header = Bytes(54, 1);
    ASSERT_EQ(stream->Write(header.data(), 54, &done), S_OK);
    expected = header;
    for (int chunk = 0; chunk < 6; ++chunk) {
        ULONGLONG at = 0;
        ASSERT_EQ(SeekTo(stream, 0, STREAM_SEEK_END, &at), S_OK);
        EXPECT_EQ(at, expected.size());
        const std::vector<BYTE> rows = Bytes(5003, static_cast<BYTE>(chunk));
        ASSERT_EQ(stream->Write(rows.data(), static_cast<ULONG>(rows.size()), &done), S_OK);
        EXPECT_EQ(done, rows.size());
        expected.insert(expected.end(), rows.begin(), rows.end());
    }
    // A seek to the end, where the stream is, writes nothing: the last rows stay in the stream's
    // buffer until more complete their block, not written one partial block after another.
    ASSERT_EQ(SeekTo(stream, 0, STREAM_SEEK_END), S_OK);
    EXPECT_LT(fs::file_size(m_folder / "page.bmp.part"), expected.size());
    // The header read back and rewritten, then more rows at the end.
    ASSERT_EQ(SeekTo(stream, 0, STREAM_SEEK_SET), S_OK);
    std::vector<BYTE> read(54);
    ASSERT_EQ(stream->Read(read.data(), 54, &done), S_OK);
    EXPECT_EQ(done, 54u);
    EXPECT_EQ(read, header);
    ASSERT_EQ(SeekTo(stream, 0, STREAM_SEEK_SET), S_OK);
    const std::vector<BYTE> fixed = Bytes(54, 100);
    ASSERT_EQ(stream->Write(fixed.data(), 54, &done), S_OK);
    std::copy(fixed.begin(), fixed.end(), expected.begin());
    // Where the stream is now: a read there needs no seek of the caller's.
    ULONGLONG at = 0;
    ASSERT_EQ(SeekTo(stream, 0, STREAM_SEEK_CUR, &at), S_OK);
    EXPECT_EQ(at, 54u);
    ASSERT_EQ(stream->Read(read.data(), 10, &done), S_OK);
    EXPECT_EQ(std::vector<BYTE>(read.begin(), read.begin() + 10),
              std::vector<BYTE>(expected.begin() + 54, expected.begin() + 64));
    ASSERT_EQ(SeekTo(stream, 0, STREAM_SEEK_END, &at), S_OK);
    EXPECT_EQ(at, expected.size());
    const std::vector<BYTE> last = Bytes(777, 9);
    ASSERT_EQ(stream->Write(last.data(), 777, &done), S_OK);
    expected.insert(expected.end(), last.begin(), last.end());
    STATSTG stat{};
    ASSERT_EQ(stream->Stat(&stat, 0), S_OK);
    EXPECT_EQ(stat.cbSize.QuadPart, expected.size());
    // A position before the start is refused and moves nothing.
    EXPECT_EQ(SeekTo(stream, -1, STREAM_SEEK_SET), STG_E_INVALIDFUNCTION);
    ASSERT_EQ(SeekTo(stream, 0, STREAM_SEEK_CUR, &at), S_OK);
    EXPECT_EQ(at, expected.size());

    ASSERT_TRUE(stream->Commit(error)) << error;
    stream->Release();
    std::ifstream file(name, std::ios::binary);
    const std::vector<BYTE> written((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(written == expected);
    EXPECT_FALSE(fs::exists(m_folder / "page.bmp.part"));
}

TEST_F(PageStream, LinksAreNeverReplacedOrWrittenThrough) {
    // A .part name that is a link (left behind, or planted) is never written through.
    const fs::path victim = m_folder / "victim";
    std::ofstream(victim) << "keep";
    fs::create_symlink(victim, m_folder / "page.bmp.part");
    std::string error;
    EXPECT_EQ(CPageStream::Create((m_folder / "page.bmp").string(), error), nullptr);
    EXPECT_NE(error.find("page.bmp.part cannot be written"), std::string::npos) << error;
    std::ifstream kept(victim);
    std::string text;
    kept >> text;
    EXPECT_EQ(text, "keep");

    // A page named by a link goes to the link's target; the link stays.
    std::ofstream(m_folder / "real.bmp") << "old";
    fs::create_symlink(m_folder / "real.bmp", m_folder / "link.bmp");
    CPageStream* stream = CPageStream::Create((m_folder / "link.bmp").string(), error);
    ASSERT_NE(stream, nullptr) << error;
    ULONG done = 0;
    ASSERT_EQ(stream->Write("new", 3, &done), S_OK);
    ASSERT_TRUE(stream->Commit(error)) << error;
    stream->Release();
    EXPECT_TRUE(fs::is_symlink(m_folder / "link.bmp"));
    std::ifstream real(m_folder / "real.bmp");
    real >> text;
    EXPECT_EQ(text, "new");
}

// A page is whole when the stream holds every byte its BMP header announces (bfSize), the header
// read back from the file; a stream without that header, or short of it, is not.
TEST_F(PageStream, APageIsWholeWhenItHoldsTheBytesItsHeaderAnnounces) {
    std::string error;
    CPageStream* stream = CPageStream::Create((m_folder / "page.bmp").string(), error);
    ASSERT_NE(stream, nullptr) << error;
    std::vector<BYTE> header = Bytes(54, 1);
    header[0] = 'B';
    header[1] = 'M';
    const uint32_t size = 54 + 3 * 5003;
    for (int i = 0; i < 4; ++i) header[2 + i] = static_cast<BYTE>(size >> (8 * i));
    ULONG done = 0;
    ASSERT_EQ(stream->Write(header.data(), 54, &done), S_OK);
    for (int chunk = 0; chunk < 3; ++chunk) {
        EXPECT_FALSE(stream->Whole()) << chunk;
        ASSERT_EQ(SeekTo(stream, 0, STREAM_SEEK_END), S_OK);
        const std::vector<BYTE> rows = Bytes(5003, static_cast<BYTE>(chunk));
        ASSERT_EQ(stream->Write(rows.data(), 5003, &done), S_OK);
    }
    EXPECT_TRUE(stream->Whole());
    // The check leaves the stream where it was: the next write goes on at the end.
    ASSERT_EQ(stream->Write("x", 1, &done), S_OK);
    EXPECT_TRUE(stream->Whole());
    // A header that is no BMP's announces nothing.
    ASSERT_EQ(SeekTo(stream, 0, STREAM_SEEK_SET), S_OK);
    ASSERT_EQ(stream->Write("XX", 2, &done), S_OK);
    EXPECT_FALSE(stream->Whole());
    ASSERT_TRUE(stream->Commit(error)) << error;
    stream->Release();
    EXPECT_EQ(fs::file_size(m_folder / "page.bmp"), size + 1);
}

// A page's file that cannot be made is reported with its own cause, not as a denial for all.
TEST_F(PageStream, AFileThatCannotBeMadeGivesItsCause) {
    fs::create_directory(m_folder / "folder.bmp.part");
    const struct {
        std::string name;
        HRESULT cause;
        const char* reason;
    } rows[] = {
        {(m_folder / (std::string(300, 'n') + ".bmp")).string(), HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE),
         "File name too long"},
        {(m_folder / "missing" / "page.bmp").string(), HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND),
         "No such file or directory"},
        {(m_folder / "folder.bmp").string(), E_ACCESSDENIED, "Is a directory"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.reason);
        std::string error;
        HRESULT cause = S_OK;
        EXPECT_EQ(CPageStream::Create(row.name, error, &cause), nullptr);
        EXPECT_EQ(cause, row.cause);
        EXPECT_NE(error.find(row.name + ".part cannot be written: " + row.reason), std::string::npos) << error;
    }
}

}  // namespace
