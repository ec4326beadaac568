// The spooler host as a program, qv_spooler: what its own code decides about its command line,
// and how a signal ends it, run as a person runs it on a platform root of the test's own.
#include <windows.h>

#include "tests/support/ProgramRun.h"
#include "tests/support/ScopedRoot.h"
#include "tests/tools/spooler/RawPrinterPeer.h"

#include "platform/spoolseed.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(SpoolerProgram, OptionsAreReadTheStandardWay) {
    qvtest::ScopedRoot root;
    const std::vector<qvtest::CommandRow> rows = {
        {{"--poll-ms", "5"}, 2, "qv_spooler: option --poll-ms: '5' is not a number of milliseconds from 10 to 60000"},
        {{"--poll=x"}, 2, "option --poll-ms: 'x' is not a number of milliseconds"},
        {{"--add-tcp-printer", "ZQ", "0"}, 2, "--add-tcp-printer: '0' is not a port number from 1 to 65535"},
        {{"--print", "ZQ"}, 2, "--print needs a printer and a file"},
        {{"--print", "ZQ", "a.prn", "--add-tcp-printer", "ZQ", "9100"}, 2, "--print and --add-tcp-printer exclude"},
        {{"--once", "stray"}, 2, "qv_spooler: unexpected argument 'stray'\nTry 'qv_spooler --help'."},
        {{"--bogus"}, 2, "unknown option --bogus"},
        // --help anywhere, and the defaults it shows.
        {{"--once", "--printer", "ZQ", "--help"}, 0, "Usage: qv_spooler", true},
        {{"--help"}, 0, "how often to look for new jobs, 10 to 60000 ms (default 200)", true},
        // Grouped flags and "--" reach the program: "-hh" is help; a file named like an option.
        {{"-hh"}, 0, "Usage: qv_spooler", true},
        {{"--print", "ZQ", "--", "-missing.prn"}, 1, "qv_spooler: cannot read -missing.prn"},
        // Nothing to print: once ends at once.
        {{"--once", "--poll=10"}, 0, ""},
    };
    qvtest::CheckCommandRows(QVTEST_SPOOLER_PROGRAM, rows, root.Path(), {"QV_PLATFORM_ROOT=" + root.Path()});
}

