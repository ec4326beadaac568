// The scan command run as a program, on its built-in device and on an emulator of the test's own
// named by its address: pages read back by independent readers equal the emulator's pages (duplex
// back sides upright, the area's offsets honoured) in every format; the format told by the name;
// output checks and write errors; the device's limits; short and empty pages; messages; the names
// -L prints; memory; and signals sent to the running process, also while it checks its output,
// after which neither an emulator, nor a private root, nor a partial page is left, and signals it
// was started with ignored, which change nothing.
#include "tests/support/ProfileEmulator.h"
#include "tests/support/ProgramRun.h"
#include "tests/tools/scan/ImageReader.h"
#include "tools/emulator/PageData.h"
#include "tools/scan/ScanOptions.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string ReadText(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The emulator's page as 8-bit samples (a bitmap as 255 for a set bit, white, and 0): the area of
// `width` x `lines` pixels at (left, top) of the side, upright.
std::vector<unsigned char> Expected(unsigned seed, unsigned width, unsigned lines, unsigned channels, unsigned bits,
                                    unsigned left = 0, unsigned top = 0) {
    qvemu::PageGeometry g;
    g.width = width;
    g.height = lines;
    g.channels = channels;
    g.bitsPerChannel = bits;
    g.left = left;
    g.top = top;
    return qvemu::PageSamples(g, seed);
}

// An emulator of the test's own with the duplex profile, reached by the command at its address.
using TestDevice = qvtest::ProfileEmulator;

struct Ended {
    int status = -1;  // the exit status; 128 + the signal when one ended it
    long peakKb = 0;  // the command's own peak resident memory (its children's are not waited for)
    std::string errors;
};

struct RunOptions {
    std::string out = "scan.out";   // standard output, in the test's folder
    int stdoutFd = -1;              // or this descriptor
    int stderrFd = -1;              // standard error to this descriptor (by default to a file)
    long fileSizeLimit = -1;
    std::string asanExtra;          // appended to ASAN_OPTIONS
    std::vector<int> ignored;       // signals the command is started with ignored
};

