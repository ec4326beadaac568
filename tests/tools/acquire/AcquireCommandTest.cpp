// The acquire command: its options (a table of accepted and refused command lines), and the
// program on its built-in device: BMP pages that stb_image reads back equal to the emulator's
// pages (a flatbed page, a duplex feeder batch of lineart pages), the item tree it lists, and
// settings the minidriver refuses; a signal before the acquisition (while the command checks its
// output, while the device is opened) starts no job, and one while the device stalls in the
// middle of a page reaches the device as the job's cancel; pages renamed as they complete and
// kept when a later one is interrupted (a signal, a kill); a signal that cancels nothing (after
// the last page, or one the command was started with ignored); a whole page kept
// when a cancel (status 2) or a failure (status 1) comes after its rows; outputs refused before
// the acquisition (a table: names, every page's name and .part, folders, a device, the room on the
// disk); a failed write; the command line as the program reads it.
#include "tests/support/ProfileEmulator.h"
#include "tests/support/ProgramRun.h"
#include "tools/acquire/AcquireOptions.h"
#include "tools/emulator/PageData.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stb_image.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using qvacquire::AcquireOptions;
using qvacquire::ParseAcquireOptions;

TEST(AcquireOptions, CommandLinesAreCheckedBeforeAnything) {
    const struct {
        std::vector<std::string> args;
        bool ok;
        const char* error;  // a part of the message
    } cases[] = {
        {{"--source", "Feeder", "--duplex", "--batch", "--pages=0", "--mode", "Lineart", "-l10", "-x", "25.4"}, true, ""},
        {{"--resolution", "300", "--compression", "None", "-o", "a.bmp"}, true, ""},
        {{"--source", "Feeder", "--pages", "1"}, true, ""},
        {{"--duplex"}, false, "needs --source Feeder"},
        {{"--source", "Feeder", "--pages", "2"}, false, "needs --batch"},
        {{"--source", "Feeder", "--duplex"}, false, "needs --batch"},
        {{"--batch=page.bmp"}, false, "exactly one %d"},
        {{"--batch=%d%d.bmp"}, false, "exactly one %d"},
        {{"--batch=%s.bmp"}, false, "exactly one %d"},
        {{"--resolution", "0"}, false, "1 to 4800"},
        {{"--resolution", "-75"}, false, "1 to 4800"},
        {{"--resolution", "99999999999999999999"}, false, "1 to 4800"},
        {{"-x", "1e3"}, false, "millimetres"},
        {{"-y", "nan"}, false, "millimetres"},
        {{"-t"}, false, "needs a value"},
        {{"--pages", "10001"}, false, "from 0"},
        {{"--mode", "Colour"}, false, "Color, Gray or Lineart"},
        {{"--compression", "jpeg"}, false, "None or JPEG"},
        {{"--list=yes"}, false, "takes no value"},
        {{"--scan"}, false, "unknown option"},
        // Pages are BMP images, named as such; -o names one page, --batch every page.
        {{"-o", "Page.BMP"}, true, ""},
        {{"-o", "page.png"}, false, "the name page.png does not say BMP"},
        {{"-o", "page"}, false, "does not say BMP"},
        {{"-o", "dir.bmp/page"}, false, "does not say BMP"},
        {{"--batch=p%d.jpg"}, false, "the name p%d.jpg does not say BMP"},
        {{"-o", "a.bmp", "--batch"}, false, "--output-file and --batch exclude each other"},
    };
    for (const auto& c : cases) {
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        SCOPED_TRACE(joined);
        AcquireOptions options;
        std::string error;
        EXPECT_EQ(ParseAcquireOptions(c.args, options, error), c.ok) << error;
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
    AcquireOptions options;
    std::string error;
    ASSERT_TRUE(ParseAcquireOptions({"--batch", "-l", "12.7", "--resolution=150"}, options, error));
    EXPECT_EQ(options.batchPattern, "page%d.bmp");
    EXPECT_EQ(qvacquire::MillimetresToPixels(*options.left, *options.resolution), 75);
    options = AcquireOptions();
    ASSERT_TRUE(ParseAcquireOptions({}, options, error));
    EXPECT_EQ(options.outputFile, "out.bmp");
}

std::string ReadText(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The emulator's page as 8-bit samples.
std::vector<unsigned char> Expected(unsigned seed, unsigned width, unsigned lines, unsigned channels, unsigned bits) {
    qvemu::PageGeometry g;
    g.width = width;
    g.height = lines;
    g.channels = channels;
    g.bitsPerChannel = bits;
    return qvemu::PageSamples(g, seed);
}

struct Ended {
    int status = -1;
    std::string out, errors;
};

// An emulator of the test's own with the duplex profile, reached by the command at its address.
using TestDevice = qvtest::ProfileEmulator;

class AcquireCommand : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "qvacquire-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
        fs::create_directory(m_dir + "/tmp");
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }

    // Starts the command in the test's folder with TMPDIR in it (its private root and emulator
    // folder go there); its standard error goes to `errFd` when one is given; the `ignored`
    // signals ignored.
    pid_t Start(const std::vector<std::string>& args, long fileSizeLimit = -1, int errFd = -1,
                const std::vector<int>& ignored = {}) {
        const int run = ++m_runs;
        std::vector<std::string> argv = {QVTEST_ACQUIRE_PROGRAM};
        argv.insert(argv.end(), args.begin(), args.end());
        const std::string out = Path("run" + std::to_string(run) + ".out");
        const std::string err = Path("run" + std::to_string(run) + ".err");
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::setenv("TMPDIR", (m_dir + "/tmp").c_str(), 1);
            const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (errFd < 0) errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (::chdir(m_dir.c_str()) != 0 || outFd < 0 || errFd < 0) ::_exit(127);
            ::dup2(outFd, 1);
            ::dup2(errFd, 2);
            if (fileSizeLimit >= 0) {
                const struct rlimit limit = {static_cast<rlim_t>(fileSizeLimit), static_cast<rlim_t>(fileSizeLimit)};
                ::setrlimit(RLIMIT_FSIZE, &limit);
            }
            qvtest::SetChildSignals(ignored);
            std::vector<char*> argp;
            for (auto& a : argv) argp.push_back(a.data());
            argp.push_back(nullptr);
            ::execv(argp[0], argp.data());
            ::_exit(127);
        }
        m_outputs[pid] = {out, err};
        return pid;
    }
    Ended Finish(pid_t pid) {
        Ended ended;
        int status = 0;
        if (::waitpid(pid, &status, 0) == pid) ended.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        ended.out = ReadText(m_outputs[pid].first);
        ended.errors = ReadText(m_outputs[pid].second);
        return ended;
    }
    std::string Path(const std::string& name) const { return m_dir + "/" + name; }
    bool Exists(const std::string& name) const {
        std::error_code ec;
        return fs::exists(fs::symlink_status(Path(name), ec));
    }
    // Waits (a hang guard) until the named file holds at least `bytes`.
    bool WaitForBytes(const std::string& name, std::uintmax_t bytes) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            std::error_code ec;
            const std::uintmax_t size = fs::file_size(Path(name), ec);
            if (!ec && size >= bytes) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // Waits (a hang guard) until the command's standard error holds `text` after `after`.
    bool WaitForErrors(pid_t pid, const std::string& after, const std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            const std::string errors = ReadText(m_outputs[pid].second);
            const size_t at = errors.find(after);
            if (at != std::string::npos && errors.find(text, at) != std::string::npos) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // The page's samples as stb_image reads the BMP.
    std::vector<unsigned char> Read(const std::string& name, int channels, int width, int height) {
        int w = 0, h = 0, n = 0;
        unsigned char* data = stbi_load(Path(name).c_str(), &w, &h, &n, channels);
        EXPECT_NE(data, nullptr) << name;
        if (!data) return {};
        EXPECT_EQ(w, width);
        EXPECT_EQ(h, height);
        std::vector<unsigned char> pixels(data, data + size_t(w) * h * channels);
        stbi_image_free(data);
        return pixels;
    }
    // Nothing but the pages and the runs' outputs: no .part file, no private root.
    bool LeftOnly(const std::vector<std::string>& pages) {
        for (const auto& entry : fs::directory_iterator(m_dir)) {
            const std::string name = entry.path().filename().string();
            if (name == "tmp") {
                if (!fs::is_empty(entry.path())) return false;
                continue;
            }
            if (name.rfind("run", 0) == 0) continue;
            if (std::find(pages.begin(), pages.end(), name) == pages.end()) return false;
        }
        return true;
    }

    std::string m_dir;
    int m_runs = 0;
    std::map<pid_t, std::pair<std::string, std::string>> m_outputs;
};

