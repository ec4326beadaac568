// A move-only owner of an open registry key that closes it with RegCloseKey.
#pragma once

#include "win/registry.h"

#include <utility>

namespace plat {

// Owns one HKEY; null means "none". Predefined keys may be held (closing them does nothing).
// Thread-bound (as any value); the key itself may be used from any thread.
class unique_hkey {
public:
    unique_hkey() noexcept = default;
    explicit unique_hkey(HKEY key) noexcept : m_key(key) {}
    ~unique_hkey() { reset(); }

    unique_hkey(unique_hkey&& other) noexcept : m_key(other.release()) {}
    unique_hkey& operator=(unique_hkey&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    unique_hkey(const unique_hkey&) = delete;
    unique_hkey& operator=(const unique_hkey&) = delete;

    HKEY get() const noexcept { return m_key; }
    explicit operator bool() const noexcept { return m_key != nullptr; }
    HKEY release() noexcept { return std::exchange(m_key, nullptr); }
    void reset(HKEY key = nullptr) noexcept {
        HKEY old = std::exchange(m_key, key);
        if (old && old != key) ::RegCloseKey(old);
    }
    // Closes the held key and returns the slot, for functions that return a key through a pointer.
    HKEY* put() noexcept {
        reset();
        return &m_key;
    }

private:
    HKEY m_key = nullptr;
};

}  // namespace plat
