// File-system path helpers: joining, splitting, the program's folder, folder creation.
#pragma once

#include <windows.h>

#include <string>

namespace QVUtils {

// Static routines without state: reentrant.
class CPathUtils {
public:
    // folder + "\" + name with exactly one backslash between them; a trailing "\" on request.
    static std::u16string Combine(const std::u16string& folder, const std::u16string& name,
                                  bool addTrailingBackslash = false);
    // The text after the last "\", else after the last ":", else the whole path.
    static std::u16string GetFileName(const std::u16string& path);
    // The folder part of a path; a root ("C:\", "\") stays a root.
    static std::u16string StripFilename(const std::u16string& path);
    // Every "/" turned into "\"; at most MAX_PATH characters.
    static std::u16string ConvertForwardSlashes(const std::u16string& path);
    // The folder of the module's file (null: the process's program); empty when unknown.
    static std::u16string GetPathOfExecutable(HMODULE module);
    // The product's data folder, created with its missing parents.
    static std::u16string GetQuorvelDataDirectory();
    // Creates the folder and every missing parent. 0 on success (also when it exists),
    // 0x8004FFFF for an empty path, E_FAIL when a folder cannot be created.
    static HRESULT CreatePathHierarchy(const std::u16string& path, LPSECURITY_ATTRIBUTES securityAttributes);
    static bool DirectoryExists(const std::u16string& path);
};

// The result of CreatePathHierarchy for an empty path.
constexpr HRESULT E_PATH_EMPTY = static_cast<HRESULT>(0x8004FFFFu);

}  // namespace QVUtils
