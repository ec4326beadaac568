// One Huffman table of the JPEG decoder: a direct lookup for short codes and a sorted list of long ones.
#pragma once

#include <windows.h>

namespace QVImagePipeline {

// Filled by the header phase, then read-only while decoding (thread-bound with its decoder).
class CJpegHuffmanTable {
public:
    static constexpr int kDcLookupBits = 9;
    static constexpr int kAcLookupBits = 12;

    CJpegHuffmanTable() { Clear(); }

    // Builds the table from 16 code-length counts and their symbols (canonical codes). Returns
    // false, leaving the table empty, when the counts oversubscribe the code space.
    bool Build(const BYTE counts[16], const BYTE* symbols, bool dc);
    void Clear();

    bool IsDefined() const { return m_defined; }

    // AC tables: one entry for every value of the next 12 bits, for the decoder's fast path.
    // - A code whose value bits fit in them as well: (value << 16) | (run << 8) | (code length +
    //   value length). A run of sixteen zeros (0xF0) is a coefficient of value 0 after a run of 15.
    // - Any other code of at most 12 bits: (symbol << 16) | kAcOther | code length.
    // - No code of at most 12 bits: kAcOther.
    // The run field of kAcOther lies beyond any block, so one test on the position the run leads
    // to sorts out everything but plain coefficients.
    static constexpr LONG kAcOther = 0x4000;
    const LONG* FastAcTable() const { return m_fastAc; }
    // The direct lookup over the table's own number of bits (9 for DC tables).
    const WORD* LookupTable() const { return m_lookup; }
    int LookupBits() const { return m_lookupBits; }

    // The direct-lookup entry for the next 16 bits: (code length << 8) | symbol, 0 when no code of
    // at most LookupBits() bits matches.
    WORD LookupEntry(DWORD next16) const { return m_lookup[next16 >> (16 - m_lookupBits)]; }

    // Decodes from the next 16 bits of the stream, left-aligned. Returns the code length (0 when
    // the bits form no code) and the symbol.
    int Decode(DWORD next16, BYTE* symbol) const {
        WORD e = m_lookup[next16 >> (16 - m_lookupBits)];
        if (e) {
            *symbol = static_cast<BYTE>(e);
            return e >> 8;
        }
        return DecodeLong(next16, symbol);
    }

private:
    int DecodeLong(DWORD next16, BYTE* symbol) const;

    bool m_defined;
    int m_lookupBits;
    WORD m_lookup[1 << kAcLookupBits];  // (length << 8) | symbol, 0 = no code of at most m_lookupBits
    LONG m_fastAc[1 << kAcLookupBits];
    int m_longCount;
    WORD m_longCode[256];               // left-aligned to 16 bits, ascending
    BYTE m_longLength[256];
    BYTE m_longSymbol[256];
    // The long codes by direct lookup of the next 16 bits from the first of them on, where they
    // span at most kLongLookupSpan values (as in the typical tables): (length << 8) | symbol, 0 for
    // bits beyond the last code. A wider span is searched in the list.
    static constexpr DWORD kLongLookupSpan = 1024;
    DWORD m_longSpan;                   // values looked up, 0: search the list
    WORD m_longLookup[kLongLookupSpan];
};

}  // namespace QVImagePipeline
