// The installation finder: the printer's bin folder, asked of each installation's siteprobe.dll,
// and the installation whose config.ini the device manager reads.
#include "status/statusui/InstallFinder.h"

#include "status/LoadLibraryNoUIError.h"
#include "status/statusui/StatusLog.h"

#include "foundation/utils/PathUtils.h"
#include "foundation/utils/SxSConfig.h"

namespace QVStatusBL {

namespace {

QVLogging::CLogSourceFile g_sourceFile(u"InstallFinder");

// Buffer size in characters for the ProgramFiles value, terminator included.
constexpr DWORD kEnvironmentChars = 260;

// Asks the candidate's probe library whether the bin folder belongs to the printer.
bool ProbeSaysYes(const std::u16string& friendlyName, const std::u16string& candidate) {
    const std::u16string probe = QVUtils::CPathUtils::Combine(candidate, u"siteprobe.dll");
    HMODULE module = nullptr;
    // A candidate whose probe library cannot be loaded counts as no match.
    if (FAILED(QVStatusUtil::LoadLibraryNoUIError(probe, &module))) return false;
    bool yes = false;
    if (auto match = reinterpret_cast<PFN_IS_PATH_A_MATCH>(GetProcAddress(module, "IsPathAMatch"))) {
        yes = match(friendlyName.c_str(), 4, candidate.c_str()) != FALSE;
    }
    // The probe is freed right after its one call, so no probe stays loaded between candidates or
    // after a match.
    FreeLibrary(module);
    return yes;
}

// Only existing paths that are not folders count; a missing path yields INVALID_FILE_ATTRIBUTES
// and false.
bool IsFile(const std::u16string& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

HRESULT EnumerateSubdirectories(const std::u16string& folder, const std::u16string& pattern,
                                std::vector<std::u16string>& list) {
    QVLogging::CLogFunction log(StatusLogModule(), &g_sourceFile, u"EnumerateSubdirectories", __LINE__);
    if (folder.empty()) return log.m_hr = QVUtils::E_PATH_EMPTY;
    const std::u16string search = pattern.empty() ? folder : QVUtils::CPathUtils::Combine(folder, pattern);
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW(search.c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return log.m_hr = E_FAIL;
    do {
        // Skipping every name that starts with "." drops the "." and ".." entries and also any
        // other dot-named folder; results are appended, so entries already in `list` stay.
        if (entry.cFileName[0] == u'.' || !(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
        list.push_back(QVUtils::CPathUtils::Combine(folder, entry.cFileName));
    } while (FindNextFileW(find, &entry));
    FindClose(find);
    return log.m_hr = S_OK;
}

bool GetMakerFolder(std::u16string& folder) {
    WCHAR programFiles[kEnvironmentChars] = {};
    const DWORD length = GetEnvironmentVariableW(u"ProgramFiles", programFiles, kEnvironmentChars);
    // When the buffer is too small, GetEnvironmentVariableW returns the size it needs, terminator
    // included, so 260 or more means the value did not fit: a 259-character value returns 259 and
    // passes, a 300-character one returns 301 and fails.
    if (length == 0 || length >= kEnvironmentChars) return false;
    folder = QVUtils::CPathUtils::Combine(programFiles, u"Morvant");
    return true;
}

HRESULT FindQuorvelBinDirectory(const std::u16string& friendlyName, std::u16string& folder) {
    QVLogging::CLogFunction log(StatusLogModule(), &g_sourceFile, u"FindQuorvelBinDirectory", __LINE__);
    std::u16string base;
    if (!GetMakerFolder(base)) return log.m_hr = E_FAIL;
    std::vector<std::u16string> installations;
    // A maker folder that cannot be searched, or that has no installations at all, counts as
    // failure.
    if (FAILED(EnumerateSubdirectories(base, u"*", installations)) || installations.empty()) return log.m_hr = E_FAIL;
    for (const std::u16string& installation : installations) {
        const std::u16string candidate = QVUtils::CPathUtils::Combine(installation, u"bin");
        // The first installation in listing order that passes both checks wins; later ones are not
        // probed.
        if (ProbeSaysYes(friendlyName, candidate) && QVUtils::CPathUtils::DirectoryExists(candidate)) {
            folder = candidate;
            return log.m_hr = S_OK;
        }
    }
    return log.m_hr = E_FAIL;
}

HRESULT SelectSxSProductFolder(std::u16string& product) {
    QVLogging::CLogFunction log(StatusLogModule(), &g_sourceFile, u"SelectSxSProductFolder", __LINE__);
    std::u16string base;
    std::vector<std::u16string> installations;
    if (!GetMakerFolder(base) || FAILED(EnumerateSubdirectories(base, u"*", installations))) return log.m_hr = E_FAIL;
    for (const std::u16string& installation : installations) {
        // A folder named config.ini does not count; only a file does.
        if (!IsFile(QVUtils::CPathUtils::Combine(installation, u"config.ini"))) continue;
        // The product name is the installation folder's own last path component, so a folder
        // ending in "\Product2" sets the side-by-side configuration to "Product2".
        product = QVUtils::CPathUtils::GetFileName(installation);
        QVUtils::CSxSConfig::SetSxSProductFolder(product);
        return log.m_hr = S_OK;
    }
    return log.m_hr = E_FAIL;
}

}  // namespace QVStatusBL