std::string ReadWhole(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Puts the bytes in the file's place at once, as another program that rewrites it does.
void Replace(const std::string& path, const std::string& bytes) {
    const std::string temp = path + ".test";
    std::ofstream(temp, std::ios::binary) << bytes;
    ASSERT_EQ(std::rename(temp.c_str(), path.c_str()), 0) << path;
}

size_t Count(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// Waits (a hang guard of 60 s, or `seconds`) until the file holds the text.
bool WaitForText(const std::string& path, const std::string& text, int seconds = 60) {
    for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
         std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
        if (ReadWhole(path).find(text) != std::string::npos) return true;
    }
    return false;
}

// Sends the signal and waits up to `seconds` for the program's end: its wait status, or -1 when it
// went on (it is then killed).
int EndBySignal(pid_t pid, int signal, int seconds) {
    ::kill(pid, signal);
    int status = -1;
    for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
         std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
        if (::waitpid(pid, &status, WNOHANG) == pid) return status;
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
}

// A file beside a root, which outlives the root's removal; removed at the end.
struct FileBeside {
    explicit FileBeside(std::string name) : path(std::move(name)) {}
    ~FileBeside() { std::remove(path.c_str()); }
    const std::string path;
};

// A root with the printer "ZQ Net" on a raw TCP port of this machine, and the program's runs on it.
class SpoolerRoot {
public:
    const std::string program = QVTEST_SPOOLER_PROGRAM;
    qvtest::ScopedRoot root;
    const std::vector<std::string> environment = {"QV_PLATFORM_ROOT=" + root.Path()};
    const std::string state = root.Path() + "/spooler/state.dat", out = root.Path() + "/spooler.out";

    // The set-up commands on the root, or on another folder's (`folder`).
    void AddPrinter(USHORT port, const std::string& name = "ZQ Net", const std::string& folder = {}) {
        const std::string on = folder.empty() ? root.Path() : folder;
        const qvtest::ProgramEnd added = qvtest::RunProgram({program, "--add-tcp-printer", name, std::to_string(port)},
                                                            on, {"QV_PLATFORM_ROOT=" + on});
        ASSERT_EQ(added.status, 0) << added.err;
    }
    // Spools a file of these bytes on the printer: the job's number.
    DWORD Spool(const std::string& bytes, const std::string& printer = "ZQ Net", const std::string& folder = {}) {
        const std::string on = folder.empty() ? root.Path() : folder, file = on + "/job.prn";
        std::ofstream(file, std::ios::binary) << bytes;
        const qvtest::ProgramEnd spooled =
            qvtest::RunProgram({program, "--print", printer, file}, on, {"QV_PLATFORM_ROOT=" + on});
        EXPECT_EQ(spooled.status, 0) << spooled.err;
        EXPECT_EQ(spooled.out.rfind("job ", 0), 0u) << spooled.out;
        return spooled.out.rfind("job ", 0) == 0 ? DWORD(std::stoul(spooled.out.substr(4))) : 0;
    }
    pid_t Start(const std::vector<std::string>& args, const std::vector<int>& ignored = {}) {
        return Start(args, out, ignored);
    }
    pid_t Start(const std::vector<std::string>& args, const std::string& output, const std::vector<int>& ignored = {}) {
        std::vector<std::string> argv = {program};
        argv.insert(argv.end(), args.begin(), args.end());
        return qvtest::StartProgram(argv, root.Path(), output, environment, ignored);
    }
    // Removes the root, with everything on it, and puts a new one in its place: made beside it, with
    // the printer "ZQ Net" on `port` and a job of these bytes (its number), and the two exchanged in
    // one step, so that a host that looks meanwhile finds the old root whole or the new one whole
    // (never none, which it would say: two renames leave a moment without one).
    DWORD MakeAgain(USHORT port, const std::string& bytes) {
        const std::string next = root.Path() + ".new";
        std::filesystem::remove_all(next);
        std::filesystem::create_directory(next);
        AddPrinter(port, "ZQ Net", next);
        const DWORD job = Spool(bytes, "ZQ Net", next);
        EXPECT_EQ(::renameat2(AT_FDCWD, next.c_str(), AT_FDCWD, root.Path().c_str(), RENAME_EXCHANGE), 0)
            << std::strerror(errno);
        std::filesystem::remove_all(next);  // the old root
        return job;
    }
};

// A spool state that cannot be read (damaged, cut short) ends --once with an error that names no
// job, and no job is counted as failed.
TEST(SpoolerProgram, AnUnreadableSpoolStateIsSaidAndNamesNoJob) {
    SpoolerRoot run;
    ASSERT_NO_FATAL_FAILURE(run.AddPrinter(9));
    ASSERT_NE(run.Spool("page\f"), 0u);
    const std::string good = ReadWhole(run.state);
    ASSERT_GT(good.size(), 16u);
    std::string counted = good;  // the printers' count, after the 8-byte mark and the next job's number
    counted[12] = char(counted[12] + 1);
    const struct {
        const char* name;
        std::string bytes;
    } rows[] = {
        {"empty", ""},
        {"the mark and garbage", "QVSPL002garbage"},
        {"cut inside a record", good.substr(0, good.size() / 2)},
        {"one byte short", good.substr(0, good.size() - 1)},
        {"a count changed", counted},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_NO_FATAL_FAILURE(Replace(run.state, row.bytes));
        const qvtest::ProgramEnd end = qvtest::RunProgram({run.program, "--once"}, run.root.Path(), run.environment);
        EXPECT_EQ(end.status, 1) << end.err;
        EXPECT_EQ(end.err, "qv_spooler: cannot take the next job (error 1392)\n");
    }
    ASSERT_NO_FATAL_FAILURE(Replace(run.state, good));
}

// A daemon on a root of its own, with a printer that reads its jobs and one job spooled.
struct DaemonWithAJob {
    SpoolerRoot run;
    qvtest::ReadingPrinter printer;
    pid_t pid = -1;
    void Start(const std::string& data, const char* pollMs, const std::vector<int>& ignored = {}) {
        ASSERT_NE(printer.Port(), 0);
        ASSERT_NO_FATAL_FAILURE(run.AddPrinter(printer.Port()));
        ASSERT_EQ(run.Spool(data), 1u);
        pid = run.Start({"--poll-ms", pollMs}, ignored);
        ASSERT_GT(pid, 0);
    }
};

// A daemon whose spool state cannot be read for a while says so, names no job printed before, and
// prints the jobs spooled once the state is back: it ends 0.
TEST(SpoolerProgram, TheDaemonGoesOnAfterTheSpoolStateIsBack) {
    DaemonWithAJob daemon;
    ASSERT_NO_FATAL_FAILURE(daemon.Start("page one\f", "100"));
    SpoolerRoot& run = daemon.run;
    qvtest::ReadingPrinter& printer = daemon.printer;
    const pid_t pid = daemon.pid;
    const bool first = WaitForText(run.out, "job 1 of ZQ Net: 9 bytes, printed (0)\n");
    const std::string good = ReadWhole(run.state);
    std::chrono::steady_clock::duration bad{};  // from the damage until the state is back
    if (first) {
        const auto damaged = std::chrono::steady_clock::now();
        Replace(run.state, "QVSPL002garbage");
        EXPECT_TRUE(WaitForText(run.out, "cannot take the next job (error 1392)\n"));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // a few looks at the queue
        Replace(run.state, good);
        bad = std::chrono::steady_clock::now() - damaged;
        EXPECT_EQ(run.Spool("page two\f"), 2u);
        EXPECT_TRUE(WaitForText(run.out, "job 2 of ZQ Net: 9 bytes, printed (0)\n"));
    }
    const int status = EndBySignal(pid, SIGTERM, 30);
    const std::string said = ReadWhole(run.out);
    EXPECT_TRUE(first) << said;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << said;
    EXPECT_EQ(Count(said, "job 1 of"), 1u) << said;
    EXPECT_EQ(Count(said, "failed"), 0u) << said;
    EXPECT_EQ(printer.Jobs(), 2);
    // Said at most once a poll interval (100 ms) while the state was bad: a busy machine only says
    // it less often.
    const size_t looks = size_t(std::chrono::duration_cast<std::chrono::milliseconds>(bad).count() / 100);
    EXPECT_LE(Count(said, "cannot take the next job"), looks + 2) << said;
}

// SIGTERM or SIGINT while the daemon waits for its next look at the queue ends it at once, however
// long the poll interval.
TEST(SpoolerProgram, ASignalEndsTheIdleDaemon) {
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(signal));
        DaemonWithAJob daemon;
        ASSERT_NO_FATAL_FAILURE(daemon.Start("page\f", "60000"));
        // Once it has printed the job, it finds no other and waits the minute.
        EXPECT_TRUE(WaitForText(daemon.run.out, "job 1 of ZQ Net: 5 bytes, printed (0)\n"));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const int status = EndBySignal(daemon.pid, signal, 10);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << ReadWhole(daemon.run.out);
    }
}

