// File and folder helpers: listing, existence, deleting trees and files, creating folders.
#include "foundation/utils/FileUtils.h"

#include "foundation/logging/LogFunction.h"
#include "foundation/utils/PathUtils.h"
#include "foundation/utils/StringUtils.h"
#include "foundation/utils/UtilsLog.h"
#include "foundation/winapi/KernelApi.h"
#include "platform/treedelete.h"

#include <memory>
#include <new>

namespace QVUtils {

namespace {

QVLogging::CLogSourceFile g_sourceFile(u"FileUtils");

// The Windows long-path prefix, which lets the wide file functions take paths longer than
// MAX_PATH.
const std::u16string kLongPathPrefix = u"\\\\?\\";
const DWORD kFullPathChars = 32000;
// RemoveDirectoryW is tried up to 4 times, 500 ms apart, so DeleteFolder waits at most 1.5 s
// before giving up.
const DWORD kRemoveAttempts = 4;
const DWORD kRemoveRetryMs = 500;
// Only access denied is retried, twice; the sleep comes before the last-attempt check, so a double
// failure waits 500 ms in all.
const DWORD kCreateAttempts = 2;
const DWORD kCreateRetryMs = 250;

}  // namespace

void CFileUtils::GetFilesInFolder(const std::u16string& folder, const std::u16string& pattern,
                                  std::list<std::u16string>& files) {
    // An empty folder adds nothing; entries are only ever appended to files, which is never
    // cleared.
    if (folder.empty()) return;
    // Without a pattern the folder path itself is the search; each found name is joined to folder
    // by CPathUtils::Combine.
    std::u16string search = pattern.empty() ? folder : CPathUtils::Combine(folder, pattern);
    WIN32_FIND_DATAW data{};
    HANDLE find = QVWinApi::g_pKernelApi->FindFirstFileW(search.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
        // Folders, including "." and "..", are skipped, so only files are listed.
        if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            files.push_back(CPathUtils::Combine(folder, data.cFileName));
    } while (QVWinApi::g_pKernelApi->FindNextFileW(find, &data));
    QVWinApi::g_pKernelApi->FindClose(find);
}

bool CFileUtils::FileExists(const std::u16string& path) {
    // A path of more than two characters that starts with two backslashes is used as given; any
    // other gets the long-path prefix, so "c:\a.txt" becomes "\\?\c:\a.txt".
    std::u16string text = path.size() > 2 && CStringUtils::StartsWith(path, u"\\\\") ? path : kLongPathPrefix + path;
    // The 32000-character buffer is taken from the heap; if that allocation fails, the file is
    // reported as not existing.
    std::unique_ptr<WCHAR[]> full(new (std::nothrow) WCHAR[kFullPathChars]);
    if (!full) return false;
    DWORD length = ::GetFullPathNameW(text.c_str(), kFullPathChars, full.get(), nullptr);
    // When GetFullPathNameW returns 0 or needs more room than the buffer, the text before
    // resolution is used.
    std::u16string target = length > 0 && length < kFullPathChars ? std::u16string(full.get(), length) : text;
    DWORD attributes = QVWinApi::g_pKernelApi->GetFileAttributesW(target.c_str());
    // Only an existing non-folder counts, so a folder at the path gives false.
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The contents are deleted by the platform relative to opened folders, never following a link, so
// a sub-folder swapped for a link while the walk runs cannot lead it outside the tree (a walk by
// path, listing a folder and then recursing by name, would follow such a link).
bool CFileUtils::DeleteFolder(const std::u16string& folder, bool removeFolder) {
    if (folder.empty()) return false;
    std::u16string failed;
    DWORD error = plat::files::DeleteFolderContents(folder, removeFolder, &failed);
    // The platform's error becomes the thread's last error; in this case the folder itself is not
    // removed.
    if (error != ERROR_SUCCESS) {
        ::SetLastError(error);
        return false;
    }
    if (removeFolder) {
        for (DWORD attempt = 1;; ++attempt) {
            if (::RemoveDirectoryW(folder.c_str())) break;
            if (attempt == kRemoveAttempts) return false;
            QVWinApi::g_pKernelApi->Sleep(kRemoveRetryMs);
        }
    }
    return true;
}

bool CFileUtils::CreateDirectoryW(const std::u16string& path) {
    QVLogging::CLogFunction log(UtilsLogModule(), &g_sourceFile, u"QVUtils::CFileUtils::CreateDirectoryW", __LINE__);
    std::u16string longPath = kLongPathPrefix + path;
    for (DWORD attempt = 1;; ++attempt) {
        if (QVWinApi::g_pKernelApi->CreateDirectoryW(longPath.c_str(), nullptr)) return true;
        DWORD error = ::GetLastError();
        if (error == ERROR_ALREADY_EXISTS) {
            // Only a folder at that path counts; a file standing there is a failure.
            if (!CPathUtils::DirectoryExists(path)) {
                log.Log(QVLogging::LOG_ERROR, __LINE__, u"::CreateDirectory(%s, len=%d), error=%d", longPath,
                        static_cast<int>(longPath.size()), static_cast<int>(error));
                ::SetLastError(error);
                return false;
            }
            ::SetLastError(0);
            // Last error was set to 0 just before, so a caller that checks it after a true result
            // does not see ERROR_ALREADY_EXISTS.
            return true;
        }
        // Any error other than ERROR_ACCESS_DENIED fails at once, after one log line.
        if (error != ERROR_ACCESS_DENIED) {
            log.Log(QVLogging::LOG_ERROR, __LINE__, u"::CreateDirectory(%s, len=%d), error=%d", longPath,
                    static_cast<int>(longPath.size()), static_cast<int>(error));
            return false;
        }
        log.Log(QVLogging::LOG_ERROR, __LINE__, u"::CreateDirectory(%s, len=%d), error=%d. Sleeping ...", longPath,
                static_cast<int>(longPath.size()), static_cast<int>(error));
        QVWinApi::g_pKernelApi->Sleep(kCreateRetryMs);
        if (attempt == kCreateAttempts) return false;
    }
}

bool CFileUtils::DeleteFileW(const std::u16string& path) {
    QVLogging::CLogFunction log(UtilsLogModule(), &g_sourceFile, u"QVUtils::CFileUtils::DeleteFileW", __LINE__);
    DWORD attributes = QVWinApi::g_pKernelApi->GetFileAttributesW(path.c_str());
    // A missing path, or one whose attributes cannot be read, fails without a log line; the last
    // error stays as GetFileAttributesW set it.
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    // The read-only attribute is removed before DeleteFileW, which would not delete the file while
    // it is set.
    if (attributes & FILE_ATTRIBUTE_READONLY) {
        DWORD cleared = attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
        // Clearing the only attribute leaves 0, so FILE_ATTRIBUTE_NORMAL is set instead; for
        // example 0x1 becomes 0x80, while 0x21 becomes 0x20.
        if (cleared == 0) cleared = FILE_ATTRIBUTE_NORMAL;
        if (!QVWinApi::g_pKernelApi->SetFileAttributesW(path.c_str(), cleared)) {
            log.Log(QVLogging::LOG_ERROR, __LINE__, u"::SetFileAttributes(%s, 0x%X), error=%d", path, cleared,
                    static_cast<int>(::GetLastError()));
            return false;
        }
    }
    // If this delete fails, the read-only attribute has already been cleared and stays cleared.
    if (!QVWinApi::g_pKernelApi->DeleteFileW(path.c_str())) {
        log.Log(QVLogging::LOG_ERROR, __LINE__, u"::DeleteFile(%s), error=%d", path,
                static_cast<int>(::GetLastError()));
        return false;
    }
    return true;
}

}  // namespace QVUtils
