// The scan service's device for tests: emulator profile, network device record and discovery.
#include "tests/support/ScanDeviceFixture.h"

#include "tests/devicemanager/discoveryserver/StandInControl.h"
#include "tests/devicemanager/usb/DeviceTreeFixture.h"
#include "tests/devicemanager/usb/NetworkNodesFixture.h"
#include "tests/support/ImageClassFixture.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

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

NetworkDeviceSeed Seed(const std::string& address, int port) {
    NetworkDeviceSeed seed;
    seed.serial = ScanDevice::SerialNumber();
    seed.model = ScanDevice::ModelName();
    seed.guid = "urn:uuid:5a0e3d10-scan-fixture";
    seed.ip = address;
    seed.configPort = std::to_string(port);
    seed.print = seed.fax = "";
    seed.scan = "0000";
    seed.container = "{5CA1AB1E-0000-0000-0000-000000000001}";
    return seed;
}

// The socket inodes of the TCP connections to the port in this state, from a /proc/net table.
void CollectInodes(const char* table, int port, std::set<std::string>& inodes) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the header
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
            continue;
        const size_t colon = remote.rfind(':');
        if (colon == std::string::npos || state != "01") continue;
        if (std::stoi(remote.substr(colon + 1), nullptr, 16) == port) inodes.insert(inode);
    }
}

}  // namespace

ScanDevice::ScanDevice(ScanProfile profile) {
    m_documents = (std::filesystem::path(m_root.Path()) / "device").string();
    const std::filesystem::path profiles(QV_EMULATOR_PROFILES);
    for (const char* folder : {"common", ProfileFolder(profile)})
        std::filesystem::copy(profiles / folder, m_documents,
                              std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
    m_emulator = std::make_unique<EmulatorProcess>(m_documents);
}

ScanDevice::~ScanDevice() {
    m_discovery.reset();
    m_emulator.reset();
    if (m_comInitialised) CoUninitialize();
}

bool ScanDevice::Start(std::string& error, const std::string& script) {
    if (!m_emulator->Start(script, error)) return false;
    m_address = m_emulator->Address();
    m_port = m_emulator->Port();
    return Install(error);
}

bool ScanDevice::StartAt(const std::string& address, std::string& error) {
    const size_t colon = address.rfind(':');
    m_port = colon == std::string::npos ? 0 : std::atoi(address.c_str() + colon + 1);
    if (m_port <= 0 || m_port > 65535) {
        error = "no port in the address " + address;
        return false;
    }
    m_address = address;
    return Install(error);
}

bool ScanDevice::Install(std::string& error) {
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
        error = "CoInitializeEx failed";
        return false;
    }
    m_comInitialised = true;
    WriteConfig();
    const NetworkDeviceSeed seed = Seed(Address(), m_port);
    SeedNetworkDevice(seed);
    // The scanner's image class subkey, which the scanner object opens the device by.
    const std::string classError = SeedImageClassDevice(ImageClassKey());
    if (!classError.empty()) {
        error = "the image class subkey could not be seeded: " + classError;
        return false;
    }
    RegisterDiscoveryStandIn();
    if (::testing::Test::HasFatalFailure()) {
        error = "the network device could not be installed";
        return false;
    }
    m_discovery = std::make_unique<CStandInScript>();
    if (!m_discovery->Ready()) {
        error = "the discovery server stand-in cannot be reached";
        return false;
    }
    // Every connect of the record rediscovers the device; the answer names the same device at the
    // same address, which replaces the record's.
    m_answerTexts[0] = U16(Address());
    m_answerTexts[1] = U16(seed.guid);
    m_answerTexts[2] = U16(seed.serial);
    m_answerTexts[3] = U16(seed.model);
    StandInAnswer answer;
    answer.id = m_answerTexts[1].c_str();
    answer.mac = u"00:11:22:33:44:55";
    answer.hostName = u"zq-scanner";
    answer.ipAddress = m_answerTexts[0].c_str();
    answer.manufacturer = u"ZQ";
    answer.modelName = m_answerTexts[3].c_str();
    answer.serialNumber = m_answerTexts[2].c_str();
    answer.services = 0x13;
    m_discovery->ById(answer.id, answer);
    m_discovery->ByAddress(answer.ipAddress, answer);
    return true;
}

ImageClassDevice ScanDevice::ImageClassKey() const {
    qvtest::ImageClassDevice device;
    device.index = "0000";
    device.friendlyName = ModelName() + " " + SerialNumber() + " Scan";
    device.createFileName = m_createFileName.empty() ? Address() : m_createFileName;
    device.productFolder = kProduct;
    return device;
}

std::u16string ScanDevice::FriendlyName() { return U16(ModelName() + " " + SerialNumber() + " Scan"); }

void ScanDevice::PutDocument(const std::string& path, const std::string& text) {
    const std::filesystem::path file = std::filesystem::path(m_documents + path);
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

size_t ScanDevice::OpenConnections() const {
    std::set<std::string> inodes;
    CollectInodes("/proc/net/tcp", m_port, inodes);
    CollectInodes("/proc/net/tcp6", m_port, inodes);
    size_t count = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        std::error_code linkError;
        const std::string target = std::filesystem::read_symlink(entry.path(), linkError).string();
        if (linkError || target.rfind("socket:[", 0) != 0) continue;
        if (inodes.count(target.substr(8, target.size() - 9))) ++count;
    }
    return count;
}

std::u16string ScanDevice::DiscoverySearches() { return m_discovery ? m_discovery->Searches() : std::u16string(); }

void ScanDeviceFixture::SetUp() {
    m_device = std::make_unique<ScanDevice>(Profile());
    m_device->SetCreateFileName(CreateFileName());
    std::string error;
    ASSERT_TRUE(m_device->Start(error, Script())) << error;
}

void ScanDeviceFixture::TearDown() { m_device.reset(); }

}  // namespace qvtest