// A signal the daemon was started with ignored (a script's background job ignores SIGINT) stays
// ignored: the daemon prints the job spooled after it, and the other signal ends it.
TEST(SpoolerProgram, ASignalItWasStartedIgnoringStaysIgnored) {
    for (const auto& [ignored, ending] : {std::pair{SIGINT, SIGTERM}, std::pair{SIGTERM, SIGINT}}) {
        SCOPED_TRACE(strsignal(ignored));
        DaemonWithAJob daemon;
        ASSERT_NO_FATAL_FAILURE(daemon.Start("page one\f", "50", {ignored}));
        EXPECT_TRUE(WaitForText(daemon.run.out, "job 1 of ZQ Net: 9 bytes, printed (0)\n"));
        ASSERT_EQ(::kill(daemon.pid, ignored), 0);
        EXPECT_EQ(daemon.run.Spool("page two\f"), 2u);
        EXPECT_TRUE(WaitForText(daemon.run.out, "job 2 of ZQ Net: 9 bytes, printed (0)\n"));
        const int status = EndBySignal(daemon.pid, ending, 10);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << ReadWhole(daemon.run.out);
        EXPECT_EQ(daemon.printer.Jobs(), 2);
    }
}

// A raw printer of the test's own for a job's next try, on a loopback port it holds from the start:
// it refuses connections until it listens; then, when told so, it holds the first connection it
// takes unread once its data has come (a write of a large job then waits), until Release, which
// resets it or has it read as any other; HoldNext holds the next connection so. Every other one it
// reads to its end, counting the jobs so read and their bytes, and calls `atJobEnd` (set before
// Listen) before it closes its side.
class NextTryPrinter {
public:
    NextTryPrinter() = default;
    ~NextTryPrinter() {
        Release();
        m_peer.CloseListener();  // an accept waiting on it returns
        if (m_thread.joinable()) m_thread.join();
    }
    NextTryPrinter(const NextTryPrinter&) = delete;
    NextTryPrinter& operator=(const NextTryPrinter&) = delete;

    USHORT Port() const { return m_peer.Port(); }
    void Listen(bool holdFirst) {
        m_hold = holdFirst;
        ASSERT_TRUE(m_peer.Listen(4));
        m_thread = std::thread([this] { Serve(); });
    }
    // Waits (a hang guard of 60 s) until the held connection's data has come.
    bool WaitHolding() {
        for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
             !m_holding && std::chrono::steady_clock::now() < end;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return m_holding;
    }
    // The held connection is reset, or (`read`) read to its end as any other; returns once the
    // printer has let it go (a hang guard of 60 s).
    void Release(bool read = false) {
        m_readHeld = read;
        m_released = true;
        for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
             m_holding && std::chrono::steady_clock::now() < end;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // The next connection is held as the first was (none is held now).
    void HoldNext() {
        m_released = false;
        m_hold = true;
    }
    int Connections() const { return m_connections; }
    int Jobs() const { return m_jobs; }
    uint64_t Bytes() const { return m_bytes; }
    std::function<void()> atJobEnd;

private:
    void Serve() {
        for (;;) {
            const SOCKET connection = accept(m_peer.Listener(), nullptr, nullptr);
            if (connection == INVALID_SOCKET) return;
            char buffer[16 * 1024];
            ++m_connections;
            if (m_hold.exchange(false)) {
                recv(connection, buffer, 1, MSG_PEEK);  // data has come
                m_holding = true;
                while (!m_released) std::this_thread::sleep_for(std::chrono::milliseconds(10));
                if (!m_readHeld) {
                    qvtest::RawPrinterPeer::Reset(connection);
                    m_holding = false;
                    continue;
                }
                m_holding = false;
            }
            const DWORD hangGuard = 60000;
            setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&hangGuard),
                       sizeof hangGuard);
            uint64_t bytes = 0;
            int got = 0;
            while ((got = recv(connection, buffer, sizeof buffer, 0)) > 0) bytes += uint64_t(got);
            if (got == 0) {
                m_bytes += bytes;
                ++m_jobs;
                if (atJobEnd) atJobEnd();
            }
            closesocket(connection);
        }
    }

    // What the held connection does not read soon stops the sender.
    qvtest::RawPrinterPeer m_peer{4096, false};
    std::atomic<bool> m_hold{false}, m_holding{false}, m_released{false}, m_readHeld{false};
    std::atomic<int> m_connections{0}, m_jobs{0};
    std::atomic<uint64_t> m_bytes{0};
    std::thread m_thread;
};

