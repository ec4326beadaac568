// A move-only owner of a BSTR that frees it with SysFreeString.
#pragma once

#include "win/oleauto.h"

#include <string>
#include <utility>

namespace plat {

// Owns one BSTR; null means "none". Thread-bound (as any value).
class unique_bstr {
public:
    unique_bstr() noexcept = default;
    explicit unique_bstr(BSTR owned) noexcept : m_text(owned) {}
    // A copy of `text` (null when memory runs out).
    explicit unique_bstr(const std::u16string& text)
        : m_text(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
    ~unique_bstr() { reset(); }

    unique_bstr(unique_bstr&& other) noexcept : m_text(other.release()) {}
    unique_bstr& operator=(unique_bstr&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    unique_bstr(const unique_bstr&) = delete;
    unique_bstr& operator=(const unique_bstr&) = delete;

    BSTR get() const noexcept { return m_text; }
    explicit operator bool() const noexcept { return m_text != nullptr; }
    BSTR release() noexcept { return std::exchange(m_text, nullptr); }
    void reset(BSTR text = nullptr) noexcept {
        BSTR old = std::exchange(m_text, text);
        if (old && old != text) SysFreeString(old);
    }
    // Frees the held text and returns the slot, for functions that return a BSTR through a pointer.
    BSTR* put() noexcept {
        reset();
        return &m_text;
    }
    // The text (empty for none).
    std::u16string str() const { return m_text ? std::u16string(m_text, SysStringLen(m_text)) : std::u16string(); }

private:
    BSTR m_text = nullptr;
};

}  // namespace plat
