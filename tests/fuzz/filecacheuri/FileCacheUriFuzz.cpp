// Fuzz target of the XML file cache's mapping of a device URI to a file: whatever the URI, a path
// it gives lies inside the cache root.
//
// The input is read as UTF-16 units. The platform root is a fresh folder of the run.
#include "devicemodel/cache/XmlFileCache.h"
#include "platform/root.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

// In the temporary folder ($TMPDIR), as the tests make theirs.
std::string g_folder;
const std::u16string kRoot = u"C:\\ProgramData\\Morvant\\Data\\Model\\XmlFileCache\\Serial";

void RemoveFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(g_folder, ignored);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_folder = (std::filesystem::temp_directory_path() / "qv-filecacheuri-fuzz-XXXXXX").string();
    if (!::mkdtemp(g_folder.data())) std::abort();
    std::atexit(RemoveFolder);
    plat::SetRootFolder(g_folder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    std::u16string uri(size / 2, u'\0');
    if (!uri.empty()) std::memcpy(uri.data(), data, uri.size() * 2);
    std::u16string path;
    if (QVDeviceModel::CXmlFileCache::EvaluateFilePath(kRoot, uri, path)) {
        if (path.compare(0, kRoot.size() + 1, kRoot + u"\\") != 0 || path.size() <= kRoot.size() + 1) std::abort();
        if (path.find(u"\\..\\") != std::u16string::npos || path.find(u"\\.\\") != std::u16string::npos) std::abort();
    }
    return 0;
}
