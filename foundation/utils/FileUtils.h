// File and folder helpers: listing, existence, deleting trees and files, creating folders.
#pragma once

#include <windows.h>

#include <list>
#include <string>

namespace QVUtils {

// Static routines without state: reentrant.
class CFileUtils {
public:
    // Appends the full path of every file (never a folder) in the folder matching the pattern
    // (all entries when the pattern is empty).
    static void GetFilesInFolder(const std::u16string& folder, const std::u16string& pattern,
                                 std::list<std::u16string>& files);
    static bool FileExists(const std::u16string& path);
    // Deletes everything inside the folder (read-only files too), and the folder itself on
    // request. A symbolic link inside is removed itself; what it points to is left alone, also
    // when a sub-folder is swapped for a link while the walk runs.
    static bool DeleteFolder(const std::u16string& folder, bool removeFolder);
    // Creates the folder (long-path form); true also when a folder is already there, false when
    // a file stands at that path.
    static bool CreateDirectoryW(const std::u16string& path);
    // Deletes the file, clearing its read-only attribute first.
    static bool DeleteFileW(const std::u16string& path);
};

}  // namespace QVUtils