// A job that a host which has ended left taken or failed is printed again, whole, from its start by
// the next host (--once, or the daemon), which says so once; one deleted while its host was gone
// is removed with its spool file, unprinted. The first host: killed, or ended by SIGTERM, while a
// write of the job waits for a printer that reads nothing; or it failed the job on a printer that
// refused the connection.
TEST(SpoolerProgram, AJobAHostThatEndedLeftIsPrintedByTheNextHost) {
    enum class FirstEnd { Killed, Stopped, Refused, DeletedWhileKilled };
    const struct {
        const char* name;
        FirstEnd end;
    } ends[] = {{"killed while a write waits", FirstEnd::Killed},
                {"SIGTERM while a write waits", FirstEnd::Stopped},
                {"the printer refused the connection", FirstEnd::Refused},
                {"deleted while its killed host held it", FirstEnd::DeletedWhileKilled}};
    constexpr uint64_t kSize = 1 << 20;
    for (const auto& row : ends) {
        for (const bool daemon : {false, true}) {
            SCOPED_TRACE(row.name);
            SCOPED_TRACE(daemon ? "the next host is the daemon" : "the next host is --once");
            SpoolerRoot run;
            NextTryPrinter printer;
            ASSERT_NE(printer.Port(), 0);
            ASSERT_NO_FATAL_FAILURE(run.AddPrinter(printer.Port()));
            const DWORD job = run.Spool(std::string(kSize, 'j'));
            ASSERT_NE(job, 0u);
            const std::string spoolFile = run.root.Path() + "/spooler/jobs/" + std::to_string(job) + ".spl";
            const std::string name = "job " + std::to_string(job) + " of ZQ Net: ";

            if (row.end == FirstEnd::Refused) {
                const qvtest::ProgramEnd first = qvtest::RunProgram({run.program, "--once"}, run.root.Path(), run.environment);
                EXPECT_EQ(first.status, 1) << first.err;
                EXPECT_NE(first.err.find("failed"), std::string::npos) << first.err;
                ASSERT_NO_FATAL_FAILURE(printer.Listen(false));
            } else {
                ASSERT_NO_FATAL_FAILURE(printer.Listen(true));
                const pid_t pid = run.Start({"--poll-ms", "50"});
                ASSERT_GT(pid, 0);
                ASSERT_TRUE(printer.WaitHolding());
                std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the write waits
                EXPECT_NE(EndBySignal(pid, row.end == FirstEnd::Stopped ? SIGTERM : SIGKILL, 10), -1);
                if (row.end == FirstEnd::DeletedWhileKilled) {
                    std::u16string printerName = u"ZQ Net";
                    HANDLE handle = nullptr;
                    ASSERT_TRUE(OpenPrinterW(printerName.data(), &handle, nullptr));
                    EXPECT_TRUE(SetJobW(handle, job, 0, nullptr, JOB_CONTROL_DELETE));
                    ClosePrinter(handle);
                }
                printer.Release();
            }
            plat::spool::JobRecord record;
            ASSERT_EQ(plat::spool::GetJobRecord(u"ZQ Net", job, record), DWORD(ERROR_SUCCESS));  // left

            std::string said;
            int status = -1;
            if (daemon) {
                const std::string output = run.root.Path() + "/next.out";
                const pid_t pid = run.Start({"--poll-ms", "50"}, output);
                ASSERT_GT(pid, 0);
                for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                     plat::spool::GetJobRecord(u"ZQ Net", job, record) == ERROR_SUCCESS &&
                     std::chrono::steady_clock::now() < end;) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
                if (row.end != FirstEnd::DeletedWhileKilled) {
                    EXPECT_TRUE(WaitForText(output, name + "1048576"));
                }
                const int end = EndBySignal(pid, SIGTERM, 10);
                status = WIFEXITED(end) ? WEXITSTATUS(end) : -1;
                said = ReadWhole(output);
            } else {
                const qvtest::ProgramEnd next = qvtest::RunProgram({run.program, "--once"}, run.root.Path(), run.environment);
                status = next.status;
                said = next.err;
            }
            EXPECT_EQ(status, 0) << said;
            if (row.end == FirstEnd::DeletedWhileKilled) {
                EXPECT_EQ(said, "") << said;
                EXPECT_EQ(printer.Jobs(), 0);
            } else {
                EXPECT_EQ(said, "qv_spooler: " + name + "left by a host that ended, given back to the queue\nqv_spooler: " + name +
                                    "1048576 bytes, printed (0)\n");
                EXPECT_EQ(printer.Jobs(), 1);
                EXPECT_EQ(printer.Bytes(), kSize);
            }
            EXPECT_EQ(plat::spool::GetJobRecord(u"ZQ Net", job, record), DWORD(ERROR_INVALID_PARAMETER));
            EXPECT_FALSE(std::ifstream(spoolFile).good()) << spoolFile;
        }
    }
}

