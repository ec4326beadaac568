// The scan command's command line as a scanimage user meets it, run as a program: what the
// command's own code decides about its options (a bad value named with its option, --help
// anywhere, a stray word, the defaults shown; grouped flags and "--" reaching it), -n, -A and
// --batch-print, a name whose format cannot hold the mode, a feeder that runs out before
// --batch-count or is empty from the start (status 7), a signal after the last page (status 0), a
// named pipe whose reader waits, and the device emulator started on its own: -L -d asks it (and
// refuses a value that names nothing), an HTTP status is named with the step that failed.
#include "tests/support/EmulatorProcess.h"
#include "tests/support/ProgramRun.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The device emulator started on its own, as a person starts it: a profile of its installation or
// folders of documents, and a scanner's settings.
class OwnEmulator {
public:
    OwnEmulator(std::vector<std::string> documents, std::string profile)
        : m_child(std::move(documents), std::move(profile)) {}
    bool Start(const std::string& scanner = "", const std::string& script = "") {
        std::string error;
        m_child.SetScanner(scanner);
        const bool started = m_child.Start(qvtest::EmulatorProcess::ProgramPath(), script, error);
        EXPECT_TRUE(started) << error;
        return started;
    }
    std::string Address() const { return m_child.Address(); }
    qvkit::EmulatorChild& Child() { return m_child; }

private:
    qvkit::EmulatorChild m_child;
};

class ScanCommandLine : public qvtest::ProgramTest {
protected:
    // The command in the test's folder, its private root and emulator's folder in the test's TMPDIR.
    qvtest::ProgramEnd Scan(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {QVTEST_SCAN_PROGRAM};
        argv.insert(argv.end(), args.begin(), args.end());
        return qvtest::RunProgram(argv, m_dir, {TmpSetting()});
    }
    bool Exists(const std::string& name) const { return fs::exists(m_dir + "/" + name); }
    // Nothing of the command's is left in its TMPDIR.
    bool LeftNothing() const {
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (!fs::is_empty(m_tmp))
            if (Clock::now() > deadline) return false;
            else std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return true;
    }
};

// What the command's own code decides; the rest is getopt_long's.
TEST_F(ScanCommandLine, OptionsAreReadTheStandardWay) {
    const std::vector<qvtest::CommandRow> rows = {
        {{"--resolution", "0"}, 1, "scan: option --resolution: '0' is not a whole number of dpi from 1 to 4800\n"},
        {{"--res=abc"}, 1, "option --resolution: 'abc' is not a whole number of dpi"},
        {{"-x", "1e3"}, 1, "option -x: '1e3' is not millimetres from 0 to 10000"},
        {{"--source=adf"}, 1, "option --source: 'adf' is not Flatbed, ADF or \"ADF Duplex\""},
        {{"--batch-count", "0"}, 1, "option --batch-count: '0' is not a whole number from 1 to 100000"},
        {{"--batch=page.png"}, 1, "option --batch: 'page.png' is not a file name with exactly one %d"},
        {{"page.png"}, 1, "scan: unexpected argument 'page.png'\nTry 'scan --help'."},
        {{"-b", "page%d.png"}, 1, "unexpected argument 'page%d.png' (--batch takes its file name as --batch=NAME)"},
        {{"--batch-"}, 1, "option --batch- is ambiguous (--batch-start, --batch-count, --batch-print)"},
        {{"--bogus"}, 1, "unknown option --bogus"},
        {{"--progress=yes"}, 1, "option --progress takes no value"},
        {{"--mode"}, 1, "option --mode needs a value"},
        {{"--batch-print", "-o", "page.pnm"}, 1, "scan: --output-file and --batch-print exclude each other\n"},
        // --help anywhere, whatever else the line says but an option getopt refuses, and the
        // defaults it shows.
        {{"--mode", "Gray", "-o", "page.pgm", "--help"}, 0, "Usage: scan", true},
        {{"-o", "page.jpg", "--help"}, 0, "Usage: scan", true},
        {{"--mode", "Gray", "-o", "page.ppm", "--help"}, 0, "Usage: scan", true},
        {{"-o", "page.pnm", "-b", "page.png", "-h"}, 0, "Usage: scan", true},
        {{"-o", "page.jpg", "--help", "-d", "0000"}, 0, "Options specific to the device `0000':", true},
        {{"--help", "--bogus"}, 1, "unknown option --bogus"},
        {{"--help"}, 0, "--resolution DPI       (default 150)", true},
        {{"--help"}, 0, "--mode Color|Gray|Lineart          (default Color)", true},
        {{"--help"}, 0, "(default Flatbed)", true},
        {{"--help"}, 0, "--batch-start=N        number of the first page's file (default 1)", true},
        // Grouped flags and "--" reach the command: -p and -V taken together, "-x" after "--" a word.
        {{"-pV", "--", "-x"}, 1, "unexpected argument '-x'"},
        {{"-pV"}, 0, "scan 1.0", true},
    };
    qvtest::CheckCommandRows(QVTEST_SCAN_PROGRAM, rows, m_dir, {TmpSetting()});
    EXPECT_TRUE(LeftNothing());
}