// A flatbed page and a duplex batch of ten lineart pages (five sheets), both raw, run together:
// each BMP reads back as the emulator's page (back sides upright); the driver's result is printed.
TEST_F(AcquireCommand, PagesReadBackAsTheEmulatorsPages) {
    const pid_t flatbed =
        Start({"--resolution", "75", "-x", "51.2", "-y", "25.4", "--compression", "None", "-o", "flatbed.bmp"});
    const pid_t duplex = Start({"--source", "Feeder", "--duplex", "--batch=side%d.bmp", "--mode", "Lineart",
                                "--resolution", "150", "-x", "25.4", "-y", "25.4", "--compression", "None"});
    Ended ended = Finish(flatbed);
    ASSERT_EQ(ended.status, 0) << ended.errors;
    EXPECT_EQ(ended.out, "drvAcquireItemData: 0x00000000 (S_OK)\n");
    EXPECT_TRUE(Read("flatbed.bmp", 3, 151, 75) == Expected(1, 151, 75, 3, 8));

    ended = Finish(duplex);
    ASSERT_EQ(ended.status, 0) << ended.errors;
    EXPECT_EQ(ended.out, "drvAcquireItemData: 0x00000000 (S_OK)\n");
    EXPECT_NE(ended.errors.find("Batch terminated, 10 pages scanned"), std::string::npos) << ended.errors;
    std::vector<std::string> pages = {"flatbed.bmp"};
    for (unsigned page = 1; page <= 10; ++page) {
        SCOPED_TRACE(page);
        const std::string name = "side" + std::to_string(page) + ".bmp";
        pages.push_back(name);
        EXPECT_TRUE(Read(name, 1, 150, 150) == Expected(page, 150, 150, 1, 1));
    }
    EXPECT_TRUE(LeftOnly(pages));
}