// A host started (--once) while a running host holds the job at the printer: it says nothing, ends
// 0, and leaves the job taken, neither given back nor sent a second time.
void ExpectASecondHostLeavesIt(const SpoolerRoot& run, const NextTryPrinter& printer, DWORD job) {
    const qvtest::ProgramEnd second = qvtest::RunProgram({run.program, "--once"}, run.root.Path(), run.environment);
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(second.err, "");
    plat::spool::JobRecord record;
    ASSERT_EQ(plat::spool::GetJobRecord(u"ZQ Net", job, record), DWORD(ERROR_SUCCESS));
    EXPECT_TRUE(record.status & JOB_STATUS_PRINTING) << record.status;
    EXPECT_EQ(printer.Connections(), 1);
}

// A host started while another holds a job (at a printer that reads nothing) leaves that job alone:
// it is neither given back nor printed a second time.
TEST(SpoolerProgram, ASecondHostLeavesTheJobOfAHostThatRuns) {
    SpoolerRoot run;
    NextTryPrinter printer;
    ASSERT_NE(printer.Port(), 0);
    ASSERT_NO_FATAL_FAILURE(run.AddPrinter(printer.Port()));
    const DWORD job = run.Spool(std::string(1 << 20, 'j'));
    ASSERT_NE(job, 0u);
    ASSERT_NO_FATAL_FAILURE(printer.Listen(true));
    const pid_t pid = run.Start({"--poll-ms", "50"});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(printer.WaitHolding());
    ASSERT_NO_FATAL_FAILURE(ExpectASecondHostLeavesIt(run, printer, job));
    EXPECT_NE(EndBySignal(pid, SIGTERM, 10), -1);
    printer.Release();
}

// The line for a job given back says what was done, as it is done: before the host sends anything
// (it is there while the printer still holds the job unread), and also for a job the host does not
// print (another printer's, under --printer). The job was left failed by a host whose printer
// refused the connection.
TEST(SpoolerProgram, AJobGivenBackIsSaidAsItIsGivenBack) {
    SpoolerRoot run;
    NextTryPrinter printer;
    ASSERT_NE(printer.Port(), 0);
    ASSERT_NO_FATAL_FAILURE(run.AddPrinter(printer.Port()));
    ASSERT_NO_FATAL_FAILURE(run.AddPrinter(9, "ZQ Other"));
    constexpr uint64_t kSize = 1 << 20;
    const DWORD job = run.Spool(std::string(kSize, 'g'));
    ASSERT_EQ(job, 1u);
    const std::string givenBack = "qv_spooler: job 1 of ZQ Net: left by a host that ended, given back to the queue\n";
    auto failTheJob = [&] {
        const qvtest::ProgramEnd refused = qvtest::RunProgram({run.program, "--once"}, run.root.Path(), run.environment);
        EXPECT_EQ(refused.status, 1) << refused.err;
        plat::spool::JobRecord record;
        ASSERT_EQ(plat::spool::GetJobRecord(u"ZQ Net", job, record), DWORD(ERROR_SUCCESS));
        EXPECT_TRUE(record.status & JOB_STATUS_ERROR) << record.status;
    };

    // Another printer's job: given back, said, not printed.
    ASSERT_NO_FATAL_FAILURE(failTheJob());
    const qvtest::ProgramEnd other =
        qvtest::RunProgram({run.program, "--once", "--printer", "ZQ Other"}, run.root.Path(), run.environment);
    EXPECT_EQ(other.status, 0) << other.err;
    EXPECT_EQ(other.err, givenBack);
    plat::spool::JobRecord record;
    ASSERT_EQ(plat::spool::GetJobRecord(u"ZQ Net", job, record), DWORD(ERROR_SUCCESS));
    EXPECT_EQ(record.status & (JOB_STATUS_ERROR | JOB_STATUS_PRINTING), 0u) << record.status;

    // Its own job: said while the printer holds it unread, then printed.
    ASSERT_NO_FATAL_FAILURE(failTheJob());
    ASSERT_NO_FATAL_FAILURE(printer.Listen(true));
    const pid_t pid = run.Start({"--once"});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(printer.WaitHolding());
    // The raw port gives a send the printer takes nothing of 30 s: well before that.
    EXPECT_TRUE(WaitForText(run.out, givenBack, 10)) << ReadWhole(run.out);
    EXPECT_EQ(printer.Jobs(), 0);
    printer.Release(true);
    EXPECT_TRUE(qvtest::EndsWithin(pid, 60000));
    const int status = EndBySignal(pid, SIGKILL, 10);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(ReadWhole(run.out), givenBack + "qv_spooler: job 1 of ZQ Net: 1048576 bytes, printed (0)\n");
    EXPECT_EQ(printer.Jobs(), 1);
    EXPECT_EQ(printer.Bytes(), kSize);
}

