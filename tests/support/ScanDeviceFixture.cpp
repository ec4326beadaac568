// The scan service's device for tests: emulator profile, network device record and discovery.
#include "tests/support/ScanDeviceFixture.h"

#include "tests/support/HostSockets.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

namespace qvtest {

namespace {

const char* ProfileFolder(ScanProfile profile) {
    switch (profile) {
    case ScanProfile::Feeder:
        return "feeder";
    case ScanProfile::Duplex:
        return "duplex";
    case ScanProfile::Platen:
        break;
    }
    return "platen";
}

}  // namespace

// The root member is built before this body runs, so its Path is ready here; the device's
// documents live under <root>/device.
ScanDevice::ScanDevice(ScanProfile profile) {
    m_documents = (std::filesystem::path(m_root.Path()) / "device").string();
    const std::filesystem::path profiles(QV_EMULATOR_PROFILES);
    // "common" is copied first and the profile's folder second with overwrite_existing, so a
    // profile file at the same relative path replaces the common one.
    for (const char* folder : {"common", ProfileFolder(profile)})
        std::filesystem::copy(profiles / folder, m_documents,
                              std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
    // The emulator is only made here; nothing runs until Start.
    m_emulator = std::make_unique<EmulatorProcess>(m_documents);
}

ScanDevice::~ScanDevice() = default;

bool ScanDevice::Start(std::string& error, const std::string& script) {
    // Address and port are read only once the emulator has started; on failure `error` holds the
    // emulator's reason and nothing is installed.
    if (!m_emulator->Start(script, error)) return false;
    m_address = m_emulator->Address();
    m_port = m_emulator->Port();
    // Installs with m_createFileName, so SetCreateFileName must come before this call to reach the
    // key.
    return m_scanner.Install(m_address, QV_TEST_DISCOVERY_SERVER, error, m_createFileName);
}

bool ScanDevice::StartAt(const std::string& address, std::string& error) {
    const size_t colon = address.rfind(':');
    m_port = colon == std::string::npos ? 0 : std::atoi(address.c_str() + colon + 1);
    if (m_port <= 0 || m_port > 65535) {
        error = "no port in the address " + address;
        return false;
    }
    m_address = address;
    return m_scanner.Install(m_address, QV_TEST_DISCOVERY_SERVER, error, m_createFileName);
}

void ScanDevice::PutDocument(const std::string& path, const std::string& text) {
    // `path` is appended as text, so it must begin with "/": "/Scan/ScanCaps.xml" becomes
    // <root>/device/Scan/ScanCaps.xml.
    const std::filesystem::path file = std::filesystem::path(m_documents + path);
    std::filesystem::create_directories(file.parent_path());
    // trunc replaces the whole document; a failed write is not reported.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

size_t ScanDevice::OpenConnections() const {
    const std::set<std::string> held = SocketsHeldBy(0);
    size_t count = 0;
    for (const HostTcpSocket& s : HostTcpSockets())
        if (s.state == "01" && s.RemotePort() == m_port && held.count(s.inode)) ++count;
    return count;
}

void ScanDeviceFixture::SetUp() {
    m_device = std::make_unique<ScanDevice>(Profile());
    // The name is set before Start, because Start installs the key with it.
    m_device->SetCreateFileName(CreateFileName());
    std::string error;
    // A failed start ends SetUp here with a fatal failure, so the test body is skipped.
    ASSERT_TRUE(m_device->Start(error, Script())) << error;
}

// Members end in reverse order: the scanner first, then the emulator, and the root last, whose
// destructor waits for and kills the processes left on it.
void ScanDeviceFixture::TearDown() { m_device.reset(); }

}  // namespace qvtest