// scanimage's options that scripts use, and a name whose format cannot hold the mode.
TEST_F(ScanCommandLine, ScanimageOptions) {
    OwnEmulator device({}, "duplex");
    ASSERT_TRUE(device.Start("sheets=2\n"));
    const std::string at = device.Address();
    // -n: the settings checked against the device (its warnings given), nothing scanned.
    qvtest::ProgramEnd end = Scan({"-d", at, "-n", "--resolution", "100", "--mode", "Gray", "-o", "never.pgm"});
    EXPECT_EQ(end.status, 0) << end.err;
    EXPECT_TRUE(Contains(end.err, "the device offers no 100 dpi from its Flatbed: scanning at 75 dpi")) << end.err;
    end = Scan({"-d", at, "--dont-scan", "-l", "216"});
    EXPECT_EQ(end.status, 1);
    EXPECT_TRUE(Contains(end.err, "the scan area starts outside the source")) << end.err;
    EXPECT_EQ(device.Child().LogText().find("POST\t/Scan/Jobs"), std::string::npos);
    EXPECT_FALSE(Exists("never.pgm"));
    // --batch-print: each finished page's name on standard output (and --batch implied).
    end = Scan({"-d", at, "--source", "ADF", "--resolution", "75", "-x", "20", "-y", "20", "--batch-print",
                "--format", "pnm"});
    EXPECT_EQ(end.status, 0) << end.err;
    EXPECT_EQ(end.out, "out1.pnm\nout2.pnm\n");
    EXPECT_TRUE(Exists("out2.pnm"));
    // -A: --help with the device's values, the built-in device without -d.
    end = Scan({"-A"});
    EXPECT_EQ(end.status, 0) << end.err;
    EXPECT_TRUE(Contains(end.out, "Usage: scan")) << end.out;
    EXPECT_TRUE(Contains(end.out, "Options specific to the device `0000':")) << end.out;
    end = Scan({"--all-options", "-d", at});
    EXPECT_TRUE(Contains(end.out, "Options specific to the device at " + at + ":")) << end.out;
    // A name whose format cannot hold the mode is refused before anything runs.
    for (const auto& [args, message] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"-o", "colour.pgm"}, "the name colour.pgm says a PGM (grey) image, which cannot hold a Color scan"},
             {{"--mode", "Gray", "--batch=p%d.pbm"}, "the name p%d.pbm says a PBM (lineart) image, which cannot hold"},
             {{"--mode", "Lineart", "-o", "bw.ppm"}, "says a PPM (colour) image, which cannot hold a Lineart scan"},
         }) {
        std::vector<std::string> run = {"-d", at};
        run.insert(run.end(), args.begin(), args.end());
        end = Scan(run);
        EXPECT_EQ(end.status, 1);
        EXPECT_TRUE(Contains(end.err, message)) << end.err;
    }
    EXPECT_FALSE(Exists("colour.pgm"));
    EXPECT_TRUE(LeftNothing());
}

