// Windows paths and the host folders behind them: "C:\..." lives under the platform root.
//
// The layout under the root:
//   <root>/drives/c/...   drive C: ("C:\Windows" is <root>/drives/c/Windows); drive C: always
//                         exists (created on demand), another letter exists when its folder does.
//   <root>/locks/         the gate file of the share-mode table (see win/fileapi.h).
//
// Rules of the mapping:
//   - "\" and "/" both separate; runs of separators count as one.
//   - "\\?\C:\..." is taken literally: no "." / ".." resolution, no trimming, no length limit;
//     "." and ".." components in it are refused (ERROR_INVALID_NAME).
//   - Other paths are made full first: relative ones against the current folder, "\x" against the
//     current folder's drive, "D:x" against the current folder when that is on D: (else "D:\x");
//     "." and ".." resolve lexically and never climb above the drive root; trailing dots and
//     blanks of components are dropped, as Windows does.
//   - A host absolute path ("/tmp/x": one "/" not followed by another separator) passes through
//     unchanged, so tests and tools can name real files; it is still resolved ignoring case, "\"
//     separates in it too ("/a\b" is "/a/b"), and "\\?\/tmp/x" is the same host path.
//   - "\\server\share\..." (UNC) fails with ERROR_BAD_NETPATH: there is no network here.
//     "\\.\name" (device paths) fail with ERROR_FILE_NOT_FOUND for now.
//   - Characters Windows refuses in names (< > : " | ? * and control characters) give
//     ERROR_INVALID_NAME; a drive path of MAX_PATH characters or more without "\\?\" gives
//     ERROR_PATH_NOT_FOUND, as on Windows without long-path support.
//   - Names resolve ignoring letter case: an existing entry whose name differs only in case is
//     used; components that do not exist yet keep the letters as given. A name not present as
//     given is looked for by listing its folder. Resolutions are kept, so that a path opened again
//     does not list its folders again, and stay right whichever process changes the folders: a
//     whole path while none of the folders it went through has changed (the kernel watches them
//     and reports every change before the call that made it returns), else, where no watch can
//     be had, the answer of each listing while its folder stays as it was (its identity,
//     modification and change times, checked with one stat at each use).
//
// The current folder is process-wide and starts as "C:\" (the root's drive C:, not the host's
// working folder, so that relative names of one test stay inside its own root); a change of the
// platform root resets it to "C:\".
//
// All functions are thread-safe.
#pragma once

#include "win/types.h"

#include <cstdint>

#include <string>
#include <string_view>

#ifndef ERROR_BAD_NETPATH
#define ERROR_BAD_NETPATH 53u
#endif

namespace plat {

enum class PathKind {
    Drive,   // "C:\dir\name"
    Host,    // "/host/path"
    Unc,     // "\\server\share\..."
    Device,  // "\\.\name"
};

// What kind of path a text names, after the "\\?\" prefix (relative paths are Drive or Host,
// following the current folder).
PathKind ClassifyPath(std::u16string_view path);

// The full Windows form of a path (lexical, the disk is not consulted): "C:\dir\name" (letters
// keep the case given), "/host/path" for host paths, the "\\?\" prefix kept when given.
// ERROR_SUCCESS or ERROR_INVALID_NAME / ERROR_PATH_NOT_FOUND / ERROR_BAD_NETPATH.
DWORD FullWindowsPath(std::u16string_view path, std::u16string& full);

// The host path (UTF-8) a Windows path names, with existing components resolved ignoring case.
// ERROR_SUCCESS, or the Windows error of a path that cannot name anything here.
DWORD MapToHostPath(std::u16string_view path, std::string& host);

// For tests of the kept resolutions: the folder listings made by MapToHostPath so far in this
// process, and whether whole paths are kept (on by default; off, each listing's answer still is).
uint64_t FolderListingCount();
void KeepWholePaths(bool on);

// The Windows form of a host path: "<root>/drives/c/x/y" -> "C:\x\y"; any other host path comes
// back unchanged (in UTF-16).
std::u16string HostToWindowsPath(std::string_view host);

// The host folder of a drive ('C' or 'c' -> "<root>/drives/c"); drive C: is created on demand.
std::string DriveFolder(char16_t letter);

// The process's current folder, in Windows form, without a trailing separator except for a root
// ("C:\").
std::u16string CurrentFolder();
// Changes the current folder; the folder must exist (ERROR_FILE_NOT_FOUND / ERROR_PATH_NOT_FOUND
// / ERROR_DIRECTORY otherwise).
DWORD SetCurrentFolder(std::u16string_view path);

// The folder of the process's program file, in Windows form (a host path, as programs live
// outside the root).
std::u16string ProgramFolder();

// The user name of the profile folders ("C:\Users\<name>"): the host user's name.
std::u16string ProfileUserName();

// Creates a host folder and all missing parents (mode 0777 less the umask). True when the folder
// exists afterwards. Under the root it makes only what lies below the root: never the root itself
// once it is gone.
bool MakeHostFolders(const std::string& host);

}  // namespace plat
