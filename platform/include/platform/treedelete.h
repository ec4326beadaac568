// Deleting a folder's contents relative to opened folders, so that no swap of a sub-folder for a
// link during the walk can lead the delete outside the tree.
#pragma once

#include "win/types.h"

#include <functional>
#include <string>
#include <string_view>

namespace plat::files {

// Empties `folder` (a Windows path; a link naming the folder itself is followed, as a search of
// "folder\*" would). Every step below it is relative to an opened folder and follows no link: a
// link, whatever it points to, is removed itself; a file is removed whatever its read-only
// attribute, unless another open denies deleting it (ERROR_SHARING_VIOLATION); a sub-folder is
// emptied the same way and, with `removeFolders`, removed (up to 4 attempts 500 ms apart; a
// folder whose stored read-only attribute is set is refused with ERROR_ACCESS_DENIED). The folder
// itself stays. Returns ERROR_SUCCESS or the first error, with the Windows path of the entry that
// failed in `failed` (when not null); the walk stops at the first error. Reentrant.
DWORD DeleteFolderContents(std::u16string_view folder, bool removeFolders, std::u16string* failed);

// For tests: called with the Windows path of each folder after its listing has been read and
// before any of its entries is touched (null: none). Process-wide; set it while no delete runs.
using FolderListedHook = std::function<void(const std::u16string& folder)>;
void SetFolderListedHook(FolderListedHook hook);

}  // namespace plat::files