// Waits (a hang guard of 60 s) until a daemon started on the root has joined it: its hosts file is
// there, opened by the join before the daemon reads the state.
bool WaitJoined(const SpoolerRoot& run) {
    const std::string hosts = run.root.Path() + "/spooler/hosts";
    for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         !std::filesystem::exists(hosts) && std::chrono::steady_clock::now() < end;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::filesystem::exists(hosts);
}

// A daemon that has joined its root, which is then removed and made again with the printer and a
// job of these bytes (job 1), which the daemon takes: the printer holds it unread, and the daemon's
// write waits. The daemon's output is beside the root. With `printFirst`, the daemon has first
// printed a small job on the old root (job 1 too, `kFirstPrinted`), so that it has read that root
// and recorded the job's end there before the root is made again: the printer has read that job
// (`kFirst`) and holds the next connection.
struct DaemonOnARootMadeAgain {
    static constexpr const char* kFirst = "old\f";
    static constexpr const char* kFirstPrinted = "qv_spooler: job 1 of ZQ Net: 4 bytes, printed (0)\n";
    SpoolerRoot run;
    NextTryPrinter printer;
    const FileBeside out{run.root.Path() + ".out"};
    pid_t pid = -1;
    DWORD job = 0;
    void Start(const std::string& bytes, bool printFirst = false) {
        ASSERT_NE(printer.Port(), 0);
        ASSERT_NO_FATAL_FAILURE(run.AddPrinter(printer.Port()));
        if (printFirst) {
            ASSERT_EQ(run.Spool(kFirst), 1u);
        }
        ASSERT_NO_FATAL_FAILURE(printer.Listen(!printFirst));
        pid = run.Start({"--poll-ms", "50"}, out.path);
        ASSERT_GT(pid, 0);
        if (printFirst) {
            // Said once the job's end is recorded on the old root.
            ASSERT_TRUE(WaitForText(out.path, kFirstPrinted)) << ReadWhole(out.path);
            printer.HoldNext();
        } else {
            ASSERT_TRUE(WaitJoined(run));
        }
        job = run.MakeAgain(printer.Port(), bytes);
        ASSERT_EQ(job, 1u);
        ASSERT_TRUE(printer.WaitHolding());
    }
};

// A host that runs on a root removed and made again (a printer added and a job spooled by the
// program) joins the new root before it takes a job there: a host started while it holds that
// job finds it running and leaves the job alone, neither given back nor printed a second time.
TEST(SpoolerProgram, AHostOnARootMadeAgainHoldsItsJobThere) {
    DaemonOnARootMadeAgain daemon;
    ASSERT_NO_FATAL_FAILURE(daemon.Start(std::string(1 << 20, 'n')));
    auto& [run, printer, daemonOut, pid, job] = daemon;
    const std::string& out = daemonOut.path;
    ASSERT_NO_FATAL_FAILURE(ExpectASecondHostLeavesIt(run, printer, job));
    printer.Release(true);
    EXPECT_TRUE(WaitForText(out, "job 1 of ZQ Net: 1048576 bytes, printed (0)\n")) << ReadWhole(out);
    EXPECT_NE(EndBySignal(pid, SIGTERM, 10), -1);
    EXPECT_EQ(printer.Jobs(), 1);
    plat::spool::JobRecord record;
    EXPECT_EQ(plat::spool::GetJobRecord(u"ZQ Net", job, record), DWORD(ERROR_INVALID_PARAMETER));
}

