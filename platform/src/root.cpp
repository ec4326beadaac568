// Finding and switching the platform root folder.
#include "platform/root.h"

#include <cstdlib>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace plat {
namespace {

// Set beside QV_PLATFORM_ROOT by the process that made the root it names (SetRootFolder), and
// inherited with it by the processes it starts: for them the root was made at its first use, and
// one that is gone when they first use it (removed while they ran, at the end of the command or
// test that made it) is not made again.
constexpr const char* kMadeVariable = "QV_PLATFORM_ROOT_MADE";

std::mutex g_lock;
std::string g_root;
std::vector<void (*)()>& Hooks() {
    static std::vector<void (*)()> hooks;
    return hooks;
}

void MakeFolders(const std::string& path) {
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') ::mkdir(path.substr(0, i).c_str(), 0700);
    }
}

std::string DefaultRoot() {
    if (const char* env = std::getenv("QV_PLATFORM_ROOT"); env && *env) return env;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) return std::string(xdg) + "/qvplatform";
    if (const char* home = std::getenv("HOME"); home && *home) return std::string(home) + "/.local/share/qvplatform";
    return "/tmp/qvplatform-" + std::to_string(::getuid());
}

}  // namespace

std::string RootFolder() {
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_root.empty()) {
        g_root = DefaultRoot();
        while (g_root.size() > 1 && g_root.back() == '/') g_root.pop_back();
        const char* made = std::getenv(kMadeVariable);
        if (!made || g_root != made) MakeFolders(g_root);
    }
    return g_root;
}

void SetRootFolder(const std::string& folder) {
    std::vector<void (*)()> hooks;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        g_root = folder;
        while (g_root.size() > 1 && g_root.back() == '/') g_root.pop_back();
        MakeFolders(g_root);
        ::setenv("QV_PLATFORM_ROOT", g_root.c_str(), 1);
        ::setenv(kMadeVariable, g_root.c_str(), 1);
        hooks = Hooks();
    }
    for (auto hook : hooks) hook();
}

void RegisterRootResetHook(void (*hook)()) {
    std::lock_guard<std::mutex> guard(g_lock);
    Hooks().push_back(hook);
}

}  // namespace plat
