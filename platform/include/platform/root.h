// The platform root: the one folder that holds what a Windows machine would have (drive folders,
// the registry, the named kernel objects' namespace, the state of the service hosts).
#pragma once

#include <string>

namespace plat {

// The root folder in UTF-8, without a trailing slash. Taken from the environment variable
// QV_PLATFORM_ROOT; without it, "$XDG_DATA_HOME/qvplatform" or "$HOME/.local/share/qvplatform".
// The folder and those above it are made when missing at the first call, unless the root was
// given by a process that made it (SetRootFolder): a process started on a root that has been
// removed since does not bring it back, and its calls below it fail with ERROR_PATH_NOT_FOUND.
// Later calls make nothing.
std::string RootFolder();

// Points this process at another root (tests give each case a fresh one), made when missing with
// the folders above it. Also sets QV_PLATFORM_ROOT, and QV_PLATFORM_ROOT_MADE to the same folder,
// so that child processes share it and take it as made. Families that cache state under the root
// register a reset hook, which this calls.
void SetRootFolder(const std::string& folder);

// A family with cached state under the root registers a function that drops that state.
void RegisterRootResetHook(void (*hook)());

}  // namespace plat
