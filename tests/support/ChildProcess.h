// Runs a helper program of the tests in another process under a given platform root.
#pragma once

#include <string>
#include <vector>

namespace qvtest {

// Runs args[0] with the arguments that follow, the environment of this process and
// QV_PLATFORM_ROOT set to `root`, and waits for it. Its exit code, or -1 when it could not be
// started or did not exit normally.
int RunWithRoot(const std::vector<std::string>& args, const std::string& root);

}  // namespace qvtest
