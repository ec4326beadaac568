/*
 * Runs a program as a child process and returns its exit code, or -1 if it could not be started,
 * waited on, or did not exit normally. The child's environment is the given settings, then
 * QV_PLATFORM_ROOT, then this process's variables that none of those override. PreloadSettings
 * builds the LD_PRELOAD and ASAN_OPTIONS settings that load a library into the child.
 */
#include "tests/support/ChildProcess.h"

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>

extern char** environ;

namespace qvtest {

int RunWithRoot(const std::vector<std::string>& args, const std::string& root,
                const std::vector<std::string>& settings) {
    if (args.empty()) return -1;
    std::vector<std::string> env = settings;
    env.push_back("QV_PLATFORM_ROOT=" + root);
    // set marks the end of the overrides, so the variables inherited after it are never matched
    // against each other.
    const size_t set = env.size();
    // a variable of this process's environment whose "NAME=" a setting starts with is left out
    auto given = [&env, set](const std::string& variable) {
        return std::any_of(env.begin(), env.begin() + set, [&variable](const std::string& setting) {
            // The setting "LD_PRELOAD=x" drops an inherited "LD_PRELOAD=y". A setting without '='
            // makes find return npos, npos + 1 wraps to 0, and the empty prefix then drops every
            // inherited variable.
            return variable.rfind(setting.substr(0, setting.find('=') + 1), 0) == 0;
        });
    };
    for (char** e = environ; *e; ++e)
        if (!given(*e)) env.emplace_back(*e);
    std::vector<char*> argv, envp;
    // argv needs non-const char*, so the arguments are copied.
    std::vector<std::string> argsCopy = args;
    for (auto& a : argsCopy) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn takes argv[0] as the path and does no PATH search.
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> PreloadSettings(const std::string& library) {
    const char* asan = std::getenv("ASAN_OPTIONS");
    return {"LD_PRELOAD=" + library,
            std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0"};
}

}  // namespace qvtest