// The tree with values, access and valid values; settings outside the valid values are refused by
// the minidriver and nothing is written.
TEST_F(AcquireCommand, ListsTheTreeAndReportsWhatTheMinidriverRefuses) {
    const pid_t list = Start({"--list"});
    const pid_t refused = Start({"--resolution", "100", "-o", "never.bmp"});
    Ended ended = Finish(list);
    ASSERT_EQ(ended.status, 0) << ended.errors;
    for (const char* line : {"Root (0000\\Root) flags 0x4C", "Flatbed (0000\\Root\\Flatbed) flags 0x82003",
                             "Feeder (0000\\Root\\Feeder) flags 0x82003", "RW list 75, 150, 300, 600, 1200 (nominal 150)",
                             "Private Compression Type             = 1", "RW flag 0x24 (nominal 0x20)"})
        EXPECT_NE(ended.out.find(line), std::string::npos) << line;
    ended = Finish(refused);
    EXPECT_EQ(ended.status, 1);
    EXPECT_NE(ended.errors.find("the minidriver refused the mode or the resolution: 0x80070057 (E_INVALIDARG)"),
              std::string::npos)
        << ended.errors;
    EXPECT_TRUE(LeftOnly({}));
}

// A raw page whose announced line is shorter than its own pixels fails before any row: the
// acquisition fails and writes nothing.
TEST_F(AcquireCommand, ARawPageWhoseLineCannotHoldItsPixelsIsNotWritten) {
    TestDevice device;
    ASSERT_TRUE(device.Start("bytes_per_line=1\n"));
    const Ended ended = Finish(Start({"-d", device.Address(), "--resolution", "75", "-x", "51.2", "-y", "25.4",
                                      "--compression", "None", "-o", "short.bmp"}));
    EXPECT_EQ(ended.status, 1) << ended.errors;
    EXPECT_EQ(ended.out.find("drvAcquireItemData: 0x00000000"), std::string::npos) << ended.out;
    EXPECT_EQ(device.Emulator().Count("GET", "/Scan/Jobs/1/Pages/1"), 0u);
    EXPECT_TRUE(LeftOnly({}));
}