// Fewer sheets than --batch-count: scanimage's end, status 7 and its message; every sheet there was
// is scanned. Without --batch-count, a feeder that runs out is the batch's end; one that is empty
// from the start ends with 7, in a batch and for a single page.
TEST_F(ScanCommandLine, AFeederThatRunsOutBeforeTheCountEndsWithSeven) {
    const struct {
        const char* sheets;
        std::vector<std::string> args;
        int status;
        const char* message;
        std::vector<std::string> written, absent;
    } rows[] = {
        {"sheets=1\n", {"--source", "ADF Duplex", "--batch-count", "3"}, 7,
         "scan: Document feeder out of documents: 2 of the 3 pages asked for were scanned\n"
         "Batch terminated, 2 pages scanned\n",
         {"out1.pnm", "out2.pnm"}, {"out3.pnm"}},
        {"sheets=1\n", {"--source", "ADF Duplex", "-b"}, 0, "Batch terminated, 2 pages scanned\n", {"out2.pnm"}, {}},
        {"sheets=0\n", {"--source", "ADF", "--batch-count", "3"}, 7,
         "scan: Document feeder out of documents: 0 of the 3 pages asked for were scanned\n"
         "Batch terminated, 0 pages scanned\n",
         {}, {"out1.pnm", "out1.pnm.part"}},
        {"sheets=0\n", {"--source", "ADF Duplex", "-b"}, 7,
         "scan: Document feeder out of documents: no page was scanned\nBatch terminated, 0 pages scanned\n", {},
         {"out1.pnm"}},
        {"sheets=0\n", {"--source", "ADF", "-o", "single.pnm"}, 7,
         "scan: Document feeder out of documents: no page was scanned\n", {}, {"single.pnm", "single.pnm.part"}},
    };
    OwnEmulator device({}, "duplex");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.sheets + ::testing::PrintToString(row.args));
        std::vector<fs::path> pages;  // the previous row's
        for (const auto& file : fs::directory_iterator(m_dir))
            if (file.path().extension() == ".pnm") pages.push_back(file.path());
        for (const fs::path& file : pages) fs::remove(file);
        ASSERT_TRUE(device.Start(row.sheets));
        std::vector<std::string> args = {"-d", device.Address(), "--resolution", "75", "-x", "20", "-y", "20",
                                         "--format", "pnm"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        const qvtest::ProgramEnd end = Scan(args);
        EXPECT_EQ(end.status, row.status) << end.err;
        EXPECT_TRUE(Contains(end.err, row.message)) << end.err;
        for (const std::string& name : row.written) EXPECT_TRUE(Exists(name)) << name;
        for (const std::string& name : row.absent) EXPECT_FALSE(Exists(name)) << name;
    }
    EXPECT_TRUE(LeftNothing());
}

