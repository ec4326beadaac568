// The scan service's device for tests: the device emulator serving one of its scanner profiles
// (platen only, feeder, duplex feeder), an installed network device whose record carries the
// emulator's address "127.0.0.1:<port>" with a scanner node, so that the device manager finds it by
// the scanner's friendly name, and the scripted discovery server answering the rediscovery that
// every connect of that record makes with the same device at the same address.
#pragma once

#include <windows.h>

#include "tests/support/EmulatorProcess.h"
#include "tests/support/ImageClassFixture.h"
#include "tests/support/ScopedRoot.h"
#include "tools/commandkit/NetworkScanner.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace qvtest {

// The emulator profiles (tools/emulator/profiles): the ScanCaps of a platen-only scanner, of one
// with a feeder (35 pages, no duplex) and of one with a duplex feeder (50 pages).
enum class ScanProfile { Platen, Feeder, Duplex };

// Thread-bound: made, started and ended on one thread. Owns the process's platform root while it
// lives (a fresh one of its own), initialises COM on its thread, and ends the emulator. The device
// is installed as the commands install theirs (tools/commandkit/NetworkScanner.h).
class ScanDevice {
public:
    // Lays out the profile's documents; nothing runs yet.
    explicit ScanDevice(ScanProfile profile = ScanProfile::Platen);
    ~ScanDevice();
    ScanDevice(const ScanDevice&) = delete;
    ScanDevice& operator=(const ScanDevice&) = delete;

    // Starts the emulator with the script (tools/emulator/EmulatorScript.h), installs the network
    // device and scripts the discovery server. False with a reason when something fails.
    bool Start(std::string& error, const std::string& script = "");
    // Installs the network device at a device already running at "host:port" (an emulator
    // started elsewhere, say) in place of starting one, and scripts the discovery server.
    bool StartAt(const std::string& address, std::string& error);

    // The device's identity: the scanner's friendly name "ZQ Inkjet 3000 ZQ0001 Scan", its model
    // name, serial number and address "127.0.0.1:<port>".
    static std::u16string FriendlyName() { return qvkit::NetworkScanner::FriendlyName(); }
    static std::string ModelName() { return qvkit::NetworkScanner::ModelName(); }
    static std::string SerialNumber() { return qvkit::NetworkScanner::SerialNumber(); }
    std::string Address() const { return m_address; }
    // The scanner's image class subkey {6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\0000, seeded by
    // Start: the friendly name, the emulator's address as CreateFileName (or the one chosen),
    // the installation's product folder and an empty Events key.
    qvtest::ImageClassDevice ImageClassKey() const { return m_scanner.ImageClassKey(); }
    // Chooses the key's CreateFileName (a usbscan link "\\.\usbscan0", ...) before Start; the
    // scan service still reaches the device through its network record.
    void SetCreateFileName(const std::string& name) { m_createFileName = name; }

    // Replaces (or adds) the document the device serves at a URI path ("/Scan/ScanCaps.xml");
    // the emulator reads the file on every GET.
    void PutDocument(const std::string& path, const std::string& text);
    const std::string& Documents() const { return m_documents; }
    EmulatorProcess& Emulator() { return *m_emulator; }
    const ScopedRoot& Root() const { return m_root; }

    // The connected TCP sockets this process holds to the emulator's port.
    size_t OpenConnections() const;
    // The searches the discovery server was asked, one a line ("id:<text>" or "address:<text>").
    std::u16string DiscoverySearches() { return m_scanner.DiscoverySearches(); }

private:
    ScopedRoot m_root;
    std::string m_address;
    int m_port = 0;
    std::string m_documents;
    std::unique_ptr<EmulatorProcess> m_emulator;
    std::string m_createFileName;
    // Ends first: the discovery script and COM before the emulator.
    qvkit::NetworkScanner m_scanner;
};

// A test whose device is started in SetUp; Profile() and Script() choose what it plays.
class ScanDeviceFixture : public ::testing::Test {
protected:
    virtual ScanProfile Profile() const { return ScanProfile::Platen; }
    virtual std::string Script() const { return ""; }
    // The image class key's CreateFileName; empty for the emulator's address.
    virtual std::string CreateFileName() const { return ""; }
    void SetUp() override;
    void TearDown() override;

    ScanDevice& Device() { return *m_device; }

    std::unique_ptr<ScanDevice> m_device;
};

}  // namespace qvtest