// A signal that comes before the acquisition has begun ends the command cancelled (2), without a
// job, leaving nothing: while it checks its output (its handlers are in place from its start: not
// ended by the signal, 130 or 143), held at a step the test controls, its write of the refusal to
// a full pipe, before its keeper and its watching thread: nothing to clean up yet, so it ends at
// once, with the pipe unread; and while the device is being opened.
TEST_F(AcquireCommand, ASignalBeforeTheAcquisitionStartsNoJob) {
    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(signal));
        qvtest::FullPipe errors;
        const pid_t pid = Start({"-o", "missing/page.bmp"}, -1, errors.WriteEnd());
        errors.Started();
        ASSERT_TRUE(qvtest::FullPipe::WaitsWriting(pid, 2));
        // No child yet: the keeper, the command's first, is not forked.
        EXPECT_EQ(ReadText("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children"), "");
        ::kill(pid, signal);
        // A wide hang guard: held there, the command would never end by itself.
        const bool ended = qvtest::EndsWithin(pid, 30000);
        EXPECT_TRUE(ended) << "held at its write after the signal";
        if (!ended) ::kill(pid, SIGKILL);
        EXPECT_EQ(Finish(pid).status, 2);
        EXPECT_EQ(errors.Drain(), "");
        EXPECT_TRUE(LeftOnly({}));
    }
    TestDevice device;
    // The device's opening stalls once its status has been read.
    ASSERT_TRUE(device.Start("sheets=1\n", "GET /WalkupScan/WalkupScanDestinations delay=1500 times=1\n"));
    const pid_t pid = Start({"-d", device.Address(), "--resolution", "75", "-x", "20", "-y", "20", "-o", "p.bmp"});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (device.Emulator().Count("GET", "/Scan/Status") == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ::kill(pid, SIGINT);
    const Ended ended = Finish(pid);
    EXPECT_EQ(ended.status, 2) << ended.errors;
    EXPECT_EQ(device.Emulator().Count("POST", "/Scan/Jobs"), 0u);
    EXPECT_TRUE(LeftOnly({}));
}

