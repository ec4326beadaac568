// Laying out the commands' device.
#include "tools/scan/DeviceLayout.h"

#include "tools/commandkit/CommandRun.h"
#include "tools/commandkit/Installation.h"
#include "tools/scan/HostAddress.h"

#include <cstdio>

namespace qvscan {

namespace {

// The built-in device's profile among the emulator's.
constexpr char kProfile[] = "duplex";

}  // namespace

CommandDevice::CommandDevice(qvkit::CleanupKeeper& keeper) : m_keeper(keeper) {
    // An empty path means no root could be made; LayOut then reports that.
    if (!m_root.Path().empty()) m_keeper.Add(m_root.Path());
}

CommandDevice::~CommandDevice() {
    if (m_emulator) m_emulator->Stop();
    if (m_emulatorGroup > 0) m_keeper.ForgetGroup(m_emulatorGroup);
}

int CommandDevice::LayOut(const std::string& address, int sheets, const char* command,
                          const std::function<int()>& meanwhile) {
    const bool remote = !address.empty();
    std::string error, installed;
    bool started = false;
    if (m_root.Path().empty()) {
        error = "no private platform root can be made in the temporary folder";
    } else if (remote) {
        // A remote device only needs its host resolved; `meanwhile` then runs before it is
        // installed.
        started = NumericAddress(address, installed, error);
        if (started && meanwhile) {
            const int status = meanwhile();
            if (status != qvkit::kExitDone) return status;
        }
    } else {
        m_emulator = std::make_unique<qvkit::EmulatorChild>(std::vector<std::string>(), kProfile);
        // The emulator's folder is registered before the launch, so a kill during the launch still
        // has the folder removed.
        m_keeper.Add(m_emulator->Folder());
        // The emulator's scanner text, e.g. "sheets=5\n" for 5 sheets.
        m_emulator->SetScanner("sheets=" + std::to_string(sheets) + "\n");
        started = m_emulator->Launch(qvkit::ProgramFolder() + "/qv_emulator", "", error);
        // The pid is checked apart from `started`, so a child that was forked but failed to come
        // up still has its group recorded.
        if (m_emulator->Pid() > 0) {
            m_emulatorGroup = m_emulator->Pid();
            m_keeper.EndGroup(m_emulatorGroup);
        }
        // What does not need the device goes on while the emulator comes up.
        if (started && meanwhile) {
            const int status = meanwhile();
            if (status != qvkit::kExitDone) return status;
        }
        // Waiting for the emulator to listen comes after `meanwhile`, so the two overlap.
        if (started) started = m_emulator->WaitListening(error);
        installed = m_emulator->Address();
    }
    // Both kinds of device are installed the same way, at the resolved address or the emulator's.
    if (started) started = m_scanner.Install(installed, qvkit::PrivatePath("libqv_discoveryserver.so"), error);
    // A signal turns any outcome into kExitCancelled, without the error message.
    if (qvkit::Interrupts::Requested()) return qvkit::kExitCancelled;
    if (started) return qvkit::kExitDone;
    std::fprintf(stderr, "%s: the %s device could not be laid out: %s\n", command, remote ? "network" : "built-in",
                 error.c_str());
    return qvkit::kExitError;
}

}  // namespace qvscan
