// The device the scan and acquire commands work on, laid out in a private platform root: the
// built-in device (the device emulator as a child, serving the installation's duplex-feeder
// profile) or a device at a network address, installed as a network scanner with the discovery
// proxy's stand-in (tools/commandkit). The keeper is told of the root, the emulator's folder and
// its process group first. Thread-bound (the command's main thread).
#pragma once

#include "tools/commandkit/CleanupKeeper.h"
#include "tools/commandkit/EmulatorChild.h"
#include "tools/commandkit/NetworkScanner.h"
#include "tools/commandkit/PrivateRoot.h"

#include <functional>
#include <memory>
#include <string>

namespace qvscan {

class CommandDevice {
public:
    explicit CommandDevice(qvkit::CleanupKeeper& keeper);
    // Ends the emulator and removes the root.
    ~CommandDevice();
    CommandDevice(const CommandDevice&) = delete;
    CommandDevice& operator=(const CommandDevice&) = delete;

    // Lays out the built-in device with `sheets` sheets in its feeder for an empty `address`, else
    // the device at "host:port". kExitDone; kExitCancelled after a signal; kExitError with
    // "<command>: the ... device could not be laid out: ..." on standard error. `meanwhile`, when
    // given, runs while the built-in device's emulator comes up (registering the libraries, say;
    // before the device is installed either way): its status other than kExitDone ends the layout
    // with that status (it says why itself).
    int LayOut(const std::string& address, int sheets, const char* command,
               const std::function<int()>& meanwhile = nullptr);
    // The scanner's image class subkey as laid out.
    qvkit::ImageClassDevice ImageClassKey() const { return m_scanner.ImageClassKey(); }

private:
    qvkit::CleanupKeeper& m_keeper;
    qvkit::PrivateRoot m_root;
    std::unique_ptr<qvkit::EmulatorChild> m_emulator;
    pid_t m_emulatorGroup = -1;
    qvkit::NetworkScanner m_scanner;
};

}  // namespace qvscan