class ScanCommand : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "qvscan-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
        m_tmp = m_dir + "/tmp";
        fs::create_directory(m_tmp);
    }
    void TearDown() override {
        for (auto& [pid, err] : m_running) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }

    // Starts the command in the test's folder with TMPDIR in it, so that its private root and its
    // emulator's folder lie there and nowhere else.
    pid_t Start(const std::vector<std::string>& args, const RunOptions& options = {}) {
        const std::string err = m_dir + "/scan" + std::to_string(++m_runs) + ".err";
        std::vector<std::string> argv = {QVTEST_SCAN_PROGRAM};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> env = {"TMPDIR=" + m_tmp};
        std::string asan = "ASAN_OPTIONS=";
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            if (entry.rfind("TMPDIR=", 0) == 0) continue;
            if (entry.rfind("ASAN_OPTIONS=", 0) == 0) {
                asan = entry;
                continue;
            }
            env.push_back(entry);
        }
        if (!options.asanExtra.empty()) asan += (asan.size() > 13 ? ":" : "") + options.asanExtra;
        env.push_back(asan);
        std::vector<char*> argp, envp;
        for (auto& a : argv) argp.push_back(a.data());
        argp.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        const std::string out = m_dir + "/" + options.out;
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (::chdir(m_dir.c_str()) != 0) ::_exit(127);
            const int outFd = options.stdoutFd >= 0 ? options.stdoutFd : ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int errFd =
                options.stderrFd >= 0 ? options.stderrFd : ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int inFd = ::open("/dev/null", O_RDONLY);
            if (outFd < 0 || errFd < 0 || inFd < 0) ::_exit(127);
            ::dup2(inFd, 0);
            ::dup2(outFd, 1);
            ::dup2(errFd, 2);
            if (options.fileSizeLimit >= 0) {
                struct rlimit limit = {static_cast<rlim_t>(options.fileSizeLimit), static_cast<rlim_t>(options.fileSizeLimit)};
                ::setrlimit(RLIMIT_FSIZE, &limit);
            }
            qvtest::SetChildSignals(options.ignored);
            ::execve(argp[0], argp.data(), envp.data());
            ::_exit(127);
        }
        m_running[pid] = err;
        return pid;
    }

    Ended Finish(pid_t pid) {
        Ended ended;
        int status = 0;
        struct rusage usage = {};
        if (::wait4(pid, &status, 0, &usage) == pid) {
            ended.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            ended.peakKb = usage.ru_maxrss;
        }
        ended.errors = ReadText(m_running[pid]);
        m_running.erase(pid);
        return ended;
    }

    Ended Run(const std::vector<std::string>& args, const RunOptions& options = {}) {
        return Finish(Start(args, options));
    }

    // Several runs at once (they mostly wait on their devices).
    std::vector<Ended> RunAll(const std::vector<std::vector<std::string>>& runs) {
        std::vector<pid_t> pids;
        for (const auto& args : runs) pids.push_back(Start(args));
        std::vector<Ended> ended;
        for (pid_t pid : pids) ended.push_back(Finish(pid));
        return ended;
    }

    // The command left nothing behind: its TMPDIR is empty and no process names it (its
    // emulator). The cleanup keeper and the emulator act right after the command ends.
    bool LeftNothing() {
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        for (;;) {
            bool clean = fs::is_empty(m_tmp);
            for (const auto& entry : fs::directory_iterator("/proc")) {
                if (!clean) break;
                const std::string cmdline = ReadText(entry.path().string() + "/cmdline");
                if (Contains(cmdline, m_tmp)) clean = false;
            }
            if (clean) return true;
            if (Clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    bool Exists(const std::string& name) const { return fs::exists(m_dir + "/" + name); }
    std::string Path(const std::string& name) const { return m_dir + "/" + name; }

    // Whether a file is gone within a few seconds (the cleanup keeper removes what a killed
    // command leaves).
    bool Gone(const std::string& name) {
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (Exists(name))
            if (Clock::now() > deadline) return false;
            else std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return true;
    }

    // Waits until the named page's .part file holds at least `bytes` (the command is reading the
    // page's rows).
    bool PartHolds(const std::string& name, uintmax_t bytes) {
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        for (;;) {
            std::error_code ec;
            const uintmax_t size = fs::file_size(Path(name + ".part"), ec);
            if (!ec && size >= bytes) return true;
            if (Clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    std::string m_dir, m_tmp;
    std::map<pid_t, std::string> m_running;
    int m_runs = 0;
};

// 51.1 mm x 25.4 mm: 604 x 300 (1/300 inch).
const std::vector<std::string> kArea = {"-x", "51.1", "-y", "25.4"};
std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// A duplex feeder delivers back sides turned; after the scanner's turn every page reads upright:
// the emulator's mark stays in the top left corner of every page.
TEST_F(ScanCommand, DuplexPagesReadUprightWithTheMarkInTheSameCorner) {
    const Ended ended = Run(With({"--source", "ADF Duplex", "--mode", "Color", "--resolution", "150", "--batch=page%d.png",
                                  "--batch-count", "4"},
                                 kArea));
    ASSERT_EQ(ended.status, 0) << ended.errors;
    for (unsigned page = 1; page <= 4; ++page) {
        SCOPED_TRACE(page);
        const qvtest::ReadImage image = qvtest::ReadWithStb(Path("page" + std::to_string(page) + ".png"));
        ASSERT_TRUE(image.ok);
        ASSERT_EQ(image.width, 302u);
        ASSERT_EQ(image.height, 150u);
        for (unsigned c = 0; c < 3; ++c) {
            EXPECT_EQ(image.At(2, 2, c), 0) << "the mark in the top left corner";
            EXPECT_EQ(image.At(13, 13, c), 0) << "the mark in the top left corner";
        }
        EXPECT_FALSE(image.At(288, 2, 0) == 0 && image.At(288, 2, 1) == 0 && image.At(288, 2, 2) == 0);
        EXPECT_TRUE(image.pixels == Expected(page, 302, 150, 3, 8));
    }
    EXPECT_FALSE(Exists("page5.png"));
    EXPECT_TRUE(Contains(ended.errors, "Scanning page 4\n"));
    EXPECT_TRUE(Contains(ended.errors, "Batch terminated, 4 pages scanned\n"));
}

// Flatbed pages in every format, the format told by the name or by --format, to a file or to
// standard output, and an area away from the corner.
TEST_F(ScanCommand, FlatbedPagesShowTheEmulatorsPageInEveryFormat) {
    struct Row {
        std::vector<std::string> args;
        const char* file;
        unsigned channels, bits, left, top;
    } rows[] = {
        {{"--mode", "Gray", "-o", "grey.pgm"}, "grey.pgm", 1, 8, 0, 0},
        {{"--mode", "Color", "-o", "colour.ppm"}, "colour.ppm", 3, 8, 0, 0},
        {{"--mode", "Lineart", "-o", "bw.pbm"}, "bw.pbm", 1, 1, 0, 0},
        {{"--mode", "Lineart", "-o", "bw.png"}, "bw.png", 1, 1, 0, 0},
        {{"--mode", "Color", "--format", "png", "-o", "colour.png"}, "colour.png", 3, 8, 0, 0},
        {{"--mode", "Gray", "-l", "10", "-t", "20", "-o", "offset.pgm"}, "offset.pgm", 1, 8, 29, 59},
    };
    std::vector<std::vector<std::string>> runs;
    for (const Row& row : rows) runs.push_back(With(With(row.args, {"--resolution", "75"}), kArea));
    // Standard output: PNM by default.
    std::vector<pid_t> pids;
    for (const auto& args : runs) pids.push_back(Start(args));
    RunOptions toStdout;
    toStdout.out = "stdout.ppm";
    const pid_t stdoutRun = Start(With({"--resolution", "75"}, kArea), toStdout);
    for (size_t i = 0; i < pids.size(); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.file);
        const Ended ended = Finish(pids[i]);
        ASSERT_EQ(ended.status, 0) << ended.errors;
        const qvtest::ReadImage image = qvtest::ReadImageFile(Path(row.file));
        ASSERT_TRUE(image.ok);
        EXPECT_EQ(image.width, 151u);
        EXPECT_EQ(image.height, 75u);
        EXPECT_EQ(image.channels, row.channels);
        EXPECT_TRUE(image.pixels == Expected(1, 151, 75, row.channels, row.bits, row.left, row.top));
        EXPECT_FALSE(Exists(std::string(row.file) + ".part"));
        // The format the name says (a reader goes by the bytes, not by the name).
        const std::string magic = Contains(row.file, ".png") ? "\x89PNG" : row.bits == 1 ? "P4\n" : row.channels == 3 ? "P6\n" : "P5\n";
        EXPECT_EQ(ReadText(Path(row.file)).substr(0, magic.size()), magic);
    }
    const Ended ended = Finish(stdoutRun);
    ASSERT_EQ(ended.status, 0) << ended.errors;
    const qvtest::ReadImage image = qvtest::ReadWithStb(Path("stdout.ppm"));
    ASSERT_TRUE(image.ok);
    EXPECT_TRUE(image.pixels == Expected(1, 151, 75, 3, 8));
    EXPECT_TRUE(LeftNothing());
}

// Refused before any scan: no file, no device.
TEST_F(ScanCommand, BadOutputsAreRefusedBeforeTheScan) {
    fs::create_directory(Path("folder"));
    fs::create_directory(Path("s2.png"));
    struct Row {
        std::vector<std::string> args;
        const char* message;
    } rows[] = {
        {{"-o", "page.png", "--format", "pnm"}, "does not match --format pnm"},
        {{"--batch=p%d.pgm", "--format", "png"}, "does not match --format png"},
        {{"-o", "page.jpg"}, "cannot be told from the name page.jpg"},
        {{"-o", "missing/page.png"}, "the folder missing of missing/page.png does not exist"},
        {{"-o", "folder", "--format", "pnm"}, "folder is a folder"},
        {{"--batch=missing/p%d.png"}, "does not exist"},
        // A later page's name, checked before its sheet could be scanned.
        {{"--source", "ADF", "--batch=s%d.png"}, "s2.png is a folder"},
        {{"--mode", "Sepia"}, "option --mode: 'Sepia' is not Color, Gray or Lineart"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.message);
        const Ended ended = Run(row.args);
        EXPECT_EQ(ended.status, 1);
        EXPECT_TRUE(Contains(ended.errors, row.message)) << ended.errors;
        EXPECT_FALSE(Contains(ended.errors, "Scanning")) << ended.errors;
    }
    // Image data never goes to a terminal.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(terminal, 0);
    RunOptions toTerminal;
    toTerminal.stdoutFd = terminal;
    const Ended ended = Run({}, toTerminal);
    ::close(terminal);
    ::close(master);
    EXPECT_EQ(ended.status, 1);
    EXPECT_TRUE(Contains(ended.errors, "image data is not written to a terminal")) << ended.errors;
    EXPECT_EQ(Run({"--help"}).status, 0);
    EXPECT_EQ(Run({"-V"}).status, 0);
    EXPECT_TRUE(LeftNothing());
}

// A full disk (a file size limit) and a full device: exit 1, and no partial page is left.
TEST_F(ScanCommand, WriteErrorsRemoveThePartialPage) {
    RunOptions limited;
    limited.fileSizeLimit = 300000;
    const pid_t full = Start({"--resolution", "150", "-x", "100", "-y", "100", "-o", "big.pnm"}, limited);
    const pid_t device = Start({"--resolution", "150", "-x", "100", "-y", "100", "--format", "pnm", "-o", "/dev/full"});
    const Ended fileEnded = Finish(full);
    EXPECT_EQ(fileEnded.status, 1) << fileEnded.errors;
    EXPECT_TRUE(Contains(fileEnded.errors, "big.pnm.part: File too large")) << fileEnded.errors;
    EXPECT_FALSE(Exists("big.pnm"));
    EXPECT_FALSE(Exists("big.pnm.part"));
    const Ended deviceEnded = Finish(device);
    EXPECT_EQ(deviceEnded.status, 1) << deviceEnded.errors;
    EXPECT_TRUE(Contains(deviceEnded.errors, "/dev/full: No space left on device")) << deviceEnded.errors;
    EXPECT_TRUE(LeftNothing());
}

TEST_F(ScanCommand, SettingsAreHeldToWhatTheDeviceOffers) {
    const std::vector<Ended> ended = RunAll({
        {"--resolution", "100", "-x", "25.4", "-y", "25.4", "-o", "r100.pgm", "--mode", "Gray"},
        {"--source", "ADF", "--resolution", "75", "-x", "25.4", "-y", "25.4", "-b", "--batch-count", "1", "--mode",
         "Gray"},
        {"--resolution", "75", "-x", "400", "-y", "10", "-o", "wide.pgm", "--mode", "Gray"},
        {"--resolution", "75", "-l", "216", "-o", "outside.ppm"},
    });
    EXPECT_EQ(ended[0].status, 0) << ended[0].errors;
    EXPECT_TRUE(Contains(ended[0].errors, "warning: the device offers no 100 dpi from its Flatbed: scanning at 75 dpi"))
        << ended[0].errors;
    EXPECT_EQ(qvtest::ReadWithStb(Path("r100.pgm")).width, 75u);
    EXPECT_EQ(ended[1].status, 0) << ended[1].errors;
    EXPECT_TRUE(Contains(ended[1].errors, "no 75 dpi from its ADF: scanning at 150 dpi")) << ended[1].errors;
    EXPECT_EQ(qvtest::ReadWithStb(Path("out1.pnm")).width, 150u);
    EXPECT_EQ(ended[2].status, 0) << ended[2].errors;
    EXPECT_TRUE(Contains(ended[2].errors, "warning: the scan area reaches beyond the Flatbed (215.9 x 296.9 mm): "
                                          "clipped to 215.9 x 10.0 mm"))
        << ended[2].errors;
    EXPECT_EQ(qvtest::ReadWithStb(Path("wide.pgm")).width, 637u);
    EXPECT_EQ(ended[3].status, 1);
    EXPECT_TRUE(Contains(ended[3].errors, "the scan area starts outside the source")) << ended[3].errors;

    // --help with a device lists what it offers.
    const Ended help = Run({"--help", "-d", "0000"});
    EXPECT_EQ(help.status, 0) << help.errors;
    const std::string text = ReadText(Path("scan.out"));
    EXPECT_TRUE(Contains(text, "Options specific to the device `0000':")) << text;
    EXPECT_TRUE(Contains(text, "--resolution 75|150|300|600|1200dpi")) << text;
    EXPECT_TRUE(Contains(text, "--resolution 150|300|600dpi")) << text;
    EXPECT_TRUE(Contains(text, "--source Flatbed|ADF|\"ADF Duplex\"")) << text;
    EXPECT_TRUE(LeftNothing());
}

// Every name -L prints scans; so does a device's address.
TEST_F(ScanCommand, ListedNamesAndAddressesScan) {
    const Ended list = Run({"-L"});
    ASSERT_EQ(list.status, 0) << list.errors;
    std::istringstream lines(ReadText(Path("scan.out")));
    std::vector<std::string> names;
    for (std::string line; std::getline(lines, line);) {
        const size_t open = line.find('`'), close = line.find('\'');
        if (line.rfind("device `", 0) == 0 && close != std::string::npos) names.push_back(line.substr(open + 1, close - open - 1));
    }
    ASSERT_FALSE(names.empty());
    TestDevice device;
    ASSERT_TRUE(device.Start("sheets=1\n"));
    std::vector<std::vector<std::string>> runs;
    const std::vector<std::string> grey = With({"--mode", "Gray", "--resolution", "75"}, kArea);
    for (const std::string& name : names) runs.push_back(With({"-d", name, "-o", "named-" + name + ".pgm"}, grey));
    runs.push_back(With({"-d", device.Address(), "-o", "address.pgm"}, grey));
    const std::string port = device.Address().substr(device.Address().rfind(':'));
    runs.push_back(With({"-d", "localhost" + port, "-o", "host.pgm"}, grey));
    runs.push_back({"-d", "no-such-device", "-o", "none.ppm"});
    const std::vector<Ended> ended = RunAll(runs);
    for (size_t i = 0; i + 1 < ended.size(); ++i) {
        EXPECT_EQ(ended[i].status, 0) << runs[i][1] << ": " << ended[i].errors;
    }
    EXPECT_EQ(ended.back().status, 1);
    EXPECT_TRUE(Contains(ended.back().errors, "the device `no-such-device' cannot be opened")) << ended.back().errors;
    EXPECT_EQ(qvtest::ReadWithStb(Path("address.pgm")).pixels, Expected(1, 151, 75, 1, 8));
    EXPECT_EQ(device.Emulator().Count("POST", "/Scan/Jobs"), 2u);
    EXPECT_TRUE(LeftNothing());
}

// Short pages: written as received, with a warning for a platen page; a page of no line is an
// error and no file.
TEST_F(ScanCommand, ShortAndEmptyPages) {
    TestDevice raw, jpeg, sheet, empty;
    ASSERT_TRUE(raw.Start("height=40\n"));
    // A JPEG whose scan data ends before its frame's height.
    ASSERT_TRUE(jpeg.Start("jpeg_lines=64\n"));
    ASSERT_TRUE(sheet.Start("height=100\nsheets=1\n"));
    ASSERT_TRUE(empty.Start("empty_page=1\n"));
    const std::vector<std::string> area75 = With({"--resolution", "75"}, kArea);
    const std::vector<Ended> ended = RunAll({
        With({"-d", raw.Address(), "-o", "raw.ppm"}, area75),
        With({"-d", jpeg.Address(), "--compression", "JPEG", "-o", "jpeg.ppm"}, area75),
        {"-d", sheet.Address(), "--source", "ADF", "--resolution", "150", "-x", "25.4", "-o", "sheet.pgm", "--mode",
         "Gray"},
        With({"-d", empty.Address(), "-o", "empty.ppm"}, area75),
    });
    EXPECT_EQ(ended[0].status, 0) << ended[0].errors;
    EXPECT_TRUE(Contains(ended[0].errors, "warning: page 1: 40 of its 75 lines received")) << ended[0].errors;
    EXPECT_EQ(qvtest::ReadWithStb(Path("raw.ppm")).pixels, Expected(1, 151, 40, 3, 8));
    // The image's lines, not white ones after them.
    EXPECT_EQ(ended[1].status, 0) << ended[1].errors;
    EXPECT_TRUE(Contains(ended[1].errors, "warning: page 1: 64 of its 75 lines received")) << ended[1].errors;
    EXPECT_EQ(qvtest::ReadWithStb(Path("jpeg.ppm")).height, 64u);
    // A feeder page ends where its sheet does: no warning.
    EXPECT_EQ(ended[2].status, 0) << ended[2].errors;
    EXPECT_FALSE(Contains(ended[2].errors, "warning")) << ended[2].errors;
    EXPECT_EQ(qvtest::ReadWithStb(Path("sheet.pgm")).height, 100u);
    EXPECT_EQ(ended[3].status, 1);
    EXPECT_TRUE(Contains(ended[3].errors, "page 1 holds no line")) << ended[3].errors;
    EXPECT_FALSE(Exists("empty.ppm"));
    EXPECT_FALSE(Exists("empty.ppm.part"));
    EXPECT_TRUE(LeftNothing());
}

// A raw page whose announced line is shorter than its own pixels (a byte a line; 1900 bytes for a
// letter-wide colour line of 1911 at 75 dpi) is an error before any row: no file, no page data
// asked for.
TEST_F(ScanCommand, ARawPageWhoseLineCannotHoldItsPixelsIsNotWritten) {
    TestDevice single, short11;
    ASSERT_TRUE(single.Start("bytes_per_line=1\n"));
    ASSERT_TRUE(short11.Start("bytes_per_line=1900\n"));
    const std::vector<std::string> letter = {"--resolution", "75", "-x", "215.9", "-y", "20"};
    const std::vector<Ended> ended = RunAll({
        With({"-d", single.Address(), "-o", "single.ppm"}, letter),
        With({"-d", short11.Address(), "-o", "short.ppm"}, letter),
    });
    for (size_t i = 0; i < ended.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ended[i].status, 1);
        EXPECT_TRUE(Contains(ended[i].errors, "page 1 did not start")) << ended[i].errors;
    }
    EXPECT_EQ(single.Emulator().Count("GET", "/Scan/Jobs/1/Pages/1"), 0u);
    EXPECT_EQ(short11.Emulator().Count("GET", "/Scan/Jobs/1/Pages/1"), 0u);
    EXPECT_FALSE(Exists("single.ppm"));
    EXPECT_FALSE(Exists("short.ppm"));
    EXPECT_TRUE(LeftNothing());
}

// A page whose rows all came is written and counted even when the device's job fails after them
// (its job document answers 500 from the page's end on): the command then fails naming the stop.
TEST_F(ScanCommand, APageThatCameWholeIsWrittenWhenItsJobFailsAfterIt) {
    TestDevice device;
    ASSERT_TRUE(device.Start("", "GET /Scan/Jobs/1 times=1 header=X-Ok:1\nGET /Scan/Jobs/1 status=500\n"));
    const Ended ended = Run(With({"-d", device.Address(), "--resolution", "75", "-b", "--batch-count", "1",
                                  "--format", "pnm"},
                                 kArea));
    EXPECT_EQ(ended.status, 1);
    EXPECT_TRUE(Contains(ended.errors, "page 1 was written, but the scan could not be ended")) << ended.errors;
    EXPECT_TRUE(Contains(ended.errors, "Batch terminated, 1 page scanned")) << ended.errors;
    EXPECT_EQ(qvtest::ReadWithStb(Path("out1.pnm")).pixels, Expected(1, 151, 75, 3, 8));
    EXPECT_TRUE(LeftNothing());
}

// Errors name the failing call, its code and the code's name, on a line of their own after the
// progress; a failed ready check and a page that fails to start are errors.
TEST_F(ScanCommand, MessagesNameTheFailingCall) {
    TestDevice dropping, unready, unstarted;
    ASSERT_TRUE(dropping.Start("drop_page=1\n"));
    // The ready check before the fourth sheet fails: the status answers 503 from its fourth request
    // (the ready check before the first sheet and the job's start read it first).
    ASSERT_TRUE(unready.Start("sheets=3\n", "GET /Scan/Status times=3 header=X-Ok:1\nGET /Scan/Status status=503\n"));
    // The second page does not start: the job's document fails from its third request.
    ASSERT_TRUE(unstarted.Start("sheets=3\n", "GET /Scan/Jobs/1 times=2 header=X-Ok:1\nGET /Scan/Jobs/1 status=500\n"));
    const std::vector<std::string> feeder = {"--source", "ADF", "-x", "20", "-y", "20", "-b", "--format", "pnm"};
    const std::vector<Ended> ended = RunAll({
        {"-d", dropping.Address(), "-p", "--resolution", "150", "-x", "100", "-y", "100", "-o", "drop.ppm"},
        With({"-d", unready.Address(), "--batch-start", "11"}, feeder),
        With({"-d", unstarted.Address(), "--batch-start", "21"}, feeder),
    });
    EXPECT_EQ(ended[0].status, 1);
    EXPECT_TRUE(Contains(ended[0].errors, "%\nscan: page 1 could not be read: ReadScanEx failed with 0x80004005, "
                                          "driver error 9 (GERR_UNKNOWN)\n"))
        << ended[0].errors;
    EXPECT_TRUE(Contains(ended[0].errors, "\rProgress: ")) << ended[0].errors;
    EXPECT_FALSE(Exists("drop.ppm"));
    EXPECT_FALSE(Exists("drop.ppm.part"));

    EXPECT_EQ(ended[1].status, 1);
    EXPECT_TRUE(Contains(ended[1].errors, "Scanning page 13\nscan: the feeder is not ready for page 14: ADFIsReady "
                                          "failed with"))
        << ended[1].errors;
    EXPECT_TRUE(Contains(ended[1].errors, "Batch terminated, 3 pages scanned")) << ended[1].errors;
    EXPECT_TRUE(Exists("out13.pnm"));

    EXPECT_EQ(ended[2].status, 1);
    EXPECT_TRUE(Contains(ended[2].errors, "Scanning page 22\nscan: page 22 did not start: StartScan failed with "
                                          "0x83E8EBF8, driver error 101 (GERR_ADF_EMPTY)\n"))
        << ended[2].errors;
    EXPECT_TRUE(Contains(ended[2].errors, "Batch terminated, 1 page scanned")) << ended[2].errors;
    EXPECT_FALSE(Exists("out22.pnm.part"));
    EXPECT_TRUE(LeftNothing());
}

// A device that claims more than the command can hold or write is refused before a job starts.
TEST_F(ScanCommand, APageTooLargeIsRefusedBeforeTheScan) {
    TestDevice device;
    const std::string caps = device.ReadDocument("/Scan/ScanCaps.xml");
    const size_t platen = caps.find("<scan:MaxWidth>2550</scan:MaxWidth>");
    ASSERT_NE(platen, std::string::npos);
    struct Row {
        const char* maxWidth;
        const char* maxHeight;
        const char* message;
    } rows[] = {
        {"2147483647", "3508", "a line of this page takes 3072 MiB, more than the 16 MiB the command reads at once"},
        {"2550", "2147483647", "the page may take up to"},
    };
    ASSERT_TRUE(device.Start("sheets=1\n"));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.message);
        std::string modified = caps;
        modified.replace(platen, std::strlen("<scan:MaxWidth>2550</scan:MaxWidth>"),
                         std::string("<scan:MaxWidth>") + row.maxWidth + "</scan:MaxWidth>");
        const size_t height = modified.find("<scan:MaxHeight>3508</scan:MaxHeight>");
        ASSERT_NE(height, std::string::npos);
        modified.replace(height, std::strlen("<scan:MaxHeight>3508</scan:MaxHeight>"),
                         std::string("<scan:MaxHeight>") + row.maxHeight + "</scan:MaxHeight>");
        device.Document("/Scan/ScanCaps.xml", modified);
        const Ended ended = Run({"-d", device.Address(), "-o", "huge.pnm"});
        EXPECT_EQ(ended.status, 1);
        EXPECT_TRUE(Contains(ended.errors, row.message)) << ended.errors;
        EXPECT_FALSE(Exists("huge.pnm.part"));
    }
    EXPECT_EQ(device.Emulator().Count("POST", "/Scan/Jobs"), 0u);
    EXPECT_TRUE(LeftNothing());
}

// Rows go to the file as they arrive: a 600-dpi colour duplex job holds about the scanner's one
// copy of a back side, never a page of its own. (The emulator is not the command's child here, so
// its memory is not counted.)
TEST_F(ScanCommand, PagesStreamToTheirFiles) {
    TestDevice device;
    ASSERT_TRUE(device.Start("sheets=1\n"));
    RunOptions noQuarantine;
    noQuarantine.asanExtra = "quarantine_size_mb=0";
    const Ended small = Run(With({"-d", device.Address(), "--resolution", "75", "-o", "small.ppm"}, kArea), noQuarantine);
    ASSERT_EQ(small.status, 0) << small.errors;
    const Ended job = Run({"-d", device.Address(), "--source", "ADF Duplex", "--resolution", "600", "-x", "80", "-b",
                           "--format", "pnm"},
                          noQuarantine);
    ASSERT_EQ(job.status, 0) << job.errors;
    // 80 mm: 945 dots, 1890 pixels at 600 dpi; the duplex height 4200 dots, 8400 lines.
    const double page = 1890.0 * 3 * 8400;
    const qvtest::ReadImage back = qvtest::ReadWithStb(Path("out2.pnm"));
    ASSERT_TRUE(back.ok);
    EXPECT_EQ(back.width * back.height * 3.0, page);
    const double grown = (job.peakKb - small.peakKb) * 1024.0;
    EXPECT_LT(grown, 1.5 * page) << "peak " << job.peakKb << " KB, a small page's " << small.peakKb << " KB";
}

// Signals sent to the running command: the host cancel ends the job's waits and a page read that
// waits for a device stalled in the middle of the page, and the job is stopped (cancelled at the
// device, on a fresh connection while the stalled one is dropped) well inside the grace period;
// every way leaves no partial page, no emulator and no private root.
TEST_F(ScanCommand, SignalsCancelTheScanWhateverTheDeviceDoes) {
    struct Row {
        int signal;
        const char* settings;
        const char* waiting;  // signalled once the command asked this twice (the device stalls)
        bool devicePut;       // the job is cancelled at the device
    } rows[] = {
        {SIGINT, "prepare_polls=100000\n", "/Scan/Jobs/1", true},
        {SIGTERM, "busy_polls=100000\n", "/Scan/Status", false},
        {SIGHUP, "drop_page=1\ndrop_pause_ms=60000\n", nullptr, true},  // once rows of the page are written
    };
    std::vector<std::unique_ptr<TestDevice>> devices;
    std::vector<pid_t> pids;
    for (const Row& row : rows) {
        devices.push_back(std::make_unique<TestDevice>());
        ASSERT_TRUE(devices.back()->Start(row.settings));
        const std::string name = "page" + std::to_string(pids.size()) + ".pnm";
        pids.push_back(
            Start({"-d", devices.back()->Address(), "--resolution", "150", "-x", "100", "-y", "100", "-o", name}));
    }
    for (size_t i = 0; i < pids.size(); ++i) {
        SCOPED_TRACE(rows[i].settings);
        const std::string name = "page" + std::to_string(i) + ".pnm";
        if (rows[i].waiting) {
            const auto deadline = Clock::now() + std::chrono::seconds(60);
            while (devices[i]->Emulator().Count("GET", rows[i].waiting) < 2 && Clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } else {
            // Half the page comes before the stall.
            ASSERT_TRUE(PartHolds(name, 200000));
        }
        const auto sent = Clock::now();
        ::kill(pids[i], rows[i].signal);
        const Ended ended = Finish(pids[i]);
        EXPECT_EQ(ended.status, 2) << ended.errors;
        // A hang bound, far below the device's stalls.
        EXPECT_LT(Clock::now() - sent, std::chrono::seconds(30));
        EXPECT_TRUE(Contains(ended.errors, "cancelling the scan")) << ended.errors;
        // Stopped by the cancel, not ended at the grace period's end.
        EXPECT_FALSE(Contains(ended.errors, "did not stop in time")) << ended.errors;
        if (rows[i].devicePut) {
            EXPECT_GE(devices[i]->Emulator().Count("PUT", "/Scan/Jobs/1"), 1u);
        }
        EXPECT_FALSE(Exists(name));
        EXPECT_TRUE(Gone(name + ".part"));
    }
    EXPECT_TRUE(LeftNothing());
}

// A signal while the command is held at a write to a full pipe, a step the test controls. At its
// checks, before its work (its refusal of the output, or its help before it describes the built-in
// device; no keeper forked yet, so no watching thread): its handlers are in place from its start
// and it has made nothing to clean up, so it ends cancelled (2) at once, with the pipe unread, not
// by the signal (130, 143, 129) and not at the end of a grace period. In the middle of its page, at
// its first progress line, with the watching thread started: its lines about the signal wait for
// no reader, and its own work, held at the write, is ended by the grace period (2), the keeper
// removing its partial page. Started with the signal ignored (`scan ... &` in a script, `nohup scan
// ...`): the signal stays ignored, and the whole page is written once the test reads.
TEST_F(ScanCommand, ASignalWhileTheCommandIsHeldAtAWrite) {
    // Its progress on standard error: the first line waits while the page's rows are read.
    const std::vector<std::string> page = With({"--resolution", "75", "-p", "-o", "page.ppm"}, kArea);
    const struct {
        std::vector<std::string> args;
        int held;  // the descriptor whose write holds the command
        int signal;
        bool working;  // held in its work (its keeper forked, the watching thread started)
        bool ignored;  // started with the signal ignored
    } rows[] = {
        {{"-o", "missing/page.pnm"}, 2, SIGINT, false, false},
        {{"-o", "missing/page.pnm"}, 2, SIGTERM, false, false},
        {{"--help", "-d", "0000"}, 1, SIGHUP, false, false},
        {page, 2, SIGTERM, true, false},
        {page, 2, SIGINT, true, true},
        {page, 2, SIGHUP, true, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(strsignal(row.signal)) + (row.working ? ", in its work" : ", at its checks") +
                     (row.ignored ? ", ignored" : ""));
        qvtest::FullPipe pipe;
        RunOptions options;
        (row.held == 2 ? options.stderrFd : options.stdoutFd) = pipe.WriteEnd();
        if (row.ignored) options.ignored = {row.signal};
        const pid_t pid = Start(row.args, options);
        pipe.Started();
        ASSERT_TRUE(qvtest::FullPipe::WaitsWriting(pid, row.held));
        // At its checks no child of its own (its keeper is its first); during its page, its keeper.
        const bool keeper = ReadText("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) +
                                                 "/children") != "";
        EXPECT_EQ(keeper, row.working);
        ::kill(pid, row.signal);
        if (row.ignored) {
            const std::string written = pipe.Drain();
            EXPECT_EQ(Finish(pid).status, 0) << written;
            EXPECT_FALSE(Contains(written, "cancelling")) << written;
            const qvtest::ReadImage image = qvtest::ReadImageFile(Path("page.ppm"));
            EXPECT_TRUE(image.ok && image.pixels == Expected(1, 151, 75, 3, 8));
            fs::remove(Path("page.ppm"));
        } else {
            // A wide hang guard: held there, the command would never end by itself.
            const bool ended = qvtest::EndsWithin(pid, 30000);
            EXPECT_TRUE(ended) << "held at its write after the signal";
            if (!ended) ::kill(pid, SIGKILL);
            EXPECT_EQ(Finish(pid).status, 2);
            EXPECT_EQ(pipe.Drain(), "");
        }
        if (row.working && !row.ignored) {
            EXPECT_FALSE(Exists("page.ppm"));
            EXPECT_TRUE(Gone("page.ppm.part"));
        }
        EXPECT_TRUE(LeftNothing());
    }
}

// A second SIGINT ends the command at once; a killed command, and one whose output pipe closes,
// leave no emulator and no private root either.
TEST_F(ScanCommand, ASecondSigintAKillAndAClosedPipeLeaveNothing) {
    TestDevice device;
    // The cancel of the job stalls too: the command is still cancelling when the second SIGINT
    // comes, however soon the first one stops the page.
    ASSERT_TRUE(device.Start("drop_page=1\ndrop_pause_ms=60000\n", "PUT /Scan/Jobs/1 delay=60000\n"));
    pid_t pid = Start({"-d", device.Address(), "--resolution", "150", "-x", "100", "-y", "100", "-o", "twice.pnm"});
    ASSERT_TRUE(PartHolds("twice.pnm", 200000));
    ::kill(pid, SIGINT);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ::kill(pid, SIGINT);
    Ended ended = Finish(pid);
    EXPECT_EQ(ended.status, 2) << ended.errors;
    EXPECT_TRUE(Contains(ended.errors, "interrupted again: ending at once")) << ended.errors;
    EXPECT_FALSE(Contains(ended.errors, "did not stop in time")) << ended.errors;
    EXPECT_TRUE(LeftNothing());
    EXPECT_TRUE(Gone("twice.pnm.part"));

    // The built-in device, killed in the middle of a feeder job.
    pid = Start({"--source", "ADF", "--resolution", "600", "-x", "50", "-b", "--format", "pnm"});
    ASSERT_TRUE(PartHolds("out1.pnm", 1000000));
    ::kill(pid, SIGKILL);
    ended = Finish(pid);
    EXPECT_EQ(ended.status, 128 + SIGKILL);
    EXPECT_TRUE(LeftNothing());
    EXPECT_TRUE(Gone("out1.pnm.part"));

    // scan | head -c 1: SIGPIPE, cleaned up as a cancel.
    // Only the command holds the writing end; the test holds the reading one.
    int pipe[2];
    ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
    RunOptions toPipe;
    toPipe.stdoutFd = pipe[1];
    pid = Start({"--resolution", "150", "-x", "100", "-y", "100"}, toPipe);
    ::close(pipe[1]);
    char first = 0;
    EXPECT_EQ(::read(pipe[0], &first, 1), 1);
    EXPECT_EQ(first, 'P');
    ::close(pipe[0]);
    ended = Finish(pid);
    EXPECT_EQ(ended.status, 2) << ended.errors;
    EXPECT_TRUE(Contains(ended.errors, "SIGPIPE")) << ended.errors;
    EXPECT_TRUE(LeftNothing());
}

}  // namespace
