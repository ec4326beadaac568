// File-system path helpers: joining, splitting, the program's folder, folder creation.
#include "foundation/utils/PathUtils.h"

#include "foundation/logging/LogFunction.h"
#include "foundation/utils/SxSConfig.h"
#include "foundation/utils/UtilsLog.h"
#include "foundation/winapi/KernelApi.h"

namespace QVUtils {

namespace {

QVLogging::CLogSourceFile g_sourceFile(u"PathUtils");

// The Win32 long-path prefix: GetFileAttributesW then takes the text literally, without the usual
// length limit, so the path must be absolute and use backslashes.
const std::u16string kLongPathPrefix = u"\\\\?\\";

// The drive ("X:") as the standard path split gives it: only when the split succeeds, which
// needs the folder, name and extension parts to fit their buffers.
std::u16string SplitDrive(const std::u16string& path) {
    const size_t kMaxComponent = 256;  // _MAX_DIR, _MAX_FNAME, _MAX_EXT
    // Only the drive-letter form has a drive; UNC and relative paths give an empty text.
    if (path.size() < 2 || path[1] != u':') return std::u16string();
    size_t lastSlash = path.find_last_of(u"\\/");
    // Measures the folder part between "X:" and the last separator, and the part after it. For
    // "C:\a\b.txt", lastSlash is 4, dirLength is 3 ("\a\") and nameLength is 5 ("b.txt").
    size_t dirLength = lastSlash == std::u16string::npos || lastSlash < 2 ? 0 : lastSlash + 1 - 2;
    size_t nameLength = path.size() - (lastSlash == std::u16string::npos ? 2 : lastSlash + 1);
    // The name and the extension are counted together against a single limit.
    if (dirLength >= kMaxComponent || nameLength >= kMaxComponent) return std::u16string();
    return path.substr(0, 2);
}

}  // namespace

std::u16string CPathUtils::Combine(const std::u16string& folder, const std::u16string& name,
                                   bool addTrailingBackslash) {
    std::u16string result;
    // When either part is empty, the other is taken unchanged; only the trailing backslash may
    // still be added.
    if (folder.empty()) {
        result = name;
    } else if (name.empty()) {
        result = folder;
    } else {
        result = folder;
        // At most one trailing backslash of folder and one leading backslash of name are dropped;
        // "C:\dir\" and "\file" give "C:\dir\file".
        if (result.back() == u'\\') result.pop_back();
        result += u'\\';
        result += name[0] == u'\\' ? name.substr(1) : name;
    }
    // With both parts empty and the flag set, the result is "\".
    if (addTrailingBackslash && (result.empty() || result.back() != u'\\')) result += u'\\';
    return result;
}

std::u16string CPathUtils::GetFileName(const std::u16string& path) {
    size_t at = path.rfind(u'\\');
    // The colon fallback covers drive-relative paths: "C:file" gives "file".
    if (at == std::u16string::npos) at = path.rfind(u':');
    return at == std::u16string::npos ? path : path.substr(at + 1);
}

std::u16string CPathUtils::StripFilename(const std::u16string& path) {
    QVLogging::CLogFunction log(UtilsLogModule(), &g_sourceFile, u"QVUtils::CPathUtils::StripFilename", __LINE__);
    // drive is non-empty only for "X:" paths that pass SplitDrive's length limits.
    std::u16string drive = SplitDrive(path);
    size_t p = path.rfind(u'\\');
    // Without a backslash only the drive remains: "C:file" gives "C:" and "file" gives "".
    if (p == std::u16string::npos) return drive;
    // A root keeps its backslash: "\x" gives "\" and "C:\x" gives "C:\", while "C:\a\b" gives
    // "C:\a". "C:\" maps to itself, which ends CreatePathHierarchy's walk.
    if (p == 0 || (p == 2 && !drive.empty())) return path.substr(0, p + 1);
    return path.substr(0, p);
}

std::u16string CPathUtils::ConvertForwardSlashes(const std::u16string& path) {
    // Truncates to MAX_PATH characters before converting.
    std::u16string result = path.substr(0, MAX_PATH);
    for (auto& c : result)
        if (c == u'/') c = u'\\';
    return result;
}

std::u16string CPathUtils::GetPathOfExecutable(HMODULE module) {
    QVLogging::CLogFunction log(UtilsLogModule(), &g_sourceFile, u"QVUtils::CPathUtils::GetPathOfExecutable",
                                __LINE__);
    WCHAR buffer[MAX_PATH] = {};
    DWORD length = QVWinApi::g_pKernelApi->GetModuleFileNameW(module, buffer, MAX_PATH);
    // On truncation the call returns MAX_PATH, and the text is cut to MAX_PATH - 1 characters. A
    // failure returns 0 and gives an empty text, whose folder is also empty.
    std::u16string file = length ? std::u16string(buffer, length < MAX_PATH ? length : MAX_PATH - 1) : u"";
    std::u16string result = StripFilename(file);
    log.Log(QVLogging::LOG_INFO | 7, __LINE__, u"GetPathOfExecutable: wstrResult = %s", result);
    return result;
}

std::u16string CPathUtils::GetQuorvelDataDirectory() {
    QVLogging::CLogFunction log(UtilsLogModule(), &g_sourceFile, u"QVUtils::CPathUtils::GetQuorvelDataDirectory",
                                __LINE__);
    std::u16string folder = CSxSConfig::GetDataFolder();
    // The creation result is ignored, so the folder text is returned even when the folder could
    // not be made.
    CreatePathHierarchy(folder, nullptr);
    return folder;
}

HRESULT CPathUtils::CreatePathHierarchy(const std::u16string& path, LPSECURITY_ATTRIBUTES securityAttributes) {
    QVLogging::CLogFunction log(UtilsLogModule(), &g_sourceFile, u"QVUtils::CPathUtils::CreatePathHierarchy",
                                __LINE__);
    if (path.empty()) return E_PATH_EMPTY;
    // Each level of recursion strips one component until it reaches a folder that exists.
    if (DirectoryExists(path)) return S_OK;
    std::u16string parent = StripFilename(path);
    // A path that cannot be reduced further (a share name, a missing root) ends the walk.
    if (parent == path) return E_FAIL;
    // E_PATH_EMPTY from the parent is accepted: a relative "dir" has the parent "", and is then
    // created relative to the current folder.
    HRESULT hr = CreatePathHierarchy(parent, securityAttributes);
    if (FAILED(hr) && hr != E_PATH_EMPTY) return hr;
    if (QVWinApi::g_pKernelApi->CreateDirectoryW(path.c_str(), securityAttributes)) return S_OK;
    // "Already exists" counts only when a folder stands there, not a file.
    if (::GetLastError() == ERROR_ALREADY_EXISTS && DirectoryExists(path)) return S_OK;
    return E_FAIL;
}

bool CPathUtils::DirectoryExists(const std::u16string& path) {
    QVLogging::CLogFunction log(UtilsLogModule(), &g_sourceFile, u"QVUtils::CPathUtils::DirectoryExists", __LINE__);
    DWORD attributes = QVWinApi::g_pKernelApi->GetFileAttributesW((kLongPathPrefix + path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace QVUtils
