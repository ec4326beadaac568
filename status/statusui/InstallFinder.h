// The installations of the maker's software below the program-files folder: which one's bin folder
// belongs to a printer (asked of each installation's siteprobe.dll), and which one's config.ini the
// device manager reads.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace QVStatusBL {

// siteprobe.dll's export "IsPathAMatch": (printer friendly name, 4, candidate bin folder); nonzero
// when the folder belongs to the printer.
typedef BOOL (*PFN_IS_PATH_A_MATCH)(LPCWSTR friendlyName, int kind, LPCWSTR binFolder);

// The sub-folders of `folder` that match the pattern (the folder itself when the pattern is
// empty), as full paths in the order the file system lists them; names beginning with "." and
// entries that are no folders are left out. 0x8004FFFF for an empty folder, E_FAIL when the
// search cannot start (also for a folder without a match). Reentrant.
HRESULT EnumerateSubdirectories(const std::u16string& folder, const std::u16string& pattern,
                                std::vector<std::u16string>& list);

// The maker's folder: the environment's "ProgramFiles" (at most 260 characters) + "Morvant";
// false without the variable.
bool GetMakerFolder(std::u16string& folder);

// The bin folder of the first installation, in the listing's order, whose siteprobe.dll says the
// folder belongs to the printer and which exists as a folder: S_OK with the folder, else E_FAIL.
// Each probe library is loaded for its question and freed afterwards. Reentrant.
HRESULT FindQuorvelBinDirectory(const std::u16string& friendlyName, std::u16string& folder);

// Names the product folder of the side-by-side configuration (QVUtils::CSxSConfig) after the first
// installation, in the listing's order, that holds a config.ini, so that the device manager reads
// that installation's configuration: S_OK with `product` set, E_FAIL when none holds one (the
// setting is then unchanged). Not thread-safe (the configuration is process-wide): call it during
// the session's start.
HRESULT SelectSxSProductFolder(std::u16string& product);

}  // namespace QVStatusBL
