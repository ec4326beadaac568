// Replays the named regression inputs, each against the end it must have, and the fuzz corpus
// through the pipe (every input ends with a status, never a fault).
#include "tests/fuzz/imagepipe/FuzzOne.h"
#include "tests/scanner/imagepipe/common/FreshRoot.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

using namespace QVImagePipeline;

std::vector<BYTE> Read(const std::filesystem::path& f) {
    std::ifstream in(f, std::ios::binary);
    return std::vector<BYTE>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::filesystem::path> Inputs(const char* sub) {
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(QV_FUZZ_DIR) / sub)) {
        if (e.is_regular_file()) files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// The end each named input must reach: the pipe's last status, the output rows the pipe reports
// (-1: not given, the page did not end) and the digest of every byte given out.
struct Expected {
    const char* name;
    IP_STATUS status;
    LONG rowsOut;
    uint64_t digest;
};

constexpr uint64_t kNoBytes = qvfuzz::FuzzOutcome().digest;

const Expected kRegressions[] = {
    // Grey 16 x 16 whose blocks code DC categories above 11: corrupt blocks, decoding goes on to EOI.
    {"dc_category_above_11", IP_DONE, 16, 0x8E998F63C54BB725ull},
    // A frame of width 0 fails the header phase.
    {"frame_width_zero", IP_FATAL_ERROR, -1, kNoBytes},
    // A DC table of 2 codes of 1 bit and 4 of 2 bits (more than the code space) fails the header.
    {"huffman_oversubscribed", IP_FATAL_ERROR, -1, kNoBytes},
    // Bytes left in a DHT segment that do not make a table fail the header phase.
    {"huffman_table_leftover_bytes", IP_FATAL_ERROR, -1, kNoBytes},
    // 20000 fill bytes before EOI, more than the pipe gives the decoder at once: a valid page.
    {"long_fill_byte_run", IP_DONE, 16, 0x72237C10A841C576ull},
    // MCUs of ten blocks with 16-bit codes, larger than a fixed input margin: a valid page.
    {"mcu_larger_than_fixed_margin", IP_DONE, 32, 0x0D9EED7327E9722Bull},
    // Height 0 and no DNL or EOI: the rows decoded are given out, the page ends in an input error.
    {"no_height_no_eoi", IP_INPUT_ERROR, -1, 0x72237C10A841C576ull},
    // 4:2:0, 77 x 45, a restart marker behind every MCU: the blocks before each marker decoded
    // from the data held whole (the zeros behind it read as the step-by-step decoding reads them).
    {"restart_every_mcu_420", IP_DONE, 45, 0xF42522F8CA36ACEAull},
    // The same page fed in chunks of 998 bytes, damaged: a marker dropped, corrupt data right
    // before a marker, an interval cut out with its marker, a damaged number, 40 fill bytes.
    {"restart_every_mcu_420_damaged", IP_DONE, 45, 0x7AB40E86D47CD6BCull},
    // Small pages with a restart marker behind every MCU and two corrupt bytes: blocks that run
    // into the fill bits before a marker end there.
    {"restart_every_mcu_420_corrupt", IP_DONE, 13, 0x87157CB5F50557E3ull},
    {"restart_every_mcu_grey_corrupt", IP_DONE, 14, 0x087D92795BE12E4Cull},
    // Sampled layout of one component with horizontal factor 3 (compact header, 17 pixels): the
    // groups stop at the 24 samples the row holds (not at 17 groups of 3, beyond the row); rows
    // that are not the next transform's 17 bytes are fatal.
    {"sampled_grey_factor_above_one", IP_FATAL_ERROR, 9, kNoBytes},
    // Cut off inside a Huffman table segment: the header phase fails.
    {"truncated_in_header", IP_FATAL_ERROR, -1, kNoBytes},
    // Cut off inside the first MCU row, fed a byte at a time: input error, nothing read beyond.
    {"truncated_in_mcu", IP_INPUT_ERROR, -1, kNoBytes},
};

TEST(ImagePipeFuzzRegressions, NamedInputsReachTheirExpectedEnd) {
    const auto files = Inputs("regressions");
    ASSERT_EQ(files.size(), std::size(kRegressions)) << "every named input has its row in the table";
    for (const Expected& e : kRegressions) {
        SCOPED_TRACE(e.name);
        const std::vector<BYTE> bytes = Read(std::filesystem::path(QV_FUZZ_DIR) / "regressions" / e.name);
        ASSERT_FALSE(bytes.empty());
        qvfuzz::FuzzOutcome got;
        const IP_STATUS s = qvfuzz::FuzzOne(bytes.data(), bytes.size(), &got);
        EXPECT_EQ(s, e.status);
        EXPECT_EQ(got.rowsOut, e.rowsOut);
        EXPECT_EQ(got.digest, e.digest);
    }
}

TEST(ImagePipeFuzzRegressions, SeedCorpusEndsWithAStatus) {
    const auto files = Inputs("corpus");
    ASSERT_FALSE(files.empty());
    for (const auto& f : files) {
        const std::vector<BYTE> bytes = Read(f);
        const IP_STATUS s = qvfuzz::FuzzOne(bytes.data(), bytes.size());
        EXPECT_TRUE(s == IP_DONE || s == IP_INPUT_ERROR || s == IP_FATAL_ERROR || s == (IP_DONE | IP_INPUT_ERROR))
            << f.filename() << " status " << s;
    }
}

}  // namespace
