// Replays the fuzz corpus and the named regression inputs through the pipe: each ends with a status, never a fault.
#include "tests/fuzz/imagepipe/FuzzOne.h"
#include "tests/scanner/imagepipe/common/FreshRoot.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

std::vector<std::filesystem::path> Inputs(const char* sub) {
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(QV_FUZZ_DIR) / sub)) {
        if (e.is_regular_file()) files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

void ReplayAll(const char* sub) {
    const auto files = Inputs(sub);
    ASSERT_FALSE(files.empty()) << sub;
    for (const auto& f : files) {
        std::ifstream in(f, std::ios::binary);
        std::vector<BYTE> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const QVImagePipeline::IP_STATUS s = qvfuzz::FuzzOne(bytes.data(), bytes.size());
        EXPECT_TRUE(s == QVImagePipeline::IP_DONE || s == QVImagePipeline::IP_INPUT_ERROR ||
                    s == QVImagePipeline::IP_FATAL_ERROR || s == (QVImagePipeline::IP_DONE | QVImagePipeline::IP_INPUT_ERROR))
            << f.filename() << " status " << s;
    }
}

TEST(ImagePipeFuzzRegressions, NamedInputsEndWithAStatus) { ReplayAll("regressions"); }

TEST(ImagePipeFuzzRegressions, SeedCorpusEndsWithAStatus) { ReplayAll("corpus"); }

}  // namespace
