// Whole-path resolutions kept while no folder they went through changes, watched by the kernel.
#pragma once

#include <cstdint>
#include <string>

namespace plat::files {

// Resolutions of whole paths (the key: the path's text, from a drive's root), kept while none of
// the folders the resolution consulted has changed. Every such folder is watched (inotify): an
// entry created, deleted or renamed in it, or the folder itself deleted or moved, drops every kept
// resolution. The kernel queues such a change before the call that made it returns, whichever
// process made it, so a lookup that finds the queue empty knows that nothing changed since. The
// kernel watches the folder, not its path: a folder moved away, removed or replaced at its path
// takes the watches of its path and of every path below it along, so that a folder made again at
// such a path is watched afresh; a queue that overflowed (changes lost) takes every watch. A link
// to a folder is never watched (its target's own folders could move unseen), so a resolution that
// goes through one is not kept. Where no watch can be had (the system's limits), nothing is kept
// and paths resolve a component at a time.
//
// Process-wide and thread-safe (one lock). A forked child starts with an empty cache of its own.
class PathWatch {
public:
    static PathWatch& Instance();

    // The kept host path of `key` while nothing watched has changed.
    bool Find(const std::string& key, std::string& host);

    // A resolution about to consult folders: its token, or 0 when nothing can be kept.
    uint64_t Begin();
    // Watches a folder before the resolution consults it; false when it cannot be watched, a link
    // to a folder among them (the resolution is then not kept).
    bool Watch(const std::string& folder);
    // Keeps the resolution when nothing watched changed since Begin gave `token`.
    void Keep(uint64_t token, const std::string& key, const std::string& host);

    // Drops everything (another root); the next lookup starts afresh.
    void Reset();
    // Switches keeping on or off for this process (for tests of the component-wise resolution).
    void Enable(bool on);

private:
    PathWatch() = default;
};

}  // namespace plat::files