// A signal while the device has stalled in the middle of a page: the minidriver's cancel ends the
// scanner's read that waits for the device, the job is cancelled at the device, and the command
// ends cancelled by the cancel itself, not at the end of its grace period.
TEST_F(AcquireCommand, ASignalDuringAStalledPageCancelsTheJobAtTheDevice) {
    TestDevice device;
    // Half the page comes, then nothing for a minute.
    ASSERT_TRUE(device.Start("drop_page=1\ndrop_pause_ms=60000\n"));
    const pid_t pid = Start({"-d", device.Address(), "--resolution", "150", "-x", "100", "-y", "100",
                             "--compression", "None", "-o", "p.bmp"});
    const auto written = [this] {
        std::error_code ec;
        const std::uintmax_t size = fs::file_size(Path("p.bmp.part"), ec);
        return ec ? 0 : size;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (written() < 200000 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GE(written(), 200000u);
    ::kill(pid, SIGINT);
    const Ended ended = Finish(pid);
    EXPECT_EQ(ended.status, 2) << ended.errors;
    EXPECT_EQ(ended.errors.find("did not stop in time"), std::string::npos) << ended.errors;
    EXPECT_GE(device.Emulator().Count("PUT", "/Scan/Jobs/1"), 1u);
    EXPECT_TRUE(LeftOnly({}));
}

// A feeder batch whose second page stalls after half its bytes: the first page, complete when the
// minidriver moved on to the second, is already renamed while the second stalls, and it stays
// whatever ends the command: a signal (the acquisition's cancel reaches the stalled read: the job
// is cancelled at the device and the command ends through the cancel, status 2) or a kill (the
// keeper removes only the stalled page's .part file and the private root).
TEST_F(AcquireCommand, PagesAreRenamedAsTheyCompleteAndKeptWhenTheRestIsInterrupted) {
    for (const int signal : {SIGINT, SIGKILL}) {
        SCOPED_TRACE(signal == SIGINT ? "SIGINT" : "SIGKILL");
        TestDevice device;
        ASSERT_TRUE(device.Start("sheets=3\ndrop_page=2\ndrop_pause_ms=60000\n"));
        const pid_t pid = Start({"-d", device.Address(), "--source", "Feeder", "--batch=p%d.bmp", "--resolution", "150",
                                 "-x", "100", "-y", "100", "--compression", "None"});
        ASSERT_TRUE(WaitForBytes("p2.bmp.part", 200000));
        EXPECT_TRUE(Exists("p1.bmp"));
        EXPECT_FALSE(Exists("p1.bmp.part"));
        ::kill(pid, signal);
        const Ended ended = Finish(pid);
        if (signal == SIGINT) {
            EXPECT_EQ(ended.status, 2) << ended.errors;
            EXPECT_NE(ended.errors.find("acquire: SIGINT: cancelling the acquisition"), std::string::npos) << ended.errors;
            EXPECT_EQ(ended.errors.find("did not stop in time"), std::string::npos) << ended.errors;
            EXPECT_NE(ended.errors.find("Batch terminated, 1 page scanned"), std::string::npos) << ended.errors;
            EXPECT_GE(device.Emulator().Count("PUT", "/Scan/Jobs/1"), 1u);
        } else {
            EXPECT_EQ(ended.status, 128 + SIGKILL);
        }
        // The page as the emulator made it (the keeper, after a kill, works on its own time).
        EXPECT_TRUE(Read("p1.bmp", 3, 591, 591) == Expected(1, 591, 591, 3, 8));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!LeftOnly({"p1.bmp"}) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(LeftOnly({"p1.bmp"}));
        fs::remove(Path("p1.bmp"));
    }
}

// The first `lines` rows of the emulator's colour page of `height` rows.
std::vector<unsigned char> ExpectedTop(unsigned seed, unsigned width, unsigned height, unsigned lines) {
    std::vector<unsigned char> page = Expected(seed, width, height, 3, 8);
    page.resize(size_t(width) * lines * 3);
    return page;
}

// The device's pages are longer than the item's 150 lines, and page 3 stalls after 300 of its 600
// rows. A cancel sent once page 3's rows have all come lands as that page is being stopped: the
// stopped page then reads as the feeder's end, yet the acquisition ends cancelled (status 2), and
// page 3, whole, is kept with the pages before it. Both signals that send the cancel.
TEST_F(AcquireCommand, ACancelAsAPageIsStoppedEndsCancelledAndKeepsTheWholePage) {
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal == SIGINT ? "SIGINT" : "SIGTERM");
        TestDevice device;
        ASSERT_TRUE(device.Start("sheets=5\nheight=600\ndrop_page=3\ndrop_pause_ms=60000\n"));
        const pid_t pid = Start({"-d", device.Address(), "--source", "Feeder", "--duplex", "--batch=b%d.bmp",
                                 "--resolution", "150", "-x", "25.4", "-y", "25.4", "--compression", "None", "-p"});
        const bool whole = WaitForErrors(pid, "Scanning page 3", "Progress: 100.0%");
        ::kill(pid, signal);
        const Ended ended = Finish(pid);
        ASSERT_TRUE(whole) << ended.errors;
        EXPECT_EQ(ended.status, 2) << ended.errors;
        EXPECT_EQ(ended.out, "drvAcquireItemData: 0x00000001 (S_FALSE)\n");
        EXPECT_NE(ended.errors.find("Batch terminated, 3 pages scanned"), std::string::npos) << ended.errors;
        std::vector<std::string> pages;
        for (unsigned page = 1; page <= 3; ++page) {
            SCOPED_TRACE(page);
            pages.push_back("b" + std::to_string(page) + ".bmp");
            EXPECT_TRUE(Read(pages.back(), 3, 150, 150) == ExpectedTop(page, 150, 600, 150));
        }
        EXPECT_TRUE(LeftOnly(pages));
        for (const std::string& page : pages) fs::remove(Path(page));
    }
}

