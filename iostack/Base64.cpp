// The Base64 encoder of the Basic credentials.
#include "iostack/Base64.h"

#include "foundation/logging/LogFunction.h"
#include "iostack/IOStackLog.h"

#include <new>

namespace QVCrypt {
namespace {

QVLogging::CLogSourceFile s_sourceFile(u"Base64Util");

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

template <class T>
CBase64<T>::CBase64(const T* text) {
    QVLogging::CLogFunction log(QVIOStack::HTTPClientLogModule(), &s_sourceFile, u"QVCrypt::CBase64::CBase64",
                                __LINE__);
    // A null text is treated as empty: one group count of zero, and the output is just the
    // terminator.
    size_t count = 0;
    if (text)
        while (text[count]) ++count;
    // Rounds up to whole 3-byte groups. A count of 4 gives 2 groups, 8 characters plus the
    // terminator, so length is 9.
    size_t groups = (count + 2) / 3;
    // Keeps groups * 4 + 1 within a ULONG, so m_length cannot wrap. On failure m_text stays null.
    if (groups > (0xFFFFFFFEu / 4)) {
        log.m_hr = E_OUTOFMEMORY;
        return;
    }
    size_t length = groups * 4 + 1;
    // The () value-initializes the array, so the terminator after the last group is already zero.
    m_text = new (std::nothrow) T[length]();
    if (!m_text) {
        log.m_hr = E_OUTOFMEMORY;
        return;
    }
    m_length = ULONG(length);
    T* out = m_text;
    for (size_t i = 0; i < count; i += 3) {
        size_t left = count - i;
        // Only the low 8 bits of each character are used. A character above 0xFF loses its high
        // byte.
        DWORD b0 = DWORD(text[i]) & 0xFF;
        DWORD b1 = left > 1 ? DWORD(text[i + 1]) & 0xFF : 0;
        DWORD b2 = left > 2 ? DWORD(text[i + 2]) & 0xFF : 0;
        DWORD triple = (b0 << 16) | (b1 << 8) | b2;
        *out++ = T(kAlphabet[(triple >> 18) & 0x3F]);
        *out++ = T(kAlphabet[(triple >> 12) & 0x3F]);
        *out++ = left > 1 ? T(kAlphabet[(triple >> 6) & 0x3F]) : T('=');
        *out++ = left > 2 ? T(kAlphabet[triple & 0x3F]) : T('=');
    }
}

template <class T>
CBase64<T>::~CBase64() {
    delete[] m_text;
}

// Explicit instantiation for WCHAR: the constructor and destructor defined in this file are
// emitted here, and the header's extern declaration stops other files from instantiating them.
template class CBase64<WCHAR>;

}  // namespace QVCrypt
