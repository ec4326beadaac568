// A byte-stream connection over one end of a stream pair, and a scripted device on the other end
// that answers each request with a canned response: a real peer for the client tests.
#pragma once

#include "tests/iostack/support/TestConnection.h"
#include "platform/iostream.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qvtest {

// Thread rules of CIOCommon. Open fails with the busy code until the tick count reaches
// `busyUntil` (when set), and counts sessions.
class CStreamChannel : public CTestConnection {
public:
    CStreamChannel(HANDLE io, ULONG timeout) : CTestConnection(timeout, timeout, timeout) { m_hIO = io; }
    ~CStreamChannel() override {
        if (m_hIO != INVALID_HANDLE_VALUE) CloseHandle(m_hIO);
    }
    HRESULT Open(QVUtils::IProgress*) override {
        ++openCalls;
        if (busy && GetTickCount() - busyFrom < busyFor) return QVIOStack::IOError_ChannelBusy;
        ++m_lSessionCount;
        return 0;
    }
    bool IsOpen() override { return m_lSessionCount > 0; }
    HRESULT Close() override {
        --m_lSessionCount;
        return 0;
    }
    const WCHAR* GetAddress() override { return host.c_str(); }
    const WCHAR* GetPort() override { return port.c_str(); }
    const WCHAR* GetServiceAddress() override { return nullptr; }
    LONG Sessions() const { return m_lSessionCount; }
    // Counted; the channel is hung up, as a transport's drop would.
    void DropChannel() override {
        ++drops;
        Hangup();
    }
    // Closes this end: the peer's reads then complete with no byte.
    void Hangup() {
        if (m_hIO != INVALID_HANDLE_VALUE) CloseHandle(m_hIO);
        m_hIO = INVALID_HANDLE_VALUE;
    }

    std::u16string host = u"10.0.0.7";
    std::u16string port = u"8080";
    bool busy = false;
    DWORD busyFrom = 0;
    DWORD busyFor = 0;
    int openCalls = 0;
    int drops = 0;
};

// Answers each request (header and Content-Length body) with the next response of its script,
// written in the given pieces. Runs on its own thread, outside the clock; stops when the client
// end closes.
class ScriptedPeer {
public:
    struct Step {
        std::vector<std::string> pieces;  // written one after another, 20 ms apart
    };
    ScriptedPeer(HANDLE peer, std::vector<Step> script) : m_peer(peer), m_script(std::move(script)) {
        m_thread = std::thread([this] { Run(); });
    }
    ~ScriptedPeer() { Join(); }
    void Join() {
        if (m_thread.joinable()) m_thread.join();
        if (m_peer != INVALID_HANDLE_VALUE) CloseHandle(m_peer);
        m_peer = INVALID_HANDLE_VALUE;
    }
    std::vector<std::string> Requests() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_requests;
    }

private:
    bool ReadRequest(std::string& request) {
        std::string held;
        char c;
        DWORD read = 0;
        while (held.size() < 4 || held.compare(held.size() - 4, 4, "\r\n\r\n") != 0) {
            if (!ReadFile(m_peer, &c, 1, &read, nullptr) || read == 0) return false;
            held += c;
        }
        // The head a byte at a time (nothing past it is taken), the body of known length in blocks
        // as a device reads it: a large body keeps pace with the client's timeout on a busy machine.
        size_t field = held.find("Content-Length: ");
        size_t body = field == std::string::npos ? 0 : std::stoul(held.substr(field + 16));
        char block[16384];
        while (body > 0) {
            const DWORD want = DWORD(std::min(body, sizeof block));
            if (!ReadFile(m_peer, block, want, &read, nullptr) || read == 0) return false;
            held.append(block, read);
            body -= read;
        }
        request = held;
        return true;
    }
    void Run() {
        for (const Step& step : m_script) {
            std::string request;
            if (!ReadRequest(request)) return;
            {
                std::lock_guard<std::mutex> guard(m_lock);
                m_requests.push_back(request);
            }
            for (size_t i = 0; i < step.pieces.size(); ++i) {
                if (i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
                DWORD written = 0;
                WriteFile(m_peer, step.pieces[i].data(), DWORD(step.pieces[i].size()), &written, nullptr);
            }
        }
        // Wait for the client to hang up, so that nothing of the script is lost.
        char c;
        DWORD read = 0;
        while (ReadFile(m_peer, &c, 1, &read, nullptr) && read > 0) {
        }
    }

    HANDLE m_peer;
    std::vector<Step> m_script;
    std::mutex m_lock;
    std::vector<std::string> m_requests;
    std::thread m_thread;
};

}  // namespace qvtest
