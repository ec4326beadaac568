// Small helpers of the kernel tests: threads from lambdas.
#pragma once

#include <windows.h>

#include "platform/waitable.h"

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace kerneltest {

// Runs `body` on a thread made by CreateThread (so it joins a virtual clock); returns its handle.
inline HANDLE StartThread(std::function<DWORD()> body, DWORD flags = 0, DWORD* id = nullptr) {
    auto* owned = new std::function<DWORD()>(std::move(body));
    HANDLE thread = CreateThread(
        nullptr, 0,
        [](LPVOID argument) -> DWORD {
            std::unique_ptr<std::function<DWORD()>> run(static_cast<std::function<DWORD()>*>(argument));
            return (*run)();
        },
        owned, flags, id);
    if (!thread) delete owned;
    return thread;
}

// Waits for a thread and closes its handle; returns its exit code.
inline DWORD Join(HANDLE thread) {
    WaitForSingleObject(thread, INFINITE);
    DWORD code = 0;
    GetExitCodeThread(thread, &code);
    CloseHandle(thread);
    return code;
}

// Waits (really) until `predicate` holds or 10 s pass.
template <class F>
bool Eventually(F predicate) {
    for (int i = 0; i < 1000 && !predicate(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return predicate();
}

// How many threads wait on the object of `handle` now.
inline size_t WaitersOn(HANDLE handle) {
    auto object = plat::LookupHandleAs<plat::Waitable>(handle);
    auto lock = plat::LockWaits();
    return object ? object->waiters.size() : 0;
}

}  // namespace kerneltest