// A job in hand when its root is removed and made again, with the same printer and a job spooled
// there before the host looks again (bearing the same number): the job in hand is sent to its end,
// and its end is dropped, said, not recorded on the new root, whose job is printed, not removed.
TEST(SpoolerProgram, AJobInHandWhenTheRootIsMadeAgainLeavesTheNewRootsJob) {
    SpoolerRoot run;
    NextTryPrinter printer;
    ASSERT_NE(printer.Port(), 0);
    ASSERT_NO_FATAL_FAILURE(run.AddPrinter(printer.Port()));
    ASSERT_EQ(run.Spool(std::string(1 << 20, 'o')), 1u);
    ASSERT_NO_FATAL_FAILURE(printer.Listen(true));
    const FileBeside daemonOut(run.root.Path() + ".out");  // beside the root, which is removed
    const std::string& out = daemonOut.path;
    const pid_t pid = run.Start({"--poll-ms", "50"}, out);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(printer.WaitHolding());  // job 1 in hand, its write waiting
    ASSERT_EQ(run.MakeAgain(printer.Port(), std::string(2048, 'n')), 1u);
    printer.Release(true);
    const std::string said = "qv_spooler: job 1 of ZQ Net: 1048576 bytes, printed (0)\n"
                             "qv_spooler: job 1 of ZQ Net: not recorded as printed: the root was removed and made "
                             "again\n"
                             "qv_spooler: job 1 of ZQ Net: 2048 bytes, printed (0)\n";
    EXPECT_TRUE(WaitForText(out, said, 30)) << ReadWhole(out);
    const int status = EndBySignal(pid, SIGTERM, 10);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(ReadWhole(out), said);
    EXPECT_EQ(printer.Jobs(), 2);
    EXPECT_EQ(printer.Bytes(), (1u << 20) + 2048u);
    plat::spool::JobRecord record;
    EXPECT_EQ(plat::spool::GetJobRecord(u"ZQ Net", 1, record), DWORD(ERROR_INVALID_PARAMETER));
}

// A daemon that has read a root (and printed a job there), which is then removed and made again
// (made beside it, the two exchanged): a job spooled on the new root and deleted while the printer
// holds it unread is sent no further once the printer reads again. The daemon says how much it sent
// and that the job was deleted; the job leaves the queue. The job is many times what the
// connection's buffers hold.
TEST(SpoolerProgram, AJobDeletedWhileItPrintsOnARootMadeAgainIsNotSentWhole) {
    constexpr uint64_t kSize = 8 << 20;
    DaemonOnARootMadeAgain daemon;
    ASSERT_NO_FATAL_FAILURE(daemon.Start(std::string(kSize, 'd'), true));
    auto& [run, printer, daemonOut, pid, job] = daemon;
    const std::string& out = daemonOut.path;
    const uint64_t first = std::strlen(DaemonOnARootMadeAgain::kFirst);
    std::u16string printerName = u"ZQ Net";
    HANDLE handle = nullptr;
    ASSERT_TRUE(OpenPrinterW(printerName.data(), &handle, nullptr));
    EXPECT_TRUE(SetJobW(handle, job, 0, nullptr, JOB_CONTROL_DELETE));
    ClosePrinter(handle);
    printer.Release(true);
    EXPECT_TRUE(WaitForText(out, " bytes, deleted\n")) << ReadWhole(out);
    EXPECT_NE(EndBySignal(pid, SIGTERM, 10), -1);
    // The printer counts the job once it has read the connection's end.
    for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         printer.Jobs() < 2 && std::chrono::steady_clock::now() < end;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // What the daemon sent, the printer read.
    ASSERT_GE(printer.Bytes(), first);
    const uint64_t sent = printer.Bytes() - first;
    EXPECT_EQ(ReadWhole(out), std::string(DaemonOnARootMadeAgain::kFirstPrinted) + "qv_spooler: job 1 of ZQ Net: " +
                                  std::to_string(sent) + " bytes, deleted\n");
    EXPECT_LT(sent, kSize);
    EXPECT_EQ(printer.Jobs(), 2);
    plat::spool::JobRecord record;
    EXPECT_EQ(plat::spool::GetJobRecord(u"ZQ Net", job, record), DWORD(ERROR_INVALID_PARAMETER));
}

// A job's end that the spool state cannot take (made unreadable by its contents after the printer
// read the job to its end, before it closed its side) is said; --once ends 1 and leaves the job
// taken, and the next host prints it again once the state is back.
TEST(SpoolerProgram, AJobsEndThatCannotBeRecordedIsSaidAndTheJobPrintedAgain) {
    SpoolerRoot run;
    NextTryPrinter printer;
    ASSERT_NE(printer.Port(), 0);
    ASSERT_NO_FATAL_FAILURE(run.AddPrinter(printer.Port()));
    ASSERT_EQ(run.Spool("page\f"), 1u);
    std::string good;
    std::atomic<bool> damaged{false};
    printer.atJobEnd = [&] {
        if (damaged) return;
        good = ReadWhole(run.state);
        Replace(run.state, "QVSPL002garbage");
        damaged = true;
    };
    ASSERT_NO_FATAL_FAILURE(printer.Listen(false));
    const qvtest::ProgramEnd first = qvtest::RunProgram({run.program, "--once"}, run.root.Path(), run.environment);
    EXPECT_EQ(first.status, 1) << first.err;
    EXPECT_EQ(first.err, "qv_spooler: job 1 of ZQ Net: 5 bytes, printed (0)\n"
                         "qv_spooler: cannot record the end of job 1 (error 1392)\n");
    ASSERT_TRUE(damaged);
    ASSERT_NO_FATAL_FAILURE(Replace(run.state, good));
    plat::spool::JobRecord record;
    ASSERT_EQ(plat::spool::GetJobRecord(u"ZQ Net", 1, record), DWORD(ERROR_SUCCESS));
    EXPECT_TRUE(record.status & JOB_STATUS_PRINTING) << record.status;  // left taken
    const qvtest::ProgramEnd next = qvtest::RunProgram({run.program, "--once"}, run.root.Path(), run.environment);
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(next.err, "qv_spooler: job 1 of ZQ Net: left by a host that ended, given back to the queue\n"
                        "qv_spooler: job 1 of ZQ Net: 5 bytes, printed (0)\n");
    EXPECT_EQ(printer.Jobs(), 2);
    EXPECT_EQ(plat::spool::GetJobRecord(u"ZQ Net", 1, record), DWORD(ERROR_INVALID_PARAMETER));
}

