// A fresh root with the shell's desktop server and the Task Scheduler registered, the launcher's
// log in C:\logs\launch.log, the virtual clock, and a command line of the test's choosing (through
// the kernel facade).
#pragma once

#include <windows.h>

#include "foundation/winapi/KernelApi.h"
#include "platform/clock.h"
#include "platform/machine.h"
#include "platform/shellseed.h"
#include "platform/taskseed.h"
#include "tests/support/ScopedRoot.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace qvtest {

class LaunchFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts over on an empty root (the servers registered, the log set up).
    void NewRoot();
    void RegisterServers();
    // The process command line the launcher and the task read from now on.
    void SetCommandLine(const std::u16string& commandLine) { m_kernel.commandLine = commandLine; }
    // The user's choice for http: the ProgId and, unless null, its open command on the machine.
    void SeedUserChoice(const std::string& progId, const char* command);
    // The http open command of the classes root.
    void SeedClassesRoot(const std::string& command);
    // The launcher's log so far.
    std::string Log();

private:
    class CommandLineKernel : public QVWinApi::CKernelApi {
    public:
        LPWSTR GetCommandLineW() override { return commandLine.data(); }
        std::u16string commandLine = u"discprompt.exe";
    };

    std::optional<ScopedRoot> m_root;
    std::optional<plat::clock::VirtualClock> m_clock;
    CommandLineKernel m_kernel;
    QVWinApi::IKernelApi* m_savedKernel = nullptr;
};

}  // namespace qvtest
