// The spooler host as a program, qv_spooler: what its own code decides about its command line,
// and how a signal ends it, run as a person runs it on a platform root of the test's own.
#include <windows.h>

#include "tests/support/ProgramRun.h"
#include "tests/support/ScopedRoot.h"
#include "tests/tools/spooler/RawPrinterPeer.h"

#include "platform/spoolseed.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <fstream>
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

// SIGTERM or SIGINT while qv_spooler tries again a write that failed (a printer that took the
// connection, read nothing and reset it) ends the command: the job fails and stays queued. The job
// is larger than any send buffer of a local connection, so that its writes cannot all go through.
TEST(SpoolerProgram, ASignalEndsTheTriesOfAFailedWrite) {
    const std::string program = QVTEST_SPOOLER_PROGRAM;
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(signal));
        qvtest::ScopedRoot root;
        const std::vector<std::string> environment = {"QV_PLATFORM_ROOT=" + root.Path()};
        qvtest::RawPrinterPeer peer;
        ASSERT_NE(peer.Port(), 0);
        WSAEVENT event = WSACreateEvent();
        ASSERT_EQ(WSAEventSelect(peer.Listener(), event, FD_ACCEPT), 0);

        const std::string port = std::to_string(peer.Port()), file = root.Path() + "/job.prn";
        std::ofstream(file, std::ios::binary) << std::string(8 << 20, 'j');
        const qvtest::ProgramEnd added =
            qvtest::RunProgram({program, "--add-tcp-printer", "ZQ Net", port}, root.Path(), environment);
        ASSERT_EQ(added.status, 0) << added.err;
        const qvtest::ProgramEnd spooled =
            qvtest::RunProgram({program, "--print", "ZQ Net", file}, root.Path(), environment);
        ASSERT_EQ(spooled.status, 0) << spooled.err;
        ASSERT_EQ(spooled.out.rfind("job ", 0), 0u) << spooled.out;
        const DWORD job = DWORD(std::stoul(spooled.out.substr(4)));

        const std::string out = root.Path() + "/spooler.out";
        const pid_t pid = qvtest::StartProgram({program, "--once"}, root.Path(), out, environment);
        ASSERT_GT(pid, 0);
        // The connection is taken, and reset once data comes.
        ASSERT_EQ(WaitForSingleObject(event, 60000), WAIT_OBJECT_0);
        SOCKET printer = accept(peer.Listener(), nullptr, nullptr);
        ASSERT_NE(printer, INVALID_SOCKET);
        // An event of its own: the listener's stays set from the accept, and would not wait for data.
        WSAEVENT data = WSACreateEvent();
        ASSERT_EQ(WSAEventSelect(printer, data, FD_READ), 0);
        ASSERT_EQ(WaitForSingleObject(data, 60000), WAIT_OBJECT_0);
        WSACloseEvent(data);
        qvtest::RawPrinterPeer::Reset(printer);
        // The write fails, and is tried again every second.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        EXPECT_TRUE(qvtest::Runs(pid));
        ::kill(pid, signal);
        int status = -1;
        bool ended = false;
        for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
             !ended && std::chrono::steady_clock::now() < end;) {
            ended = ::waitpid(pid, &status, WNOHANG) == pid;
            if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!ended) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
        std::ifstream shown(out);
        const std::string said((std::istreambuf_iterator<char>(shown)), std::istreambuf_iterator<char>());
        EXPECT_TRUE(ended) << "qv_spooler goes on after the signal";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << said;
        EXPECT_NE(said.find("job " + std::to_string(job) + " of ZQ Net:"), std::string::npos) << said;
        EXPECT_NE(said.find("failed"), std::string::npos) << said;
        plat::spool::JobRecord record;
        EXPECT_EQ(plat::spool::GetJobRecord(u"ZQ Net", job, record), DWORD(ERROR_SUCCESS));
        EXPECT_TRUE(record.status & JOB_STATUS_ERROR) << record.status;
        WSACloseEvent(event);
    }
}

}  // namespace