// A failure after the last page's rows have all come (the stop's request for the feeder's state
// answered 500, once): the page is kept, the command says that it was written before the failure,
// and ends with 1. The device's page stalls after the item's rows until the test has set the
// failure up. A duplex side's stop takes the rest of the side before it asks the feeder's state, so
// the stall holds that request until then (a simplex page's stop discards the rest and asks at
// once).
TEST_F(AcquireCommand, APageWhoseRowsAllCameIsKeptWhenTheAcquisitionFailsAfterIt) {
    TestDevice device;
    ASSERT_TRUE(device.Start("sheets=1\nheight=600\ndrop_page=1\ndrop_pause_ms=60000\n"));
    const pid_t pid = Start({"-d", device.Address(), "--source", "Feeder", "--duplex", "--batch=b%d.bmp",
                             "--resolution", "150", "-x", "25.4", "-y", "25.4", "--compression", "None", "-p"});
    const bool whole = WaitForErrors(pid, "Scanning page 1", "Progress: 100.0%");
    EXPECT_TRUE(device.Emulator().SetScript("GET /Scan/Status status=500 times=1\n"));
    EXPECT_EQ(device.Emulator().Control("/Emulator/EndDropPause"), 200);
    const Ended ended = Finish(pid);
    ASSERT_TRUE(whole) << ended.errors;
    EXPECT_EQ(ended.status, 1) << ended.errors;
    EXPECT_NE(ended.errors.find("acquire: page 1 was written, but the acquisition then failed: 0x8021000A "
                                "(WIA_ERROR_DEVICE_COMMUNICATION)"),
              std::string::npos)
        << ended.errors;
    EXPECT_NE(ended.errors.find("Batch terminated, 1 page scanned"), std::string::npos) << ended.errors;
    EXPECT_EQ(ended.out, "drvAcquireItemData: 0x8021000A (WIA_ERROR_DEVICE_COMMUNICATION)\n");
    EXPECT_TRUE(Read("b1.bmp", 3, 150, 150) == ExpectedTop(1, 150, 600, 150));
    const std::vector<qvtest::EmulatorRequest> requests = device.Emulator().Requests();
    const auto failed = [](const qvtest::EmulatorRequest& r) { return r.target == "/Scan/Status" && r.status == 500; };
    EXPECT_EQ(std::count_if(requests.begin(), requests.end(), failed), 1);
    EXPECT_TRUE(LeftOnly({"b1.bmp"}));
}

// A signal that cancels nothing ends with zero and every page. One that comes once the last page
// is written (nothing was lost): the command is held right after its last page by its standard
// error, a pipe with room for "Scanning page 1" and no more, so that "Batch terminated" waits until
// the test reads, and the signal's own line, said before that, is dropped. One the command was started with ignored (`acquire ... &` in a script ignores
// SIGINT, `nohup acquire ...` SIGHUP): it stays ignored; the command is held at its first line of a
// batch of three, a full pipe, before any page is written.
TEST_F(AcquireCommand, ASignalThatCancelsNothingEndsWithZero) {
    const struct {
        int signal;
        bool ignored;
    } rows[] = {{SIGTERM, false}, {SIGINT, true}, {SIGHUP, true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(strsignal(row.signal)) + (row.ignored ? ", ignored" : ""));
        const int sheets = row.ignored ? 3 : 1;
        TestDevice device;
        ASSERT_TRUE(device.Start("sheets=" + std::to_string(sheets) + "\n"));
        int pipe[2];
        ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
        ASSERT_GT(::fcntl(pipe[1], F_SETPIPE_SZ, 4096), 0);
        const std::string first = "Scanning page 1\n";
        const int fill = ::fcntl(pipe[1], F_GETPIPE_SZ) - (row.ignored ? 0 : static_cast<int>(first.size()));
        ASSERT_EQ(::write(pipe[1], std::string(static_cast<size_t>(fill), 'x').data(), static_cast<size_t>(fill)),
                  fill);
        const pid_t pid = Start({"-d", device.Address(), "--source", "Feeder", "--batch=p%d.bmp", "--resolution",
                                 "150", "-x", "100", "-y", "100"},
                                -1, pipe[1], row.ignored ? std::vector<int>{row.signal} : std::vector<int>{});
        ASSERT_GT(pid, 0);
        ::close(pipe[1]);
        ASSERT_TRUE(qvtest::FullPipe::WaitsWriting(pid, 2));
        EXPECT_EQ(Exists("p1.bmp"), !row.ignored);
        // An ignored signal is dropped as it is sent; a handled one wakes the command's signal
        // watch, which has dropped the line once it waits on its lock's condition.
        const int watch = row.ignored ? 0 : qvtest::ThreadReadingAPipe(pid);
        ASSERT_TRUE(row.ignored || watch > 0);
        ::kill(pid, row.signal);
        if (!row.ignored) {
            ASSERT_TRUE(qvtest::ThreadWaitsIn(pid, watch, SYS_futex));
        }
        std::string errors;
        char buffer[8192];
        for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof buffer)) > 0;) errors.append(buffer, static_cast<size_t>(n));
        ::close(pipe[0]);
        const Ended ended = Finish(pid);
        errors.erase(0, static_cast<size_t>(fill));
        EXPECT_EQ(ended.status, 0) << errors;
        EXPECT_NE(errors.find(first), std::string::npos) << errors;
        // Neither is said: a line about a signal waits for no reader, and standard error was full
        // when the handled one came (handled, not ended by it: status 0); an ignored one is not seen.
        EXPECT_EQ(errors.find("acquire: SIG"), std::string::npos) << errors;
        EXPECT_NE(errors.find("Batch terminated, " + std::to_string(sheets) + (sheets == 1 ? " page" : " pages") +
                              " scanned"),
                  std::string::npos)
            << errors;
        EXPECT_EQ(ended.out, "drvAcquireItemData: 0x00000000 (S_OK)\n");
        std::vector<std::string> pages;
        for (int page = 1; page <= sheets; ++page) pages.push_back("p" + std::to_string(page) + ".bmp");
        EXPECT_TRUE(LeftOnly(pages));
        for (const std::string& page : pages) fs::remove(Path(page));
    }
}

