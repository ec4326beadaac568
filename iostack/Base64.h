// The Base64 encoder of the Basic credentials: one header value, no line breaks.
#pragma once

#include <windows.h>

#include <string>

namespace QVCrypt {

// Encodes its text in the constructor (the low 8 bits of each character are one byte; the standard
// alphabet with "=" padding). The result is one line: it goes into a header value, where a CR LF
// would end the header. Instantiated for WCHAR. Reentrant: each object is independent.
template <class T>
class CBase64 {
public:
    explicit CBase64(const T* text);
    virtual ~CBase64();
    CBase64(const CBase64&) = delete;
    CBase64& operator=(const CBase64&) = delete;

    // The NUL-terminated encoded text; null when its buffer could not be allocated.
    const T* GetText() const { return m_text; }
    // The buffer's length in characters, terminator included (0 without a buffer).
    ULONG GetLength() const { return m_length; }

private:
    T* m_text = nullptr;
    ULONG m_length = 0;
};

extern template class CBase64<WCHAR>;

}  // namespace QVCrypt