// A signal that comes once the last page is written changes nothing: nothing was lost. The command
// is held right after its last page by its standard output, a full pipe that --batch-print writes
// the page's name into.
TEST_F(ScanCommandLine, ASignalAfterTheLastPageEndsWithZero) {
    int pipe[2];
    ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
    ASSERT_GT(::fcntl(pipe[1], F_SETPIPE_SZ, 4096), 0);
    const int room = ::fcntl(pipe[1], F_GETPIPE_SZ);
    ::fcntl(pipe[1], F_SETFL, O_NONBLOCK);
    ASSERT_EQ(::write(pipe[1], std::string(static_cast<size_t>(room), 'x').data(), static_cast<size_t>(room)), room);
    ::fcntl(pipe[1], F_SETFL, 0);
    OwnEmulator device({}, "duplex");
    ASSERT_TRUE(device.Start());
    const std::string err = m_dir + "/scan.err";
    std::vector<std::string> argv = {QVTEST_SCAN_PROGRAM, "-d", device.Address(), "--batch-print", "--batch=page%d.pnm",
                                     "--resolution", "75", "-x", "20", "-y", "20"};
    const std::string tmp = TmpSetting();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (::chdir(m_dir.c_str()) != 0 || errFd < 0) ::_exit(127);
        ::dup2(pipe[1], 1);
        ::dup2(errFd, 2);
        ::putenv(const_cast<char*>(tmp.c_str()));
        std::vector<char*> args;
        for (std::string& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ASSERT_GT(pid, 0);
    ::close(pipe[1]);
    // The page is complete (renamed from its .part file); the command then writes its name.
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (!Exists("page1.pnm") && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(Exists("page1.pnm"));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ::kill(pid, SIGTERM);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::string out;
    char buffer[8192];
    for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<size_t>(n));
    ::close(pipe[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << qvkit::ReadWholeFile(err);
    EXPECT_EQ(out.substr(static_cast<size_t>(room)), "page1.pnm\n");
    EXPECT_TRUE(Contains(qvkit::ReadWholeFile(err), "SIGTERM")) << qvkit::ReadWholeFile(err);
    EXPECT_TRUE(LeftNothing());
}

// -L with the address of a device on the network asks the device and lists it under a name -d
// takes for that same device; where no device answers, it says so and ends with 1. The emulator on
// its own serves a profile by name.
TEST_F(ScanCommandLine, ListingADeviceOnTheNetworkAsksIt) {
    OwnEmulator device({}, "duplex");
    ASSERT_TRUE(device.Start("sheets=1\n"));
    const std::string port = device.Address().substr(device.Address().rfind(':') + 1);
    for (const std::string& given : {device.Address(), "localhost:" + port}) {
        SCOPED_TRACE(given);
        qvtest::ProgramEnd end = Scan({"-L", "-d", given});
        EXPECT_EQ(end.status, 0) << end.err;
        EXPECT_EQ(end.out, "device `" + given + "' is a ZQ Inkjet 3000 scanner\n");
        const std::string name = end.out.substr(8, end.out.find('\'') - 8);
        end = Scan({"-d", name, "--mode", "Gray", "--resolution", "75", "-x", "20", "-y", "20", "-o", "listed.pgm"});
        EXPECT_EQ(end.status, 0) << end.err;
        EXPECT_TRUE(Exists("listed.pgm"));
    }
    // The built-in device is listed by its name; a value that is neither a name -L lists nor an
    // address -d takes lists nothing.
    const std::vector<qvtest::CommandRow> rows = {
        {{"-L", "-d", "0000"}, 0, "device `0000' is a ", true},
        {{"-L", "-d", "127.0.0.1:0"}, 1, "scan: -d 127.0.0.1:0 names no device: -L lists `0000', and a device on "
                                         "the network is named host[:port]"},
        {{"-L", "-d", "127.0.0.1:70000"}, 1, "scan: -d 127.0.0.1:70000 names no device"},
        {{"-L", "-d", "scannerhost"}, 1, "scan: -d scannerhost names no device"},
    };
    qvtest::CheckCommandRows(QVTEST_SCAN_PROGRAM, rows, m_dir, {TmpSetting()});
    device.Child().Stop();
    const qvtest::ProgramEnd end = Scan({"-L", "-d", device.Address()});
    EXPECT_EQ(end.status, 1);
    EXPECT_EQ(end.out, "");
    EXPECT_TRUE(Contains(end.err, "scan: no device answered at " + device.Address() + ": ")) << end.err;
    EXPECT_TRUE(LeftNothing());
}

// A reader that waits on a named pipe before the command starts (`wc -c < page.pnm &`) reads until
// its first end of file: it gets the whole page, the same bytes as a file of the same scan. The
// reader is there before the command starts (opened without waiting for a writer, it then waits as
// a blocking reader does: poll gives it no end of file before a writer has come and gone).
TEST_F(ScanCommandLine, ANamedPipeWhoseReaderWaitsGetsThePage) {
    const std::string fifo = m_dir + "/page.pnm";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    std::string received;
    std::thread reading([reader, &received] {
        char buffer[65536];
        for (;;) {
            pollfd ready = {reader, POLLIN, 0};
            if (::poll(&ready, 1, 90000) <= 0) break;
            const ssize_t n = ::read(reader, buffer, sizeof buffer);
            if (n > 0) received.append(buffer, static_cast<size_t>(n));
            else if (n == 0 || errno != EAGAIN) break;  // the end of file: the writer closed
        }
        ::close(reader);
    });
    const std::vector<std::string> page = {"--resolution", "75", "-x", "20", "-y", "20"};
    std::vector<std::string> args = {QVTEST_SCAN_PROGRAM};
    args.insert(args.end(), page.begin(), page.end());
    args.insert(args.end(), {"-o", "page.pnm"});
    // A hang bound: a command that lost its reader waits in its open for good.
    const qvtest::ProgramEnd end = qvtest::RunProgram(args, m_dir, {TmpSetting()}, 60000);
    // A reader still waiting (the command never opened the pipe) gets its end of file.
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) ::close(writer);
    reading.join();
    EXPECT_EQ(end.status, 0) << end.err;
    args = page;
    args.insert(args.end(), {"-o", "file.pnm"});
    ASSERT_EQ(Scan(args).status, 0);
    const std::string file = qvkit::ReadWholeFile(m_dir + "/file.pnm");
    EXPECT_EQ(file.substr(0, 3), "P6\n");
    EXPECT_EQ(received.size(), file.size());
    EXPECT_TRUE(received == file);
    EXPECT_TRUE(LeftNothing());
}

// The emulator serves its folders later over earlier; given only a profile's own folder (without
// `common`), the device answers 404 where its description should be, and the command names the
// status and the step.
TEST_F(ScanCommandLine, AnHttpStatusIsNamedWithTheStepThatFailed) {
    const fs::path profiles = fs::path(QV_EMULATOR_PROFILES);
    OwnEmulator partial({(profiles / "duplex").string()}, "");
    OwnEmulator whole({(profiles / "common").string(), (profiles / "duplex").string()}, "");
    ASSERT_TRUE(partial.Start());
    ASSERT_TRUE(whole.Start());
    qvtest::ProgramEnd end = Scan({"-d", partial.Address(), "-o", "page.pnm"});
    EXPECT_EQ(end.status, 1);
    EXPECT_TRUE(Contains(end.err, "opening the scanner session failed, the device answered 404 Not Found: "
                                  "OpenScannerSession failed with 0x80190194"))
        << end.err;
    end = Scan({"-d", whole.Address(), "--resolution", "75", "-x", "20", "-y", "20", "-o", "page.pnm"});
    EXPECT_EQ(end.status, 0) << end.err;
    EXPECT_TRUE(LeftNothing());
}

}  // namespace
