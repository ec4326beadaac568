// The header phase of the JPEG decoding transform: SOI up to the entropy-coded data.
#include "scanner/imagepipe/JPEGDecodeTransform.h"

#include "scanner/imagepipe/ImagePipeLog.h"

#include <cctype>
#include <cmath>
#include <cstring>

namespace QVImagePipeline {

namespace {

QVLogging::CLogSourceFile s_sourceFile(u"JPEGDecodeTransform.cpp");

// Typical tables of baseline JPEG (the compact header implies them).
const BYTE kLumaQuant[64] = {  // natural order
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
// Indexed in natural row-major order like kLumaQuant; ParseCompact reads both through the zigzag
// table and scales them by its quality bytes.
const BYTE kChromaQuant[64] = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// Counts of codes of each length 1 to 16 followed by the symbols in code order, the form
// CJpegHuffmanTable::Build takes; ParseCompact builds DC tables 0 and 1 from these.
const BYTE kDcLumaCounts[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
const BYTE kDcChromaCounts[16] = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
const BYTE kDcSymbols[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};

const BYTE kAcLumaCounts[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
// Used in place of kAcLumaCounts for AC table 0 when m_eobAfter64 is set.
const BYTE kAcLumaCountsLong[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 0, 0x7e};
const BYTE kAcLumaSymbols[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22,
    0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33,
    0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34,
    0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55,
    0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76,
    0x77, 0x78, 0x79, 0x7a, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96,
    0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5,
    0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4,
    0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1,
    0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};
const BYTE kAcChromaCounts[16] = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
const BYTE kAcChromaSymbols[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13,
    0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0, 0x15, 0x62,
    0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26, 0x27, 0x28, 0x29,
    0x2a, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54,
    0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75,
    0x76, 0x77, 0x78, 0x79, 0x7a, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94,
    0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3,
    0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2,
    0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea,
    0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

// An APP segment longer than kMaxAppSkip, or a higher segment longer than kMaxComSkip, is not
// skipped: ParseHeader resumes its marker search right after the segment's length field.
constexpr DWORD kMaxAppSkip = 15000;
constexpr DWORD kMaxComSkip = 15002;

// Reads a big-endian 16-bit value, as JPEG stores lengths and sizes.
inline DWORD Be16(const BYTE* p) { return (static_cast<DWORD>(p[0]) << 8) | p[1]; }

// Built once by Scales(); zigzag maps zigzag position to natural index, and zigzagScale holds the
// per-position factor that SetQuantEntry folds into each quantizer.
struct ScaleTables {
    double zigzagScale[64];
    BYTE zigzag[64];
    ScaleTables() {
        // Natural index of each zigzag position.
        int k = 0;
        // Walks the 15 anti-diagonals, alternating direction: s=1 gives (0,1),(1,0), which are
        // natural 1 and 8; s=2 gives (2,0),(1,1),(0,2), which are 16, 9 and 2. Cells past row or
        // column 7 are dropped, so k ends at 64.
        for (int s = 0; s < 15; ++s) {
            for (int i = 0; i <= s; ++i) {
                int row = (s & 1) ? i : s - i;
                int col = s - row;
                if (row > 7 || col > 7) continue;
                zigzag[k++] = static_cast<BYTE>(row * 8 + col);
            }
        }
        const double pi = 3.14159265358979323846;
        double sf[8];
        sf[0] = 1.0;
        for (int i = 1; i < 8; ++i) sf[i] = std::sqrt(2.0) * std::cos(i * pi / 16.0);
        for (int z = 0; z < 64; ++z) {
            int n = zigzag[z];
            double v = sf[n % 8] * sf[n / 8] / 8.0;
            // Rounded to six decimals. For example, z=0 is natural 0, so 1*1/8 = 0.125.
            zigzagScale[z] = std::floor(v * 1e6 + 0.5) / 1e6;
        }
    }
};

// A function-local static, so the tables are built on the first call and shared after that.
const ScaleTables& Scales() {
    static const ScaleTables s_tables;
    return s_tables;
}

}  // namespace

const double* CJPEGDecodeTransform::ScaleFactors() { return Scales().zigzagScale; }
const BYTE* CJPEGDecodeTransform::ZigzagToNatural() { return Scales().zigzag; }

void CJPEGDecodeTransform::SetQuantEntry(int table, int k, DWORD entry) {
    // The quantizer becomes a 16.16 fixed-point value with the scale folded in. For example, entry
    // 16 at k=0 gives 16*0.125*65536 = 131072. k is a zigzag position.
    m_quant[table][k] = static_cast<LONG>(static_cast<double>(entry) * Scales().zigzagScale[k] * 65536.0 + 0.5);
}

// Scans markers from SOI up to SOS or the compact APP1 header. Only those return JR_DONE, with
// *used set to the offset just past that segment; every other return leaves *used at 0.
int CJPEGDecodeTransform::ParseHeader(const BYTE* in, DWORD length, DWORD* used) {
    QVLogging::CLogFunction log(FaxImageUtilsLogModule(), &s_sourceFile,
                                u"QVImagePipeline::CJPEGDecodeTransform::ParseHeader", __LINE__);
    *used = 0;
    // The buffer must open with SOI (0xFF 0xD8).
    if (!in || length < 2 || in[0] != 0xFF || in[1] != 0xD8) return JR_NO_MARKER;
    DWORD p = 2;
    for (;;) {
        // Marker: 0xFF, fill bytes, code.
        if (p >= length) return JR_MALFORMED;
        // The byte where a marker must start is not 0xFF; no resynchronisation is tried.
        if (in[p] != 0xFF) return JR_NO_MARKER;
        while (p < length && in[p] == 0xFF) ++p;
        if (p >= length) return JR_MALFORMED;
        const BYTE code = in[p++];
        // 0xFF followed by 0x00 is a stuffed data byte, not a marker.
        if (code == 0x00) return JR_NO_MARKER;

        // Markers that carry a two-byte length and a segment; the rest consume only their code.
        const bool hasSegment = (code >= 0xC0 && code <= 0xCB && code != 0xC8) || code == 0xCD || code == 0xCE ||
                                code == 0xCF || code == 0xDA || code == 0xDB || code == 0xDC || code == 0xDD ||
                                code >= 0xE0;
        if (code == 0xD9) return JR_MALFORMED;                       // EOI before the data
        if (code >= 0xD0 && code <= 0xD8) continue;                   // RSTn, SOI: nothing
        if (!hasSegment) continue;                                    // DAC, DHP, EXP, others: next byte
        // Any frame type other than 0xC0 and 0xC1 is refused. 0xC4 is a table segment and is
        // handled below.
        if (code >= 0xC2 && code <= 0xCF && code != 0xC4 && code != 0xCC) return JR_UNSUPPORTED;

        // The length field counts its own two bytes, so a value below 2 is malformed; fits tells
        // whether the whole segment is in the buffer.
        if (length - p < 2) return JR_MALFORMED;
        const DWORD segLen = Be16(in + p);
        if (segLen < 2) return JR_MALFORMED;
        const bool fits = segLen <= length - p;
        const BYTE* seg = in + p;
        int r = JR_OK;
        // Recognised APP segments are parsed, and every APP or COM segment is then skipped.
        if (code >= 0xE0) {
            const bool app = code <= 0xEF;
            const DWORD limit = app ? kMaxAppSkip : kMaxComSkip;
            if (code == 0xE1 && fits && segLen >= 5 && seg[2] == 'G' && seg[3] == '3' && seg[4] == 'F') {
                ParseG3Fax(seg, segLen);
            } else if (code == 0xE1 && segLen == 18) {
                if (!fits) return JR_MALFORMED;
                r = ParseCompact(seg);
                if (r != JR_OK) return r;
                *used = p + segLen;
                return JR_DONE;
            } else if (code == 0xE0 && fits) {
                ParseJfif(seg, segLen);
            }
            if (segLen > limit) continue;   // not skipped: parsing goes on inside it
            if (!fits) return JR_MALFORMED;
            p += segLen;
            continue;
        }
        if (!fits) return JR_MALFORMED;
        switch (code) {
            case 0xC0:
            case 0xC1: r = ParseFrame(seg, segLen); break;
            case 0xC4: r = ParseHuffman(seg, segLen); break;
            case 0xDB: r = ParseQuant(seg, segLen); break;
            case 0xDD:
                // The restart interval is only taken from a segment of exactly 4 bytes; other
                // lengths are skipped silently.
                if (segLen == 4) m_restartInterval = static_cast<WORD>(Be16(seg + 2));
                break;
            // The result of HandleDnl is ignored; a malformed DNL is skipped.
            case 0xDC: HandleDnl(seg, segLen); break;
            case 0xDA:
                // SOS ends the header, and *used then points at the first entropy-coded byte.
                r = ParseScan(seg, segLen);
                if (r != JR_OK) return r;
                *used = p + segLen;
                return JR_DONE;
            default: break;
        }
        if (r != JR_OK) return r;
        p += segLen;
    }
}

// Baseline and extended sequential frame header: precision, height, width, count, then 3 bytes per
// component.
int CJPEGDecodeTransform::ParseFrame(const BYTE* seg, DWORD len) {
    if (len < 8) return JR_MALFORMED;
    const int precision = seg[2];
    LONG height = static_cast<LONG>(Be16(seg + 3));
    const LONG width = static_cast<LONG>(Be16(seg + 5));
    const int nf = seg[7];
    // For example, three components need len 8+9 = 17. Only 8-bit precision is accepted.
    if (nf < 1 || nf > 4 || len != 8u + 3u * nf || precision != 8) return JR_MALFORMED;
    if (width == 0) return JR_MALFORMED;  // nothing to decode into
    Component comp[4] = {};
    int hMax = 1, vMax = 1;
    for (int i = 0; i < nf; ++i) {
        // c[0], the component id, is not kept; components are matched to scans by position.
        const BYTE* c = seg + 8 + 3 * i;
        comp[i].h = static_cast<BYTE>(c[1] >> 4);
        comp[i].v = static_cast<BYTE>(c[1] & 15);
        comp[i].tq = c[2];
        if (comp[i].h < 1 || comp[i].h > 4 || comp[i].v < 1 || comp[i].v > 4 || comp[i].tq > 3) return JR_MALFORMED;
        if (comp[i].h > hMax) hMax = comp[i].h;
        if (comp[i].v > vMax) vMax = comp[i].v;
    }
    // Height 0 is stored as -1, unknown rows; HandleDnl can later set it.
    if (height == 0) height = -1;
    // With lUseDNLHeight set, any frame height is replaced by -1 so that only a DNL count applies.
    if (m_traits.lUseDNLHeight) {
        QVLogging::CLogFunction log(FaxImageUtilsLogModule(), &s_sourceFile,
                                    u"QVImagePipeline::CJPEGDecodeTransform::ParseFrame", __LINE__);
        log.Log(QVLogging::LOG_INFO | 1, __LINE__, u"%s Should be ignoring SOF height %d",
                u"QVImagePipeline::CJPEGDecodeTransform::ParseFrame", height);
        height = -1;
    }
    // The DC and AC table selectors already in m_comp are kept; only ParseScan and ParseCompact
    // set them.
    for (int i = 0; i < nf; ++i) {
        comp[i].td = m_comp[i].td;
        comp[i].ta = m_comp[i].ta;
        m_comp[i] = comp[i];
    }
    m_components = nf;
    m_hMax = hMax;
    m_vMax = vMax;
    m_frameSeen = true;
    m_traits.lHorizPixels = width;
    m_traits.lNumRows = height;
    m_traits.lComponents = nf;
    m_traits.lBitsPerPixel = nf * 8;
    return JR_OK;
}

// One segment may define several tables back to back; each is 1 class/id byte, 16 counts and the
// symbols.
int CJPEGDecodeTransform::ParseHuffman(const BYTE* seg, DWORD len) {
    DWORD p = 2;
    while (p < len) {
        if (len - p < 17) return JR_MALFORMED;
        const BYTE tc = seg[p] >> 4;
        const BYTE th = seg[p] & 15;
        if (th > 3) return JR_MALFORMED;
        const BYTE* counts = seg + p + 1;
        DWORD total = 0;
        for (int i = 0; i < 16; ++i) total += counts[i];
        p += 17;
        // The symbol count must fit both the 256-symbol limit and the bytes left in the segment.
        if (total > 256 || total > len - p) return JR_MALFORMED;
        const BYTE* symbols = seg + p;
        // Class 0 is DC; any other class value is treated as AC. DC symbols above 15 are rejected.
        const bool dc = tc == 0;
        if (dc) {
            for (DWORD i = 0; i < total; ++i) {
                if (symbols[i] > 15) return JR_MALFORMED;
            }
        }
        CJpegHuffmanTable& table = dc ? m_dc[th] : m_ac[th];
        // A failed Build leaves the table cleared and undefined.
        if (!table.Build(counts, symbols, dc)) return JR_MALFORMED;
        p += total;
    }
    return JR_OK;
}

int CJPEGDecodeTransform::ParseQuant(const BYTE* seg, DWORD len) {
    DWORD p = 2;
    while (p < len) {
        const BYTE pq = seg[p] >> 4;
        const BYTE tq = seg[p] & 15;
        // Only 8-bit entries (precision nibble 0) for tables 0 to 3; each table takes 65 bytes.
        if (pq != 0 || tq > 3) return JR_MALFORMED;
        if (len - p - 1 < 64) return JR_MALFORMED;
        // The entries arrive in zigzag order, so k is a zigzag position, as SetQuantEntry expects.
        for (int k = 0; k < 64; ++k) SetQuantEntry(tq, k, seg[p + 1 + k]);
        p += 65;
    }
    return JR_OK;
}

int CJPEGDecodeTransform::ParseScan(const BYTE* seg, DWORD len) {
    if (!m_frameSeen) return JR_MALFORMED;  // no frame to decode
    // A length or component count that does not match the frame returns JR_OK without changing the
    // table selectors.
    if (len != 6u + 2u * m_components) return JR_OK;
    if (seg[2] != m_components) return JR_OK;
    for (int i = 0; i < m_components; ++i) {
        // Byte 3+2i is the component id and is not read; byte 4+2i holds the DC selector in its
        // high nibble and the AC selector in its low nibble.
        const BYTE tables = seg[4 + 2 * i];
        const BYTE td = tables >> 4, ta = tables & 15;
        if (td > 3 || ta > 3) return JR_MALFORMED;
        m_comp[i].td = td;
        m_comp[i].ta = ta;
    }
    return JR_OK;
}

// Only a 16-byte segment with a case-insensitive "jfi" prefix and units byte 1 counts; densities
// are stored as 16.16 fixed point, so 300 becomes 300<<16.
void CJPEGDecodeTransform::ParseJfif(const BYTE* seg, DWORD len) {
    if (len != 16) return;
    if (std::tolower(seg[2]) != 'j' || std::tolower(seg[3]) != 'f' || std::tolower(seg[4]) != 'i') return;
    if (seg[9] != 1) return;
    m_traits.lHorizDPI = static_cast<LONG>(Be16(seg + 10) << 16);
    m_traits.lVertDPI = static_cast<LONG>(Be16(seg + 12) << 16);
}

// Needs exactly 12 bytes with the full identifier and a resolution of 200, 300 or 400. It sets
// both DPI values and marks the stream as G3 fax.
void CJPEGDecodeTransform::ParseG3Fax(const BYTE* seg, DWORD len) {
    static const BYTE kId[8] = {'G', '3', 'F', 'A', 'X', 0, 0x07, 0xCA};
    if (len != 12 || std::memcmp(seg + 2, kId, 8) != 0) return;
    const DWORD res = Be16(seg + 10);
    if (res != 200 && res != 300 && res != 400) return;
    m_traits.lHorizDPI = m_traits.lVertDPI = static_cast<LONG>(res << 16);
    m_g3fax = true;
}

// Fixed 18-byte layout: height, width, x and y resolution, quality, component count, two
// nibble-packed sampling words, DC quality. The frame, Huffman and quantization tables come from
// it without DHT, DQT or SOS.
int CJPEGDecodeTransform::ParseCompact(const BYTE* seg) {
    LONG height = static_cast<LONG>(Be16(seg + 2));
    const LONG width = static_cast<LONG>(Be16(seg + 4));
    const DWORD xres = Be16(seg + 6), yres = Be16(seg + 8);
    const DWORD q = seg[10];
    const int nc = seg[11];
    const DWORD hNibbles = Be16(seg + 12), vNibbles = Be16(seg + 14);
    // A DC quality byte of 0 falls back to the overall quality q.
    const DWORD dcq = seg[16] ? seg[16] : q;
    if (nc < 1 || nc > 4 || width == 0) return JR_MALFORMED;
    int hMax = 1, vMax = 1;
    Component comp[4] = {};
    for (int i = 0; i < nc; ++i) {
        // Component 0 is the top nibble. For example, hNibbles 0x2110 gives h = 2, 1, 1 for three
        // components.
        comp[i].h = static_cast<BYTE>((hNibbles >> (12 - 4 * i)) & 15);
        comp[i].v = static_cast<BYTE>((vNibbles >> (12 - 4 * i)) & 15);
        if (comp[i].h < 1 || comp[i].h > 4 || comp[i].v < 1 || comp[i].v > 4) return JR_MALFORMED;
        // Components 1 and 2 share table set 1; components 0 and 3 use set 0.
        const BYTE table = (i == 1 || i == 2) ? 1 : 0;
        comp[i].tq = comp[i].td = comp[i].ta = table;
        if (comp[i].h > hMax) hMax = comp[i].h;
        if (comp[i].v > vMax) vMax = comp[i].v;
    }
    if (height == 0) height = -1;
    for (int i = 0; i < nc; ++i) m_comp[i] = comp[i];
    m_components = nc;
    m_hMax = hMax;
    m_vMax = vMax;
    m_frameSeen = true;
    m_compactSeen = true;
    // A compact stream has no restart interval, even if a DRI came before it.
    m_restartInterval = 0;
    m_traits.lHorizPixels = width;
    m_traits.lNumRows = height;
    m_traits.lComponents = nc;
    m_traits.lBitsPerPixel = nc * 8;
    m_traits.lHorizDPI = static_cast<LONG>(xres << 16);
    m_traits.lVertDPI = static_cast<LONG>(yres << 16);

    // The fixed tables always build, so the results are not checked.
    m_dc[0].Build(kDcLumaCounts, kDcSymbols, true);
    m_dc[1].Build(kDcChromaCounts, kDcSymbols, true);
    m_ac[0].Build(m_eobAfter64 ? kAcLumaCountsLong : kAcLumaCounts, kAcLumaSymbols, false);
    m_ac[1].Build(kAcChromaCounts, kAcChromaSymbols, false);
    const BYTE* zz = Scales().zigzag;
    for (int k = 0; k < 64; ++k) {
        const DWORD f = k == 0 ? dcq : q;
        // Scales the base value by f/50 with rounding, then clamps it to 1..255. For example, f=50
        // keeps 16 at 16, f=100 gives (1600+25)/50 = 32, and f=1 on 16 gives 0, which is clamped
        // to 1.
        DWORD l = (f * kLumaQuant[zz[k]] + 25) / 50;
        DWORD c = (f * kChromaQuant[zz[k]] + 25) / 50;
        SetQuantEntry(0, k, l < 1 ? 1 : (l > 255 ? 255 : l));
        SetQuantEntry(1, k, c < 1 ? 1 : (c > 255 ? 255 : c));
    }
    return JR_OK;
}

// Returns false, changing nothing, unless the segment is 4 bytes with a non-zero count; on success
// it overrides lNumRows.
bool CJPEGDecodeTransform::HandleDnl(const BYTE* seg, DWORD len) {
    if (len != 4) return false;
    const DWORD height = Be16(seg + 2);
    if (height == 0) return false;
    QVLogging::CLogFunction log(FaxImageUtilsLogModule(), &s_sourceFile,
                                u"QVImagePipeline::CJPEGDecodeTransform::HandleDnl", __LINE__);
    log.Log(QVLogging::LOG_INFO | 1, __LINE__, u"%s Should be using DNL height %d",
            u"QVImagePipeline::CJPEGDecodeTransform::HandleDnl", static_cast<LONG>(height));
    m_traits.lNumRows = static_cast<LONG>(height);
    return true;
}

}  // namespace QVImagePipeline
