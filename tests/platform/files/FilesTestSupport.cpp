// Small helpers of the file tests.
#include "FilesTestSupport.h"

#include <climits>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// posix_spawn is handed this so the children run with the test's own environment.
extern char** environ;

namespace filestest {

std::string SelfPath() {
    char buffer[PATH_MAX];
    // readlink does not add a terminator and may fill the buffer. One byte is kept back, and the
    // length it returns is used instead of a terminator. A failure gives an empty string.
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, size_t(n)) : std::string();
}

int RunSelf(const std::vector<std::string>& arguments) {
    std::string self = SelfPath();
    // The arguments are copied because posix_spawn takes non-const char*. The copies must live
    // until the spawn returns.
    std::vector<std::string> texts = arguments;
    std::vector<char*> argv{self.data()};
    for (std::string& text : texts) argv.push_back(text.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    // A child killed by a signal, or a failed wait, gives -1 like a failed spawn, so only a normal
    // exit yields its code.
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

int RunOnHost(const std::string& folder, const std::string& command) {
    // The folder is passed as $1 and quoted in the script rather than spliced into it, so spaces
    // or quotes in the path cannot break the cd. The command itself is spliced in as is.
    std::string shell = "/bin/sh", name = "sh", option = "-c", script = "cd \"$1\" && " + command, where = folder;
    char* argv[] = {name.data(), option.data(), script.data(), name.data(), where.data(), nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, shell.c_str(), nullptr, nullptr, argv, environ) != 0) return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

}  // namespace filestest
