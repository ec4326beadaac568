// The spooler host as a program, qv_spooler: what its own code decides about its command line,
// run as a person runs it on a platform root of the test's own.
#include "tests/support/ProgramRun.h"
#include "tests/support/ScopedRoot.h"

#include <gtest/gtest.h>

#include <string>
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

}  // namespace
