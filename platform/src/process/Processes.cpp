// Child processes: CreateProcessW and CreateProcessAsUserW start a host program found as Windows
// finds it, with the very command line given, on the same platform root; the process handle is
// waitable and gives the exit code.
#include <windows.h>

#include "../security/TokenObject.h"
#include "../system/CommandLine.h"
#include "EnvironmentBlock.h"
#include "ProcessObject.h"
#include "ProgramSearch.h"
#include "platform/paths.h"
#include "platform/root.h"
#include "platform/text.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

const HANDLE kCurrentProcess = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));
const char* const kCurrentFolderVariable = "QV_CURRENT_FOLDER";

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

bool EndsWith(const std::string& text, const char* suffix) {
    size_t n = std::strlen(suffix);
    return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

// What a child keeps from this process's host environment whatever block it is given: the
// platform's own settings (the root above all) and the sanitizers' options.
bool CarriedOver(const std::string& name) {
    return StartsWith(name, "QV_") || EndsWith(name, "SAN_OPTIONS") || name == "LD_LIBRARY_PATH";
}

std::vector<std::string> ChildEnvironment(const void* block, bool unicode, const std::u16string& commandLine,
                                          const std::u16string& folder) {
    std::vector<std::string> env;
    auto own = [](const std::string& name) {
        return name == "QV_PLATFORM_ROOT" || name == plat::system::kCommandLineVariable ||
               name == kCurrentFolderVariable;
    };
    if (block) {
        for (auto& [name, value] : plat::process::ReadBlock(block, unicode))
            if (!CarriedOver(name)) env.push_back(name + "=" + value);
    }
    for (char** e = environ; e && *e; ++e) {
        std::string entry(*e);
        std::string name = entry.substr(0, entry.find('='));
        if (own(name)) continue;
        if (!block || CarriedOver(name)) env.push_back(entry);
    }
    env.push_back("QV_PLATFORM_ROOT=" + plat::RootFolder());
    env.push_back(std::string(plat::system::kCommandLineVariable) + "=" + plat::Utf16ToUtf8(commandLine));
    env.push_back(std::string(kCurrentFolderVariable) + "=" + plat::Utf16ToUtf8(folder));
    return env;
}

// The exit code Windows code reads for a host process status.
DWORD ExitCodeOf(int status) {
    if (WIFEXITED(status)) return static_cast<DWORD>(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) {
        int sig = WTERMSIG(status);
        if (sig == SIGSEGV || sig == SIGBUS || sig == SIGILL || sig == SIGFPE) return 0xC0000005u;
        if (sig == SIGABRT) return 3;
    }
    return 1;
}

// Waits for the child outside the platform's waits (this thread takes no part in the clock) and
// signals its object. In a process that ignores SIGCHLD the kernel takes the child's status itself:
// the wait ends at the child's end with ECHILD, and the code is 1. The platform leaves the
// process's dispositions as its program set them.
void Reap(std::shared_ptr<plat::ProcessObject> object) {
    int status = 0;
    pid_t rc;
    do rc = ::waitpid(object->pid, &status, 0);
    while (rc < 0 && errno == EINTR);
    auto lock = plat::LockWaits();
    object->ended = true;
    object->exitCode = object->terminated ? object->terminateCode : rc < 0 ? 1 : ExitCodeOf(status);
    plat::SignalChanged(*object);
}

BOOL Start(LPCWSTR applicationName, LPWSTR commandLine, DWORD flags, LPVOID environment, LPCWSTR currentDirectory,
           LPSTARTUPINFOW startupInfo, LPPROCESS_INFORMATION processInformation) {
    if (!startupInfo || !processInformation || (!applicationName && !commandLine)) return Fail(ERROR_INVALID_PARAMETER);
    if (flags & CREATE_SUSPENDED) return Fail(ERROR_CALL_NOT_IMPLEMENTED);
    std::u16string text = commandLine ? std::u16string(commandLine) : std::u16string(applicationName);
    std::string program;
    if (DWORD err = plat::process::FindProgram(applicationName, text, program); err != ERROR_SUCCESS)
        return Fail(err);
    if (::access(program.c_str(), X_OK) != 0) return Fail(ERROR_BAD_EXE_FORMAT);

    std::u16string folder = plat::CurrentFolder();
    if (currentDirectory) {
        std::string host;
        struct stat st {};
        if (plat::FullWindowsPath(currentDirectory, folder) != ERROR_SUCCESS ||
            plat::MapToHostPath(folder, host) != ERROR_SUCCESS || ::stat(host.c_str(), &st) != 0 ||
            !S_ISDIR(st.st_mode))
            return Fail(ERROR_DIRECTORY);
    }

    std::vector<std::string> args;
    for (const auto& arg : plat::system::SplitArguments(text)) args.push_back(plat::Utf16ToUtf8(arg));
    std::vector<std::string> env =
        ChildEnvironment(environment, (flags & CREATE_UNICODE_ENVIRONMENT) != 0, text, folder);
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    // The child has none of this process's descriptors (sockets, shared sections, files): handles
    // are never inherited here. It starts with no signal blocked and the default actions, SIGPIPE's
    // and SIGCHLD's too (ignored here, they would be ignored there: a child that ignores SIGCHLD
    // cannot learn how its own children ended).
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    ::posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGCHLD);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setsigdefault(&attributes, &defaults);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
    ::posix_spawnattr_destroy(&attributes);
    ::posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return Fail(rc == ENOEXEC ? ERROR_BAD_EXE_FORMAT : rc == ENOMEM ? ERROR_NOT_ENOUGH_MEMORY : ERROR_ACCESS_DENIED);

    auto object = std::make_shared<plat::ProcessObject>();
    object->pid = pid;
    std::thread(Reap, object).detach();
    processInformation->hProcess = plat::InsertHandle(object);
    // The primary thread's handle waits like the process's.
    processInformation->hThread = plat::InsertHandle(object);
    processInformation->dwProcessId = static_cast<DWORD>(pid);
    processInformation->dwThreadId = static_cast<DWORD>(pid);
    return TRUE;
}

}  // namespace

