// One Huffman table of the JPEG decoder: a direct lookup for short codes and a sorted list of long ones.
#include "scanner/imagepipe/JpegHuffmanTable.h"

#include <cstring>

namespace QVImagePipeline {

// Leaves the table undefined: no short entries, every fast AC entry kAcOther, no long codes and no
// long lookup.
void CJpegHuffmanTable::Clear() {
    m_defined = false;
    m_lookupBits = kAcLookupBits;
    std::memset(m_lookup, 0, sizeof(m_lookup));
    for (LONG& e : m_fastAc) e = kAcOther;
    m_longCount = 0;
    m_longSpan = 0;
}

// Assigns canonical codes: consecutive within a length, doubled when moving to the next length.
// Codes up to lookupBits bits fill the direct lookup; longer ones go to the sorted long list.
bool CJpegHuffmanTable::Build(const BYTE counts[16], const BYTE* symbols, bool dc) {
    Clear();
    const int lookupBits = dc ? kDcLookupBits : kAcLookupBits;
    DWORD code = 0;
    int k = 0;
    WORD lookup[1 << kAcLookupBits] = {};
    int longCount = 0;
    for (int len = 1; len <= 16; ++len) {
        for (int i = 0; i < counts[len - 1]; ++i, ++k) {
            // More codes of this length than the remaining code space allows.
            if (code >= (1u << len)) return false;  // oversubscribed
            if (k >= 256) return false;
            const BYTE sym = symbols[k];
            if (len <= lookupBits) {
                const int shift = lookupBits - len;
                const DWORD base = code << shift;
                const WORD entry = static_cast<WORD>((len << 8) | sym);
                // A short code fills every index that starts with it. For example, a 2-bit code
                // with 9 lookup bits fills 128 entries.
                for (DWORD j = 0; j < (1u << shift); ++j) lookup[base + j] = entry;
            } else {
                // Left-aligned to 16 bits; canonical order makes the list ascending, which
                // DecodeLong's search relies on.
                m_longCode[longCount] = static_cast<WORD>(code << (16 - len));
                m_longLength[longCount] = static_cast<BYTE>(len);
                m_longSymbol[longCount] = sym;
                ++longCount;
            }
            ++code;
        }
        code <<= 1;
    }
    m_lookupBits = lookupBits;
    std::memcpy(m_lookup, lookup, sizeof(WORD) << lookupBits);
    m_longCount = longCount;
    // For example, a first long code of 0xFF80 gives a span of 128 entries, which are then looked
    // up directly.
    if (longCount && 0x10000u - m_longCode[0] <= kLongLookupSpan) {
        m_longSpan = 0x10000u - m_longCode[0];
        std::memset(m_longLookup, 0, sizeof(m_longLookup));
        for (int i = 0; i < longCount; ++i) {
            const DWORD from = m_longCode[i] - m_longCode[0], count = 1u << (16 - m_longLength[i]);
            const WORD entry = static_cast<WORD>((m_longLength[i] << 8) | m_longSymbol[i]);
            for (DWORD j = 0; j < count; ++j) m_longLookup[from + j] = entry;
        }
    }
    if (!dc) {
        for (DWORD i = 0; i < (1u << kAcLookupBits); ++i) {
            const WORD e = m_lookup[i];
            if (!e) continue;
            const int len = e >> 8, sym = e & 0xFF, size = sym & 15;
            if (sym == 0xF0) {
                m_fastAc[i] = (15 << 8) | len;
                continue;
            }
            if (!size || len + size > kAcLookupBits) {
                m_fastAc[i] = (sym << 16) | kAcOther | len;
                continue;
            }
            // Takes the value bits after the code and sign-extends them the JPEG way: size 3 with
            // bits 010 = 2, below 4, gives 2-8+1 = -5.
            LONG v = static_cast<LONG>((i >> (kAcLookupBits - len - size)) & ((1u << size) - 1));
            if (v < (1 << (size - 1))) v = v - (1 << size) + 1;
            m_fastAc[i] = static_cast<LONG>(static_cast<DWORD>(v) << 16) | ((sym >> 4) << 8) | (len + size);
        }
    }
    m_defined = true;
    return true;
}

int CJpegHuffmanTable::DecodeLong(DWORD next16, BYTE* symbol) const {
    if (m_longSpan) {
        // Below the first long code every code is short.
        const DWORD i = next16 - m_longCode[0];
        const WORD e = i < m_longSpan ? m_longLookup[i] : 0;
        if (e) *symbol = static_cast<BYTE>(e);
        return e >> 8;
    }
    // The last long code that does not lie above the bits, found by bisection. The halving
    // depends on the count alone and the choice is a conditional move: no branch to mispredict.
    int n = m_longCount;
    if (n == 0) return 0;
    const WORD* base = m_longCode;
    while (n > 1) {
        const int half = n / 2;
        base = base[half] <= next16 ? base + half : base;
        n -= half;
    }
    if (*base > next16) return 0;
    const int found = static_cast<int>(base - m_longCode);
    const int len = m_longLength[found];
    // The bits lie past the end of this code's range, so no code matches.
    if ((next16 - m_longCode[found]) >> (16 - len)) return 0;
    *symbol = m_longSymbol[found];
    return len;
}

}  // namespace QVImagePipeline
