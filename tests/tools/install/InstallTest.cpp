// The programs as a person installs them: `cmake --install` of this build into a temporary prefix,
// the prefix moved elsewhere, and the commands run from the moved copy with the source and build
// trees out of reach (a mount namespace of the test's own lays an empty folder over them): a page
// scanned from the built-in device, a page acquired through the WIA minidriver, a job printed
// through the print-status path and the reminder's picture.
#include "tests/support/ProgramRun.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;

std::string Quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

TEST(Install, TheCommandsRunFromAMovedInstallationWithTheBuildOutOfReach) {
    std::string pattern = (std::filesystem::temp_directory_path() / "qvinstall-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path dir = pattern;
    const fs::path work = dir / "work";
    fs::create_directories(work / "tmp");
    const qvtest::ProgramEnd installed = qvtest::RunProgram(
        {QVTEST_CMAKE, "--install", QVTEST_BUILD_DIR, "--prefix", (dir / "first").string()}, dir.string());
    ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
    for (const char* file :
         {"bin/scan", "bin/acquire", "bin/print", "bin/reminder", "bin/qv_emulator", "bin/qv_spooler", "bin/reg"})
        EXPECT_TRUE(fs::exists(dir / "first" / file)) << file;
    fs::rename(dir / "first", dir / "moved");
    auto program = [&](const char* name) { return Quoted((dir / "moved" / "bin" / name).string()); };
    // The trees out of reach: an empty folder over each (the build tree may lie outside the source).
    std::string script = "set -e\nmount -t tmpfs none " + Quoted(QVTEST_SOURCE_DIR) + "\n";
    const std::string source = fs::path(QVTEST_SOURCE_DIR).lexically_normal().string();
    if (fs::path(QVTEST_BUILD_DIR).lexically_normal().string().rfind(source + "/", 0) != 0)
        script += "mount -t tmpfs none " + Quoted(QVTEST_BUILD_DIR) + "\n";
    script += "test ! -e " + Quoted(std::string(QVTEST_BUILD_DIR) + "/CMakeCache.txt") + "\n";
    script += "export TMPDIR=" + Quoted((work / "tmp").string()) + "\n";
    script += program("scan") + " --mode Gray --resolution 75 -x 20 -y 10 -o scan.pgm\n";
    script += program("acquire") + " --resolution 75 -x 20 -y 10 -o acquire.bmp >/dev/null\n";
    script += program("print") + " >print.out\n";
    script += "status=0; " + program("reminder") + " >reminder.out || status=$?\ntest $status = 66\n";
    const qvtest::ProgramEnd run =
        qvtest::RunProgram({"/usr/bin/unshare", "-Urm", "/bin/sh", "-c", script}, work.string());
    ASSERT_EQ(run.status, 0) << "the namespace run failed (user and mount namespaces are needed): " << run.out << run.err;
    std::ifstream page(work / "scan.pgm", std::ios::binary);
    std::string magic(2, '\0');
    page.read(magic.data(), 2);
    EXPECT_EQ(magic, "P5");
    EXPECT_GT(fs::file_size(work / "acquire.bmp"), 54u);
    std::ifstream printed(work / "print.out");
    const std::string report((std::istreambuf_iterator<char>(printed)), std::istreambuf_iterator<char>());
    EXPECT_NE(report.find("job printed"), std::string::npos) << report;
    EXPECT_NE(report.find("[printer]     received"), std::string::npos) << report;
    EXPECT_TRUE(fs::exists(work / "reminder.png"));
    // Each command's keeper removes what the command made once it has ended: on a busy machine
    // that can be seconds after the script's end.
    const std::string tmp = (work / "tmp").string();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((!fs::is_empty(tmp) || !qvtest::ProcessesWith(tmp).empty()) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::string left;
    for (const auto& entry : fs::directory_iterator(tmp)) left += " " + entry.path().filename().string();
    EXPECT_EQ(left, "");
    std::error_code ec;
    fs::remove_all(dir, ec);
}

}  // namespace
