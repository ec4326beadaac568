// Starting the `usb_peer` process of the channel-lock tests; it shares this process's platform root.
#pragma once

#include <spawn.h>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace qvtest {

// Starts usb_peer with `args`: its pid, -1 when it could not start.
inline pid_t SpawnUsbPeer(std::vector<std::string> args) {
    args.insert(args.begin(), QV_USB_PEER);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t peer = -1;
    if (::posix_spawn(&peer, QV_USB_PEER, nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return peer;
}

// Waits for the peer's end: its exit code, -1 when it did not exit normally.
inline int WaitUsbPeer(pid_t peer) {
    int status = 0;
    if (::waitpid(peer, &status, 0) != peer || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

}  // namespace qvtest
