// Runs a helper program of the tests in another process under a given platform root.
#pragma once

#include <string>
#include <vector>

namespace qvtest {

// Runs args[0] with the arguments that follow, the environment of this process and
// QV_PLATFORM_ROOT set to `root` (and the `settings`, "NAME=value" each, in place of this
// process's), and waits for it. Its exit code, or -1 when it could not be started or did not exit
// normally.
int RunWithRoot(const std::vector<std::string>& args, const std::string& root,
                const std::vector<std::string>& settings = {});

// The settings of a program started with `library` preloaded (a shim of the tests): LD_PRELOAD, and
// ASAN_OPTIONS as this process has them with verify_asan_link_order=0, as the sanitizers' runtime,
// which the library comes before, is told that is meant.
std::vector<std::string> PreloadSettings(const std::string& library);

}  // namespace qvtest