// SIGTERM or SIGINT while qv_spooler tries a write that the printer does not take, or connects to a
// printer that does not answer, ends the command within a few seconds: the job fails and stays
// queued. Either the printer took the connection, read nothing and reset it (the write fails and is
// tried again every second), or it takes the connection and never reads (the write waits, as would
// the end of the job for the printer's close), or its address drops the connection's first packet
// (the connect waits). The job is larger than any send buffer of a local connection, so that its
// writes cannot all go through.
TEST(SpoolerProgram, ASignalEndsTheTriesOfAFailedWrite) {
    enum class Printer { ResetsAtTheFirstData, NeverReads, NeverAnswers };
    for (Printer kind : {Printer::ResetsAtTheFirstData, Printer::NeverReads, Printer::NeverAnswers}) {
        for (int signal : {SIGTERM, SIGINT}) {
            SCOPED_TRACE(kind == Printer::NeverReads     ? "never reads"
                         : kind == Printer::NeverAnswers ? "never answers"
                                                         : "resets at the first data");
            SCOPED_TRACE(strsignal(signal));
            SpoolerRoot run;
            qvtest::RawPrinterPeer peer;
            ASSERT_NE(peer.Port(), 0);
            qvtest::SilentPrinter silent;
            WSAEVENT event = WSACreateEvent();
            ASSERT_EQ(WSAEventSelect(peer.Listener(), event, FD_ACCEPT), 0);
            ASSERT_NO_FATAL_FAILURE(run.AddPrinter(kind == Printer::NeverAnswers ? silent.Port() : peer.Port()));
            const DWORD job = run.Spool(std::string(8 << 20, 'j'));
            ASSERT_NE(job, 0u);

            const pid_t pid = run.Start({"--once"});
            ASSERT_GT(pid, 0);
            SOCKET printer = INVALID_SOCKET;
            if (kind == Printer::NeverAnswers) {
                // The job is taken: its port connects.
                plat::spool::JobRecord record;
                for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                     !(plat::spool::GetJobRecord(u"ZQ Net", job, record) == ERROR_SUCCESS &&
                       (record.status & JOB_STATUS_PRINTING)) &&
                     std::chrono::steady_clock::now() < end;) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
                EXPECT_TRUE(record.status & JOB_STATUS_PRINTING) << record.status;
            } else {
                // The connection is taken, and data comes.
                ASSERT_EQ(WaitForSingleObject(event, 60000), WAIT_OBJECT_0);
                printer = accept(peer.Listener(), nullptr, nullptr);
                ASSERT_NE(printer, INVALID_SOCKET);
                // An event of its own: the listener's stays set from the accept, and would not wait
                // for data.
                WSAEVENT data = WSACreateEvent();
                ASSERT_EQ(WSAEventSelect(printer, data, FD_READ), 0);
                ASSERT_EQ(WaitForSingleObject(data, 60000), WAIT_OBJECT_0);
                WSACloseEvent(data);
            }
            if (kind == Printer::ResetsAtTheFirstData) qvtest::RawPrinterPeer::Reset(printer);
            // The write fails and is tried again every second, or waits for the printer, or the
            // connect waits.
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            EXPECT_TRUE(qvtest::Runs(pid));
            const int status = EndBySignal(pid, signal, 10);
            if (kind == Printer::NeverReads) closesocket(printer);
            const std::string said = ReadWhole(run.out);
            EXPECT_NE(status, -1) << "qv_spooler goes on after the signal";
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << said;
            EXPECT_NE(said.find("job " + std::to_string(job) + " of ZQ Net:"), std::string::npos) << said;
            EXPECT_NE(said.find("failed"), std::string::npos) << said;
            // The signal ended the connect: a printer that answered it would have taken bytes.
            if (kind == Printer::NeverAnswers) {
                EXPECT_NE(said.find("job " + std::to_string(job) + " of ZQ Net: 0 bytes, failed"), std::string::npos)
                    << said;
            }
            plat::spool::JobRecord record;
            EXPECT_EQ(plat::spool::GetJobRecord(u"ZQ Net", job, record), DWORD(ERROR_SUCCESS));
            EXPECT_TRUE(record.status & JOB_STATUS_ERROR) << record.status;
            WSACloseEvent(event);
        }
    }
}

}  // namespace
