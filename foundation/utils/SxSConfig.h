// The installed product's folder, its config.ini and data folder, and the product-wide keys.
#pragma once

#include <windows.h>

#include "foundation/utils/IniFile.h"

#include <string>

namespace QVUtils {

// Process-wide static texts without a lock: meant for one configuration per process, set up
// during start-up before parallel use (not thread-safe before that).
class CSxSConfig {
public:
    // The program files folder + "Morvant" + the product name; an empty name changes nothing.
    static void SetSxSProductFolder(const std::u16string& productName);
    // When not set: the folder above the folder of the process's program file.
    static std::u16string GetSxSProductFolder();
    // The INI object of config.ini in the product folder (the path is fixed once set).
    static IIniFile* _GetIniFile();
    // [DeviceInfo] ModelName and USBID; empty when missing (read again next time).
    static std::u16string GetModelName();
    static std::u16string GetUSBID();
    // [Directories] DataFolder, else the common application data folder + "Morvant" + the last
    // component of the product folder.
    static std::u16string GetDataFolder();
    // [NetworkCommunicator] DiscoveryObj and PortMonitorDiscoveryObj.
    static std::u16string GetDiscoveryObj();
    static std::u16string GetPortMonitorDiscoveryObj();

private:
    static std::u16string ReadCached(std::u16string& cache, const WCHAR* section, const WCHAR* key);

    static std::u16string s_productFolder;
    static std::u16string s_configFile;
    static CIniFile s_iniFile;
    static std::u16string s_modelName;
    static std::u16string s_usbId;
    static std::u16string s_dataFolder;
    static std::u16string s_discoveryObj;
    static std::u16string s_portMonitorDiscoveryObj;
};

}  // namespace QVUtils
