// A network scanner installed in the platform root, with the discovery proxy's stand-in.
#include "tools/commandkit/NetworkScanner.h"

#include "tools/commandkit/DeviceRecords.h"
#include "tools/discoveryserver/DiscoveryServerStandIn.h"

#include "platform/regseed.h"

namespace qvkit {

namespace {

// The device id is used both in the seeded records and as the discovery answer's id, so a
// rediscovery by id names the same device.
constexpr char kGuid[] = "urn:uuid:fa411030-4322-489d-9a17-36c52560fb1d";

// Each byte becomes one UTF-16 unit, which suits ASCII text.
std::u16string Wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

NetworkDeviceSeed Seed(const std::string& address) {
    NetworkDeviceSeed seed;
    seed.serial = NetworkScanner::SerialNumber();
    seed.model = NetworkScanner::ModelName();
    seed.guid = kGuid;
    seed.ip = address;
    const size_t colon = address.rfind(':');
    seed.configPort = colon == std::string::npos ? std::string() : address.substr(colon + 1);
    seed.print = seed.fax = "";
    // Matches the "0000" index of the image class subkey that ImageClassKey builds.
    seed.scan = "0000";
    seed.container = "{5CA1AB1E-0000-0000-0000-000000000001}";
    return seed;
}

}  // namespace

std::string RegisterDiscoveryStandIn(const std::string& library) {
    const plat::RegSeedError error = plat::SeedRegistryUtf8(
        "REGEDIT4\n[HKEY_CLASSES_ROOT\\CLSID\\{8844CFC2-23D0-4585-8B39-8223E02BE3F8}\\InprocServer32]\n@=\"" + library +
        "\"\n");
    return error ? error.message : std::string();
}

DiscoveryScript::DiscoveryScript() {
    // On failure m_script stays null, Ready() reports false, and every other method does nothing.
    if (FAILED(CoCreateInstance(QVDiscovery::CLSID_DiscoveryProxy, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IDiscoveryStandInScript, reinterpret_cast<void**>(&m_script))))
        m_script = nullptr;
    // The script is shared by every proxy object of the process, so clearing it here drops the
    // answers and searches left by an earlier script.
    if (m_script) m_script->Clear();
}

DiscoveryScript::~DiscoveryScript() {
    if (!m_script) return;
    m_script->Clear();
    m_script->Release();
}

void DiscoveryScript::ById(LPCWSTR id, const StandInAnswer& answer) {
    // TRUE keys the answer by device id; ByAddress passes FALSE to key it by address.
    if (m_script) m_script->SetAnswer(TRUE, id, &answer);
}

void DiscoveryScript::ByAddress(LPCWSTR address, const StandInAnswer& answer) {
    if (m_script) m_script->SetAnswer(FALSE, address, &answer);
}

std::u16string DiscoveryScript::Searches() {
    BSTR text = nullptr;
    if (m_script) m_script->GetSearches(&text);
    // The BSTR is copied with its own length and then freed, so the result does not depend on a
    // terminator.
    std::u16string result = text ? std::u16string(text, SysStringLen(text)) : std::u16string();
    SysFreeString(text);
    return result;
}

ULONG DiscoveryScript::LiveObjects() { return m_script ? m_script->LiveObjects() : 0; }

NetworkScanner::NetworkScanner() = default;

NetworkScanner::~NetworkScanner() {
    // The script is released before CoUninitialize, while COM is still initialised on this thread.
    m_discovery.reset();
    if (m_comInitialised) CoUninitialize();
}

bool NetworkScanner::Install(const std::string& address, const std::string& discoveryLibrary, std::string& error,
                             const std::string& createFileName) {
    m_address = address;
    m_createFileName = createFileName;
    // COM is initialised only once per object, so calling Install again does not initialise it a
    // second time.
    if (!m_comInitialised) {
        if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
            error = "CoInitializeEx failed";
            return false;
        }
        m_comInitialised = true;
    }
    const NetworkDeviceSeed seed = Seed(address);
    error = WriteProductConfig();
    // Each step runs only if the ones before it succeeded. A failure stops Install with a prefixed
    // reason and leaves the earlier steps' seeds in place.
    if (error.empty()) error = SeedRegistryText(NetworkNodesText(seed));
    if (error.empty()) error = WriteNetworkIni(seed.serial, NetworkIniText(seed));
    if (!error.empty()) {
        error = "the network device could not be installed: " + error;
        return false;
    }
    // The scanner's image class subkey, which the scanner object opens the device by.
    error = SeedImageClassDevice(ImageClassKey());
    if (!error.empty()) {
        error = "the image class subkey could not be seeded: " + error;
        return false;
    }
    error = RegisterDiscoveryStandIn(discoveryLibrary);
    if (!error.empty()) {
        error = "the discovery proxy's stand-in could not be registered: " + error;
        return false;
    }
    m_discovery = std::make_unique<DiscoveryScript>();
    if (!m_discovery->Ready()) {
        error = "the discovery proxy's stand-in cannot be reached (" + discoveryLibrary + ")";
        return false;
    }
    // Every connect of the record rediscovers the device; the answer names the same device at the
    // same address, which replaces the record's.
    m_answerTexts[0] = Wide(address);
    m_answerTexts[1] = Wide(seed.guid);
    m_answerTexts[2] = Wide(seed.serial);
    m_answerTexts[3] = Wide(seed.model);
    StandInAnswer answer;
    answer.id = m_answerTexts[1].c_str();
    answer.mac = u"00:11:22:33:44:55";
    answer.hostName = u"zq-scanner";
    answer.ipAddress = m_answerTexts[0].c_str();
    answer.manufacturer = u"ZQ";
    answer.modelName = m_answerTexts[3].c_str();
    answer.serialNumber = m_answerTexts[2].c_str();
    answer.services = 0x13;
    // Keyed both by id and by address, so a search of either kind finds the same device.
    m_discovery->ById(answer.id, answer);
    m_discovery->ByAddress(answer.ipAddress, answer);
    return true;
}

// The same text as ImageClassKey's friendlyName, widened.
std::u16string NetworkScanner::FriendlyName() { return Wide(ModelName() + " " + SerialNumber() + " Scan"); }

ImageClassDevice NetworkScanner::ImageClassKey() const {
    ImageClassDevice device;
    device.index = "0000";
    device.friendlyName = ModelName() + " " + SerialNumber() + " Scan";
    // An empty createFileName falls back to the address given to Install.
    device.createFileName = m_createFileName.empty() ? m_address : m_createFileName;
    device.productFolder = kProduct;
    return device;
}

// Empty when Install did not get as far as creating the script.
std::u16string NetworkScanner::DiscoverySearches() { return m_discovery ? m_discovery->Searches() : std::u16string(); }

}  // namespace qvkit