// Outputs the command cannot write are refused before the acquisition starts: no job at the
// device, no driver result, nothing left. The device's platen is long enough that no disk holds
// a page of all of it at 1200 dpi (30 TB: the message says so in TiB); the other flatbed rows ask
// for a small area of it.
TEST_F(AcquireCommand, BadOutputsAreRefusedBeforeTheAcquisition) {
    TestDevice device;
    std::string caps = device.ReadDocument("/Scan/ScanCaps.xml");
    const std::string platenHeight = "<scan:MaxHeight>3508</scan:MaxHeight>";
    const size_t at = caps.find(platenHeight);
    ASSERT_NE(at, std::string::npos);
    caps.replace(at, platenHeight.size(), "<scan:MaxHeight>250000000</scan:MaxHeight>");
    device.Document("/Scan/ScanCaps.xml", caps);
    ASSERT_TRUE(device.Start("sheets=1\n"));
    fs::create_directory(Path("folder.bmp"));
    fs::create_symlink("/dev/null", Path("null.bmp"));
    // Names of later pages, and .part files, that no page could be written to.
    fs::create_directory(Path("b2.bmp"));
    fs::create_directory(Path("d4.bmp.part"));
    fs::create_symlink("elsewhere", Path("link.bmp.part"));
    const std::string tooLong = std::string(296, 'n') + ".bmp";   // 300 bytes: longer than a name may be
    const std::string partTooLong = std::string(249, 'p') + ".bmp";  // 253: its .part is too long
    const struct {
        std::vector<std::string> args;
        std::string message;
        bool wholePlaten = false;
        bool feeder = false;  // at the feeder's resolution and with no area (its whole page)
    } rows[] = {
        {{"-o", "page.png"}, "acquire: the name page.png does not say BMP, the one format acquire writes"},
        {{"--batch=p%d.pnm"}, "the name p%d.pnm does not say BMP"},
        {{"-o", "page.bmp", "-b"}, "acquire: --output-file and --batch exclude each other"},
        {{"-o", "missing/page.bmp"}, "acquire: the folder missing of missing/page.bmp does not exist"},
        {{"--batch=missing/p%d.bmp"}, "the folder missing of missing/p1.bmp does not exist"},
        {{"-o", "folder.bmp"}, "acquire: folder.bmp is a folder"},
        {{"-o", "null.bmp"}, "acquire: null.bmp is no file: acquire writes each page to a file of its own"},
        {{"--resolution", "1200", "-o", "huge.bmp"}, "acquire: the page may take up to 27.9 TiB, more than the ", true},
        // Every page's name up to the pages asked for (every sheet: up to the command's limit,
        // more than the device's one sheet), and its .part file; at a resolution the feeder
        // offers and with no area (one it refuses would stop them as well), so that only the
        // names stop them: a name checked too late lets the device scan and page 1 be written.
        {{"--source", "Feeder", "--batch=b%d.bmp"}, "acquire: b2.bmp is a folder", false, true},
        {{"--source", "Feeder", "--duplex", "--pages", "4", "--batch=d%d.bmp"}, "acquire: d4.bmp.part is a folder",
         false, true},
        {{"-o", "link.bmp"}, "acquire: link.bmp.part is no file (a link, device or pipe)"},
        {{"-o", tooLong},
         "acquire: the name " + tooLong + " is too long: its file system takes names of up to 255 bytes"},
        {{"-o", partTooLong}, "acquire: the name " + partTooLong + ".part is too long"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.message);
        std::vector<std::string> args = {"-d", device.Address(), "--compression", "None"};
        if (row.feeder)
            args.insert(args.end(), {"--resolution", "150"});
        else if (!row.wholePlaten)
            args.insert(args.end(), {"--resolution", "75", "-x", "20", "-y", "20"});
        args.insert(args.end(), row.args.begin(), row.args.end());
        const Ended ended = Finish(Start(args));
        EXPECT_EQ(ended.status, 1);
        EXPECT_NE(ended.errors.find(row.message), std::string::npos) << ended.errors;
        EXPECT_EQ(ended.out, "");
    }
    EXPECT_EQ(device.Emulator().Count("POST", "/Scan/Jobs"), 0u);
    for (const char* made : {"folder.bmp", "null.bmp", "b2.bmp", "d4.bmp.part", "link.bmp.part"})
        fs::remove(Path(made));
    EXPECT_TRUE(LeftOnly({}));
}

