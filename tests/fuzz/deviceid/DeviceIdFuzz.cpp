// Fuzz target of the device-id checks: IsThisMydevice against a configured hardware id, and the
// connection text of CQVDeviceID.
//
// The input is read as UTF-16 units; a 0xFFFF unit splits the device id from the connection text.
// The platform root is a fresh folder of the run, with a config.ini naming the hardware id.
#include "foundation/utils/DeviceIdUtils.h"
#include "foundation/utils/PathUtils.h"
#include "foundation/utils/PrintUtils.h"
#include "foundation/utils/SxSConfig.h"
#include "platform/root.h"

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

const std::u16string kHardwareId = u"QV4400";
// In the temporary folder ($TMPDIR), as the tests make theirs.
std::string g_folder;

void RemoveFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(g_folder, ignored);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_folder = (std::filesystem::temp_directory_path() / "qv-deviceid-fuzz-XXXXXX").string();
    if (!mkdtemp(g_folder.data())) std::abort();
    std::atexit(RemoveFolder);
    plat::SetRootFolder(g_folder);
    QVUtils::CSxSConfig::SetSxSProductFolder(u"ImageLink");
    const std::u16string product = QVUtils::CSxSConfig::GetSxSProductFolder();
    if (QVUtils::CPathUtils::CreatePathHierarchy(product, nullptr) != S_OK) std::abort();
    if (!WritePrivateProfileStringW(u"DeviceInfo", u"HardwareID", kHardwareId.c_str(),
                                    (product + u"\\config.ini").c_str())) {
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    std::u16string units(size / 2, u'\0');
    std::memcpy(units.data(), data, units.size() * 2);
    size_t split = units.find(u'\xFFFF');
    std::u16string deviceId = units.substr(0, split);
    std::u16string connection = split == std::u16string::npos ? std::u16string() : units.substr(split + 1);

    bool mine = QVUtils::CPrintUtils::IsThisMydevice(deviceId);
    size_t slash = deviceId.rfind(u'\\');
    std::u16string tail = slash == std::u16string::npos ? deviceId : deviceId.substr(slash + 1);
    if (mine != (tail == kHardwareId)) std::abort();

    QVUtils::CQVDeviceID id(deviceId, connection);
    DWORD type = id.GetConnectionType();
    if (type != 1 && type != 2 && type != 4 && type != 7) std::abort();
    return 0;
}
