// Whole-path resolutions kept while no folder they went through changes, watched by the kernel
// (inotify).
#include "PathWatch.h"

#include "platform/root.h"

#include <cerrno>
#include <map>
#include <mutex>
#include <pthread.h>
#include <sys/inotify.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace plat::files {
namespace {

// What changes a folder's names: entries made, removed or renamed in it, and the folder itself
// removed or moved.
constexpr uint32_t kEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;
// Only a folder itself is watched, never through a link: the kernel would watch the link's target,
// whose own path (and every folder on it) can change with no change seen at any path watched here.
// A link to a folder fails the watch (ENOTDIR), and a resolution that goes through one is not kept.
constexpr uint32_t kWatchOptions = IN_ONLYDIR | IN_DONT_FOLLOW;
constexpr size_t kMaxWatches = 512;   // past it every watch goes and watching starts again
constexpr size_t kMaxEntries = 4096;  // past it the kept resolutions go

struct State {
    std::mutex lock;
    bool enabled = true;
    bool unavailable = false;  // the system gave no watch instance: nothing is kept
    int fd = -1;
    uint64_t changes = 1;  // raised by every change seen and every reset; the tokens are its values
    // The kernel watches a folder, not its path: a path is listed here only while the folder
    // watched under it is the one at that path (see Drain).
    std::unordered_map<int, std::vector<std::string>> watches;  // watch descriptor -> its paths
    std::map<std::string, int> watched;                         // path -> watch descriptor
    std::unordered_map<std::string, std::string> entries;  // key -> host path
};

State* g_state = nullptr;

// With the lock held from here on.

void Drop(State& s) {
    s.entries.clear();
    ++s.changes;
}

void CloseWatches(State& s) {
    if (s.fd >= 0) ::close(s.fd);
    s.fd = -1;
    s.watches.clear();
    s.watched.clear();
    Drop(s);
}

// Takes the path off the list, and off the kernel's watches when its folder has no other.
void Forget(State& s, const std::string& folder) {
    auto at = s.watched.find(folder);
    if (at == s.watched.end()) return;
    const int wd = at->second;
    s.watched.erase(at);
    auto it = s.watches.find(wd);
    if (it == s.watches.end()) return;
    std::erase(it->second, folder);
    if (it->second.empty()) {
        ::inotify_rm_watch(s.fd, wd);
        s.watches.erase(it);
    }
}

// The path and every path below it no longer name the folders watched under them: the folder there
// was removed, moved away or replaced, and the folders below went with it. Whatever is there now is
// watched afresh by the next resolution that consults it.
void ForgetFrom(State& s, const std::string& folder) {
    std::vector<std::string> gone{folder};
    const std::string below = folder + '/';
    for (auto at = s.watched.lower_bound(below); at != s.watched.end() && at->first.starts_with(below); ++at)
        gone.push_back(at->first);
    for (const std::string& path : gone) Forget(s, path);
}

// The folder of `wd` was removed or moved (`ended`: its watch is gone already).
void Unwatch(State& s, int wd, bool ended) {
    auto it = s.watches.find(wd);
    if (it == s.watches.end()) return;
    const std::vector<std::string> folders = std::move(it->second);
    s.watches.erase(it);
    if (!ended) ::inotify_rm_watch(s.fd, wd);
    for (const std::string& folder : folders) ForgetFrom(s, folder);
}

// Reads every change queued; any drops the kept resolutions. A path stops being watched when the
// folder there is removed or moved, when an entry of that name is removed from its parent or
// renamed to or from it (a link replaced, a folder moved), and with every folder below it. When
// the queue overflowed, changes were lost: every watch goes, and watching starts again.
void Drain(State& s) {
    if (s.fd < 0) return;
    alignas(inotify_event) char buffer[4096];
    bool changed = false;
    for (;;) {
        const ssize_t n = ::read(s.fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) {
            CloseWatches(s);  // a broken instance: start again at the next resolution
            return;
        }
        if (n <= 0) break;
        changed = true;
        for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->mask & IN_Q_OVERFLOW) {
                CloseWatches(s);
                return;
            }
            if (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
                Unwatch(s, event->wd, event->mask & IN_IGNORED);
            } else if (event->len > 0 && (event->mask & (IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO))) {
                if (auto it = s.watches.find(event->wd); it != s.watches.end()) {
                    const std::vector<std::string> parents = it->second;
                    for (const std::string& parent : parents) ForgetFrom(s, parent + '/' + event->name);
                }
            }
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    }
    if (changed) Drop(s);
}

void LockForFork() { g_state->lock.lock(); }
void UnlockAfterFork() { g_state->lock.unlock(); }
// A forked child's instance is its parent's (reading it would take the parent's changes): the
// child closes its copy and starts afresh.
void ForgetInChild() {
    CloseWatches(*g_state);
    g_state->lock.unlock();
}

void ResetOnNewRoot() { PathWatch::Instance().Reset(); }

struct ResetHookRegistrar {
    ResetHookRegistrar() { RegisterRootResetHook(&ResetOnNewRoot); }
} g_resetHookRegistrar;

}  // namespace

PathWatch& PathWatch::Instance() {
    static PathWatch* watch = [] {
        g_state = new State();  // used until the process ends
        ::pthread_atfork(&LockForFork, &UnlockAfterFork, &ForgetInChild);
        return new PathWatch();
    }();
    return *watch;
}

bool PathWatch::Find(const std::string& key, std::string& host) {
    State& s = *g_state;
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.enabled || s.fd < 0) return false;
    Drain(s);
    auto it = s.entries.find(key);
    if (it == s.entries.end()) return false;
    host = it->second;
    return true;
}

uint64_t PathWatch::Begin() {
    State& s = *g_state;
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.enabled || s.unavailable) return 0;
    if (s.fd < 0) {
        s.fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (s.fd < 0) {
            s.unavailable = true;
            return 0;
        }
    }
    Drain(s);
    return s.fd >= 0 ? s.changes : 0;
}

bool PathWatch::Watch(const std::string& folder) {
    State& s = *g_state;
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.fd < 0) return false;
    if (s.watched.count(folder)) return true;
    if (s.watched.size() >= kMaxWatches) {
        CloseWatches(s);  // the resolution under way is not kept (its token is outdated)
        return false;
    }
    const int wd = ::inotify_add_watch(s.fd, folder.c_str(), kEvents | kWatchOptions);
    if (wd < 0) return false;
    s.watches[wd].push_back(folder);
    s.watched.emplace(folder, wd);
    return true;
}

void PathWatch::Keep(uint64_t token, const std::string& key, const std::string& host) {
    State& s = *g_state;
    std::lock_guard<std::mutex> guard(s.lock);
    if (token == 0 || s.fd < 0) return;
    Drain(s);
    if (s.changes != token) return;  // a folder changed while it was consulted
    if (s.entries.size() >= kMaxEntries) s.entries.clear();
    s.entries[key] = host;
}

void PathWatch::Reset() {
    State& s = *g_state;
    std::lock_guard<std::mutex> guard(s.lock);
    CloseWatches(s);
    s.unavailable = false;
}

void PathWatch::Enable(bool on) {
    State& s = *g_state;
    std::lock_guard<std::mutex> guard(s.lock);
    CloseWatches(s);
    s.enabled = on;
}

}  // namespace plat::files
