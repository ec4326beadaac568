// Files replaced by another process with the tools that keep their size and last-write time.
#include "tests/support/TimeKeepingReplacements.h"

#include "platform/root.h"
#include "tests/support/ChildProcess.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace qvtest {

::testing::AssertionResult ReplaceKeepingSizeAndTime(const TimeKeepingReplacement& change, const std::string& file,
                                                     const std::string& text) {
    namespace fs = std::filesystem;
    std::error_code error;
    // Size and time are read before anything changes, as the values the replacement must keep.
    const auto size = fs::file_size(file, error);
    const auto written = fs::last_write_time(file, error);
    if (error) return ::testing::AssertionFailure() << file << ": " << error.message();
    // The text must be exactly as long as the file: a 12-byte file needs 12 bytes of text.
    if (size != text.size()) return ::testing::AssertionFailure() << "the new text is not of the file's size";
    const std::string stage = plat::RootFolder() + "/stage";
    // The staged copy carries the file's name, because the tar script archives it by that name.
    const std::string staged = stage + "/" + fs::path(file).filename().string();
    // Clearing the stage first removes what an earlier call left there, such as $3/time.
    fs::remove_all(stage, error);
    fs::create_directory(stage, error);
    if (!(std::ofstream(staged, std::ios::binary) << text))
        return ::testing::AssertionFailure() << "cannot stage " << staged;
    // "sh" becomes $0, so the file, the staged copy and the stage are $1, $2 and $3. A nonzero
    // exit status fails the check.
    if (const int status = RunWithRoot({"/bin/sh", "-c", change.script, "sh", file, staged, stage}, plat::RootFolder()))
        return ::testing::AssertionFailure() << "the replacement ended with " << status;
    fs::remove_all(stage, error);
    std::ifstream in(file, std::ios::binary);
    if (std::string(std::istreambuf_iterator<char>(in), {}) != text)
        return ::testing::AssertionFailure() << "the file does not hold the new text";
    if (fs::file_size(file, error) != size) return ::testing::AssertionFailure() << "the size is not kept";
    if (fs::last_write_time(file, error) != written)
        return ::testing::AssertionFailure() << "the last-write time is not kept";
    return ::testing::AssertionSuccess();
}

// Keeps ASCII letters and digits only: "cp -p" gives "cpp". The cast keeps isalnum defined for
// negative chars.
std::string TestNameOf(std::string_view what) {
    std::string name;
    for (const char c : what)
        if (std::isalnum(static_cast<unsigned char>(c))) name += c;
    return name;
}

}  // namespace qvtest