BOOL CreateProcessW(LPCWSTR lpApplicationName, LPWSTR lpCommandLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES,
                    BOOL, DWORD dwCreationFlags, LPVOID lpEnvironment, LPCWSTR lpCurrentDirectory,
                    LPSTARTUPINFOW lpStartupInfo, LPPROCESS_INFORMATION lpProcessInformation) {
    return Start(lpApplicationName, lpCommandLine, dwCreationFlags, lpEnvironment, lpCurrentDirectory, lpStartupInfo,
                 lpProcessInformation);
}

BOOL CreateProcessAsUserW(HANDLE hToken, LPCWSTR lpApplicationName, LPWSTR lpCommandLine, LPSECURITY_ATTRIBUTES,
                          LPSECURITY_ATTRIBUTES, BOOL, DWORD dwCreationFlags, LPVOID lpEnvironment,
                          LPCWSTR lpCurrentDirectory, LPSTARTUPINFOW lpStartupInfo,
                          LPPROCESS_INFORMATION lpProcessInformation) {
    auto token = plat::LookupHandleAs<plat::TokenObject>(hToken);
    if (!token) return Fail(ERROR_INVALID_HANDLE);
    if (token->type != TokenPrimary) return Fail(ERROR_BAD_TOKEN_TYPE);
    const DWORD needed = TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_ASSIGN_PRIMARY;
    if ((token->access & needed) != needed) return Fail(ERROR_ACCESS_DENIED);
    return Start(lpApplicationName, lpCommandLine, dwCreationFlags, lpEnvironment, lpCurrentDirectory, lpStartupInfo,
                 lpProcessInformation);
}

BOOL GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode) {
    if (!lpExitCode) return Fail(ERROR_NOACCESS);
    if (hProcess == kCurrentProcess) {
        *lpExitCode = STILL_ACTIVE;
        return TRUE;
    }
    auto object = plat::LookupHandleAs<plat::ProcessObject>(hProcess);
    if (!object) return Fail(ERROR_INVALID_HANDLE);
    auto lock = plat::LockWaits();
    *lpExitCode = object->ended ? object->exitCode : STILL_ACTIVE;
    return TRUE;
}

BOOL TerminateProcess(HANDLE hProcess, UINT uExitCode) {
    if (hProcess == kCurrentProcess) std::_Exit(static_cast<int>(uExitCode));
    auto object = plat::LookupHandleAs<plat::ProcessObject>(hProcess);
    if (!object) return Fail(ERROR_INVALID_HANDLE);
    auto lock = plat::LockWaits();
    if (object->ended) return Fail(ERROR_ACCESS_DENIED);
    if (!object->terminated) {
        object->terminated = true;
        object->terminateCode = uExitCode;
        ::kill(object->pid, SIGKILL);
    }
    return TRUE;
}
