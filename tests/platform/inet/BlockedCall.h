// A WinINet call run on a thread of its own, for the tests that end it by closing its handle from
// this thread: its result as a future, and a wait until it waits on its socket. The close must
// come after the call has looked its handle up (a handle closed before is a plain invalid handle),
// and on a busy machine the thread may start late.
#pragma once

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <functional>
#include <future>
#include <thread>

#include "tests/support/ProgramRun.h"

namespace qvtest {

template <class T>
class BlockedCall {
public:
    explicit BlockedCall(std::function<T()> call)
        : m_thread([this, call] {
              m_started.set_value(int(::syscall(SYS_gettid)));
              m_done.set_value(call());
          }) {}
    ~BlockedCall() {
        if (m_thread.joinable()) m_thread.join();
    }
    // Whether the call waits in poll (a hang guard of 60 s).
    bool WaitsOnTheSocket() { return ThreadWaitsIn(::getpid(), m_tid.get(), SYS_poll); }
    std::future<T>& Result() { return m_result; }

private:
    std::promise<int> m_started;
    std::future<int> m_tid = m_started.get_future();
    std::promise<T> m_done;
    std::future<T> m_result = m_done.get_future();
    std::thread m_thread;
};

}  // namespace qvtest
