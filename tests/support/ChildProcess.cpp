#include "tests/support/ChildProcess.h"

#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace qvtest {

int RunWithRoot(const std::vector<std::string>& args, const std::string& root) {
    if (args.empty()) return -1;
    std::vector<std::string> env = {"QV_PLATFORM_ROOT=" + root};
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("QV_PLATFORM_ROOT=", 0) != 0) env.emplace_back(*e);
    std::vector<char*> argv, envp;
    std::vector<std::string> argsCopy = args;
    for (auto& a : argsCopy) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace qvtest