// A write that fails (a file size limit) ends the acquisition: the partial page is removed, the
// failing file and the reason are named, and the command exits 1.
TEST_F(AcquireCommand, AFailedWriteRemovesThePartialPage) {
    TestDevice device;
    ASSERT_TRUE(device.Start("sheets=1\n"));
    const Ended ended = Finish(Start({"-d", device.Address(), "--resolution", "150", "-x", "100", "-y", "100",
                                      "--compression", "None", "-o", "big.bmp"},
                                     300000));
    EXPECT_EQ(ended.status, 1) << ended.errors;
    EXPECT_NE(ended.errors.find("acquire: big.bmp.part: File too large"), std::string::npos) << ended.errors;
    EXPECT_TRUE(LeftOnly({}));
}

// What the command's own code decides about its command line, run as a program; the rest is
// getopt_long's.
TEST_F(AcquireCommand, OptionsAreReadTheStandardWay) {
    const std::vector<qvtest::CommandRow> rows = {
        {{"--resolution", "0"}, 1, "acquire: option --resolution: '0' is not dots per inch from 1 to 4800\n"},
        {{"--pag=x"}, 1, "option --pages: 'x' is not a count from 0 (every sheet) to 10000"},
        {{"-y", "nan"}, 1, "option -y: 'nan' is not millimetres from 0 to 10000"},
        {{"--mode=Colour"}, 1, "option --mode: 'Colour' is not Color, Gray or Lineart"},
        {{"page.bmp"}, 1, "acquire: unexpected argument 'page.bmp'\nTry 'acquire --help'."},
        {{"-b", "page%d.bmp"}, 1, "unexpected argument 'page%d.bmp' (--batch takes its file name as --batch=NAME)"},
        {{"--duplex"}, 1, "--duplex needs --source Feeder"},
        // --help anywhere, whatever else the line says but an option getopt refuses.
        {{"--source", "Feeder", "--help"}, 0, "Usage: acquire", true},
        {{"--duplex", "--help"}, 0, "Usage: acquire", true},
        {{"-o", "page.png", "--help"}, 0, "Usage: acquire", true},
        {{"-o", "page.bmp", "-b", "page.bmp", "--help"}, 0, "Usage: acquire", true},
        {{"--help", "--duplex=yes"}, 1, "option --duplex takes no value"},
        {{"--help"}, 0, "--source Flatbed|Feeder  (default Flatbed)", true},
        {{"--help"}, 0, "the page's file (default out.bmp)", true},
        {{"--help"}, 0, "default JPEG)", true},
        // Grouped flags and "--" reach the command: -p and -h taken together, "-o" after "--" a word
        // (not an -o without its value).
        {{"-pp", "--", "-o"}, 1, "unexpected argument '-o'"},
        {{"-ph", "--", "-o"}, 0, "Usage: acquire", true},
    };
    qvtest::CheckCommandRows(QVTEST_ACQUIRE_PROGRAM, rows, m_dir, {"TMPDIR=" + m_dir + "/tmp"});
    EXPECT_TRUE(fs::is_empty(m_dir + "/tmp"));
}

}  // namespace
