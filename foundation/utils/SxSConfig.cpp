// The installed product's folder, its config.ini and data folder, and the product-wide keys.
#include "foundation/utils/SxSConfig.h"

#include "foundation/logging/LogFunction.h"
#include "foundation/logging/LogModule.h"
#include "foundation/utils/PathUtils.h"
#include "foundation/utils/UtilsLog.h"
#include "foundation/winapi/ShellApi.h"

namespace QVUtils {

namespace {

const WCHAR kMakerFolder[] = u"Morvant";
const WCHAR kConfigFileName[] = u"config.ini";

std::u16string KnownFolder(int csidl) {
    WCHAR path[MAX_PATH] = {};
    // Any result other than S_OK yields an empty text, which every caller treats as unknown.
    if (QVWinApi::g_pShellApi->SHGetFolderPathW(nullptr, csidl, nullptr, 0, path) != S_OK) return std::u16string();
    return std::u16string(path);
}

}  // namespace

std::u16string CSxSConfig::s_productFolder;
std::u16string CSxSConfig::s_configFile;
CIniFile CSxSConfig::s_iniFile;
std::u16string CSxSConfig::s_modelName;
std::u16string CSxSConfig::s_usbId;
std::u16string CSxSConfig::s_dataFolder;
std::u16string CSxSConfig::s_discoveryObj;
std::u16string CSxSConfig::s_portMonitorDiscoveryObj;

// An empty name or an unknown program files folder keeps the previous product folder.
void CSxSConfig::SetSxSProductFolder(const std::u16string& productName) {
    if (productName.empty()) return;
    std::u16string programFiles = KnownFolder(CSIDL_PROGRAM_FILES);
    if (programFiles.empty()) return;
    s_productFolder = CPathUtils::Combine(CPathUtils::Combine(programFiles, kMakerFolder), productName);
    UtilsLogModule()->Log(nullptr, QVLogging::LOG_INFO, u"CSxSConfig::SetSxSProductFolder, programfiles folder is %s",
            s_productFolder);
}

std::u16string CSxSConfig::GetSxSProductFolder() {
    // The executable's folder is used only while no folder is set; a later SetSxSProductFolder
    // still replaces it.
    if (s_productFolder.empty()) {
        std::u16string folder = CPathUtils::StripFilename(CPathUtils::GetPathOfExecutable(nullptr));
        if (!folder.empty()) s_productFolder = folder;
    }
    return s_productFolder;
}

IIniFile* CSxSConfig::_GetIniFile() {
    // The config path is built once from the product folder and never follows later changes of
    // that folder.
    if (s_configFile.empty()) {
        std::u16string folder = GetSxSProductFolder();
        if (!folder.empty()) s_configFile = CPathUtils::Combine(folder, kConfigFileName);
    }
    // The path is set on every call, even when it is empty; a failure is logged but the object is
    // still returned.
    if (!s_iniFile.SetFileName(s_configFile)) {
        UtilsLogModule()->Log(nullptr, QVLogging::LOG_ERROR, u"CSxSConfig failed to set ini file path to %s", s_configFile);
    }
    return &s_iniFile;
}

std::u16string CSxSConfig::ReadCached(std::u16string& cache, const WCHAR* section, const WCHAR* key) {
    // An empty cache means "not read", so a missing or empty key is looked up again on each call.
    if (cache.empty()) {
        std::u16string value;
        if (_GetIniFile()->GetString(std::u16string(section), std::u16string(key), value)) cache = value;
    }
    return cache;
}

std::u16string CSxSConfig::GetModelName() { return ReadCached(s_modelName, u"DeviceInfo", u"ModelName"); }

std::u16string CSxSConfig::GetUSBID() { return ReadCached(s_usbId, u"DeviceInfo", u"USBID"); }

std::u16string CSxSConfig::GetDiscoveryObj() {
    return ReadCached(s_discoveryObj, u"NetworkCommunicator", u"DiscoveryObj");
}

std::u16string CSxSConfig::GetPortMonitorDiscoveryObj() {
    return ReadCached(s_portMonitorDiscoveryObj, u"NetworkCommunicator", u"PortMonitorDiscoveryObj");
}

std::u16string CSxSConfig::GetDataFolder() {
    // The config value, when present, takes precedence over the derived folder.
    if (!s_dataFolder.empty()) return s_dataFolder;
    std::u16string value;
    if (_GetIniFile()->GetString(std::u16string(u"Directories"), std::u16string(u"DataFolder"), value)) {
        s_dataFolder = value;
        return s_dataFolder;
    }
    std::u16string commonData = KnownFolder(CSIDL_COMMON_APPDATA);
    // Without the common folder the result stays empty and uncached, so the next call tries again.
    if (commonData.empty()) return s_dataFolder;
    s_dataFolder = CPathUtils::Combine(CPathUtils::Combine(commonData, kMakerFolder),
                                       CPathUtils::GetFileName(GetSxSProductFolder()));
    UtilsLogModule()->Log(nullptr, QVLogging::LOG_INFO, u"CSxSConfig::SetSxSProductFolder, data folder is %s", s_dataFolder);
    return s_dataFolder;
}

}  // namespace QVUtils
