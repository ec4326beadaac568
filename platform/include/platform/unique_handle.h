// A move-only owner of a kernel HANDLE that closes it with CloseHandle.
#pragma once

#include <windows.h>

#include <utility>

namespace plat {

// Owns one HANDLE; null and INVALID_HANDLE_VALUE both mean "none" and are never closed.
// Thread-bound (as any value); the handle itself may be used from any thread.
class unique_handle {
public:
    unique_handle() noexcept = default;
    explicit unique_handle(HANDLE handle) noexcept : m_handle(handle) {}
    ~unique_handle() { reset(); }

    unique_handle(unique_handle&& other) noexcept : m_handle(other.release()) {}
    unique_handle& operator=(unique_handle&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    unique_handle(const unique_handle&) = delete;
    unique_handle& operator=(const unique_handle&) = delete;

    HANDLE get() const noexcept { return m_handle; }
    // True when a handle is held (neither null nor INVALID_HANDLE_VALUE).
    bool valid() const noexcept { return m_handle != nullptr && m_handle != INVALID_HANDLE_VALUE; }
    explicit operator bool() const noexcept { return valid(); }

    // Gives the handle up without closing it.
    HANDLE release() noexcept { return std::exchange(m_handle, nullptr); }
    // Closes the held handle (if any) and takes `handle`.
    void reset(HANDLE handle = nullptr) noexcept {
        HANDLE old = std::exchange(m_handle, handle);
        if (old != nullptr && old != INVALID_HANDLE_VALUE && old != handle) ::CloseHandle(old);
    }
    // Closes the held handle and returns the slot, for functions that return a handle through a
    // pointer.
    HANDLE* put() noexcept {
        reset();
        return &m_handle;
    }

private:
    HANDLE m_handle = nullptr;
};

}  // namespace plat
