// A device that answers HTTP on the platform's virtual clock: an in-memory connection and a device
// thread that takes part in the clock, so that stalls and trickles of seconds or minutes run in
// milliseconds and end at exact virtual times.
#pragma once

#include <windows.h>

#include "iostack/IDeviceConnection.h"

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qvtest {

// What the device does with a request.
struct VirtualAnswer {
    enum class Kind {
        Whole,    // the head and the body at once
        Trickle,  // the head at once, then the body `piece` bytes at a time, `gapMs` before each piece
        Stall,    // nothing at all: the device holds the request until the connection goes
    };
    Kind kind = Kind::Whole;
    LONG status = 200;
    std::string headers;  // further header lines, each ending in CR LF
    std::string body;
    DWORD gapMs = 0;
    size_t piece = 1;
    // Trickle: the body bytes sent before the device falls silent (the rest never comes), or with
    // `cut` closes the connection.
    size_t trickled = static_cast<size_t>(-1);
    bool cut = false;
    // The body is the whole answer, its head included (`status` and `headers` are not used).
    bool raw = false;

    static VirtualAnswer Document(std::string body, std::string headers = "Content-Type: text/xml\r\n") {
        VirtualAnswer answer;
        answer.body = std::move(body);
        answer.headers = std::move(headers);
        return answer;
    }
    static VirtualAnswer Trickled(std::string body, DWORD gapMs, size_t trickled = static_cast<size_t>(-1),
                                  size_t piece = 1) {
        VirtualAnswer answer = Document(std::move(body));
        answer.kind = Kind::Trickle;
        answer.gapMs = gapMs;
        answer.trickled = trickled;
        answer.piece = piece ? piece : 1;
        return answer;
    }
    static VirtualAnswer Status(LONG status, std::string headers = "") {
        VirtualAnswer answer;
        answer.status = status;
        answer.headers = std::move(headers);
        return answer;
    }
    static VirtualAnswer Stalled() {
        VirtualAnswer answer;
        answer.kind = Kind::Stall;
        return answer;
    }
};

// Start it on the virtual clock (plat::clock::VirtualClock): its thread is made then and takes part
// in the clock. Every wait of the device and of the connection is a platform wait, so virtual time
// moves only while both sides wait, and never while a byte is on its way. The connection behaves
// as a network one: a channel opened by the first session and closed by the last, a new one after
// a drop, reads bounded by the read timeout and stopped by the progress at each wait interval.
// Thread-safe.
class VirtualDevice {
public:
    VirtualDevice();
    ~VirtualDevice();
    VirtualDevice(const VirtualDevice&) = delete;
    VirtualDevice& operator=(const VirtualDevice&) = delete;

    // The answer to the `from`th request of this method and path and to every later one (until a
    // rule with a later `from`); a request no rule covers gets 404.
    void Answer(const std::string& method, const std::string& path, VirtualAnswer answer, unsigned from = 1);
    // Drops every rule of this method and path.
    void Forget(const std::string& method, const std::string& path);
    // The requests of this method and path so far.
    size_t Count(const std::string& method, const std::string& path) const;
    // The connection to the device; the device holds one reference (AddRef to keep it longer).
    QVIOStack::IDeviceConnection* Connection() const;

    struct Core;

private:
    std::shared_ptr<Core> m_core;
};

}  // namespace qvtest
