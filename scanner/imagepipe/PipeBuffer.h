// A byte buffer of the image pipe: allocated with 12 spare bytes, never throws.
#pragma once

#include <windows.h>

#include <cstring>
#include <new>

namespace QVImagePipeline {

// Thread-bound (owned by one pipe).
class CPipeBuffer {
public:
    static constexpr DWORD kSpare = 12;

    CPipeBuffer() = default;
    ~CPipeBuffer() { delete[] m_data; }
    CPipeBuffer(const CPipeBuffer&) = delete;
    CPipeBuffer& operator=(const CPipeBuffer&) = delete;

    BYTE* Data() const { return m_data; }
    DWORD Size() const { return m_size; }

    // Makes the buffer exactly `size` bytes (plus the spare bytes); the first `keep` bytes are
    // kept. Returns false when the memory cannot be had (the old content then stays).
    bool Resize(DWORD size, DWORD keep) {
        BYTE* fresh = new (std::nothrow) BYTE[static_cast<size_t>(size) + kSpare];
        if (!fresh) return false;
        if (keep > size) keep = size;
        if (keep && m_data) std::memcpy(fresh, m_data, keep);
        delete[] m_data;
        m_data = fresh;
        m_size = size;
        return true;
    }

    void Swap(CPipeBuffer& other) {
        BYTE* d = m_data;
        m_data = other.m_data;
        other.m_data = d;
        DWORD s = m_size;
        m_size = other.m_size;
        other.m_size = s;
    }

private:
    BYTE* m_data = nullptr;
    DWORD m_size = 0;
};

}  // namespace QVImagePipeline
