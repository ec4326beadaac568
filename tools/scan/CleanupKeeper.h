// What the scan command leaves behind when it is killed (SIGKILL, or a second SIGINT that ends it
// at once): a small process, forked before any thread starts, that outlives the command only to
// remove the paths it was told of (the private platform root, the emulator's folder, a .part
// file). The command tells it over a socket; when the command ends without having said that it
// cleaned up itself, the keeper removes them and ends. It ignores the terminal's signals, which
// the command handles. Process-wide; every call from one thread at a time.
#pragma once

#include <sys/types.h>

#include <string>

namespace qvscan {

class CleanupKeeper {
public:
    // Forks the keeper. False when it cannot (the command then runs without one).
    bool Start();
    // A path to remove (a file or a whole folder) should the command end without Done().
    void Add(const std::string& path);
    // A path no longer to remove.
    void Forget(const std::string& path);
    // The command removed everything itself: the keeper ends without removing anything.
    void Done();

private:
    void Send(char what, const std::string& path);

    int m_socket = -1;
    pid_t m_pid = -1;
};

}  // namespace qvscan
