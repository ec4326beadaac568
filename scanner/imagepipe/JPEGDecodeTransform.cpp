// The JPEG decoding transform: the transform object and the decoding of the entropy-coded data.
#include "scanner/imagepipe/JPEGDecodeTransform.h"

#include "scanner/imagepipe/ImagePipeLog.h"
#include "scanner/imagepipe/JpegIdct.h"
#include "scanner/imagepipe/PixelInterleave.h"

#include <algorithm>
#include <cstring>
#include <new>


namespace QVImagePipeline {

namespace {

QVLogging::CLogSourceFile s_sourceFile(u"JPEGDecodeTransform.cpp");

// Bytes one 8x8 block can take at most: DC code and bits, 63 AC codes with 10 bits, a closing
// end-of-block code, every byte stuffed.
constexpr DWORD kMaxBlockBytes = 2 * ((16 + 11 + 63 * (16 + 10) + 16 + 7) / 8);
// A marker (with fill bytes) or a DNL segment behind an MCU.
constexpr DWORD kMarkerSlack = 16;

inline ULONGLONG LoadBe64(const BYTE* p) {
    ULONGLONG v;
    std::memcpy(&v, p, 8);
    return __builtin_bswap64(v);
}

inline bool HasFFByte(ULONGLONG w) {
    const ULONGLONG x = ~w;  // an 0xFF byte becomes a zero byte
    return ((x - 0x0101010101010101ULL) & ~x & 0x8080808080808080ULL) != 0;
}


#if defined(__SSE2__)
// Whole groups of 32 pixels of three planes into three-byte pixels by byte shuffles; with
// `halfChroma` the second and third planes hold one sample for every two pixels. Returns the
// pixels done.
__attribute__((target("avx2"))) DWORD InterleaveRowShuffle(const BYTE* a, const BYTE* b, const BYTE* c, BYTE* out,
                                                           DWORD pixels, bool halfChroma) {
    DWORD x = 0;
    for (; x + 32 <= pixels; x += 32, out += 96) {
        const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + x));
        if (halfChroma) {
            const __m256i cb = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + (x >> 1))));
            const __m256i cr = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c + (x >> 1))));
            StoreInterleaved3x32(y, cb, cr, kPlaneHalved, out);
        } else {
            StoreInterleaved3x32(y, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + x)),
                                 _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c + x)), kPlanePixels, out);
        }
    }
    return x;
}
#endif

}  // namespace

// The bit reader over the input of one Convert call; the bits it holds live on in the decoder.
// The valid bits are held left-aligned with zeros below them, so that a peek needs no shift by the
// bit count and reads zeros beyond the data.
struct CJPEGDecodeTransform::BitReader {
    const BYTE* p;
    const BYTE* end;
    ULONGLONG buf;     // the valid bits are the top `bits` bits
    int bits;
    bool atMarker;     // stopped in front of a marker
    bool overrun;      // bits were needed beyond the end of the input

    // Appends bytes while at most 56 bits are held, up to a marker or the end of the input.
    void Fill() {
        if (bits <= 56 && end - p >= 8) {
            const ULONGLONG w = LoadBe64(p);
            if (!HasFFByte(w)) {
                const int n = (64 - bits) >> 3;
                const ULONGLONG top = n == 8 ? w : (w >> (64 - 8 * n)) << (64 - 8 * n);
                buf |= top >> bits;
                bits += 8 * n;
                p += n;
                return;
            }
        }
        while (bits <= 56 && p < end) {
            BYTE b = *p;
            if (b == 0xFF) {
                if (end - p < 2) break;      // cannot tell yet
                if (p[1] != 0x00) {
                    atMarker = true;
                    break;
                }
                p += 2;
            } else {
                ++p;
            }
            buf |= static_cast<ULONGLONG>(b) << (56 - bits);
            bits += 8;
        }
    }
    // The next 16 bits, padded with zeros.
    DWORD Peek16() {
        if (bits < 16) Fill();
        return Peek16NoFill();
    }
    DWORD Peek16NoFill() const { return static_cast<DWORD>(buf >> 48); }
    void Consume(int n) {
        if (n > bits) {
            if (!atMarker) overrun = true;
            bits = 0;
            buf = 0;
        } else {
            bits -= n;
            buf = n < 64 ? buf << n : 0;
        }
    }
    LONG Receive(int n) {
        if (n == 0) return 0;
        if (bits < n) Fill();
        const DWORD v = static_cast<DWORD>(buf >> (64 - n));
        Consume(n);
        return static_cast<LONG>(v);
    }
    // The bits held are fewer than 8 and all ones.
    bool OnlyFillBits() const { return bits < 8 && (bits == 0 || (buf >> (64 - bits)) == (1ull << bits) - 1); }
    // At a marker with nothing but fill bits before it (after a fill was tried).
    bool AtMarkerNow() const { return atMarker && OnlyFillBits(); }
    // The reader stands at a marker with nothing but fill bits before it.
    bool MarkerReached() {
        if (bits < 8) Fill();
        return AtMarkerNow();
    }
    void Empty() {
        bits = 0;
        buf = 0;
        atMarker = false;
    }
};

CJPEGDecodeTransform::CJPEGDecodeTransform()
    : m_sampledOutput(false), m_eobAfter64(false), m_components(0), m_hMax(1), m_vMax(1), m_frameSeen(false),
      m_restartInterval(0), m_compactSeen(false), m_g3fax(false), m_nextRestart(0), m_mcusSinceRestart(0),
      m_seeking(false), m_seekDropped(false), m_skipMcus(0), m_padToHeight(false), m_holding(false),
      m_holdExpected(0), m_holdFound(0), m_heldMcus(0), m_placing(false), m_placeMcus(0), m_placeIndex(0),
      m_skipAfterPlace(0), m_mcuRowsDone(0), m_holdRowBytes{}, m_holdTried(false), m_bitBuf(0), m_bits(0), m_plan{},
      m_blocksPerMcu(0), m_mcuWidth(8), m_mcuHeight(8), m_mcusPerRow(0), m_threshold(kMinDecodeInput),
      m_rowStride{}, m_mcusInRow(0), m_rowWaiting(false), m_rowInMcuRow(0), m_rowsOut(0), m_outPos(0), m_inPos(0),
      m_eoiSeen(false), m_simd(SimdLevel::Scalar), m_idctStore(JpegIdctStoreFor(SimdLevel::Scalar)) {
    m_dwKind = IP_XFORM_JPEG_DECODE;
    std::memset(&m_traits, 0, sizeof(m_traits));
    std::memset(m_comp, 0, sizeof(m_comp));
    std::memset(m_quant, 0, sizeof(m_quant));
    std::memset(m_pred, 0, sizeof(m_pred));
    std::memset(m_coef, 0, sizeof(m_coef));
}

CJPEGDecodeTransform::~CJPEGDecodeTransform() = default;

IP_STATUS CJPEGDecodeTransform::SetDefaultInputTraits(const IP_IMAGE_TRAITS& traits) {
    m_traits = traits;
    return IP_DONE;
}

IP_STATUS CJPEGDecodeTransform::SetSpec(const IP_XFORM_SPEC& spec) {
    m_sampledOutput = spec.dw[0] != 0;
    m_eobAfter64 = spec.dw[2] != 0;
    return IP_DONE;
}

IP_STATUS CJPEGDecodeTransform::GetHeaderBufferSize(DWORD* size) {
    *size = kHeaderBufferSize;
    return IP_DONE;
}

IP_STATUS CJPEGDecodeTransform::GetActualTraits(DWORD inputLength, const BYTE* input, DWORD* inputUsed,
                                                DWORD* nextInputPos, IP_IMAGE_TRAITS* inTraits,
                                                IP_IMAGE_TRAITS* outTraits) {
    QVLogging::CLogFunction log(FaxImageUtilsLogModule(), &s_sourceFile,
                                u"QVImagePipeline::CJPEGDecodeTransform::GetActualTraits", __LINE__);
    *inputUsed = 0;
    *nextInputPos = 0;
    m_mcusInRow = 0;
    m_rowWaiting = false;
    m_rowInMcuRow = 0;
    m_rowsOut = 0;
    m_outPos = 0;
    m_inPos = 0;
    m_eoiSeen = false;
    m_nextRestart = 0;
    m_mcusSinceRestart = 0;
    m_seeking = false;
    m_skipMcus = 0;
    m_padToHeight = false;
    m_holding = false;
    m_heldMcus = 0;
    m_placing = false;
    m_placeMcus = 0;
    m_placeIndex = 0;
    m_skipAfterPlace = 0;
    m_mcuRowsDone = 0;
    std::memset(m_pred, 0, sizeof(m_pred));
    m_bitBuf = 0;
    m_bits = 0;
    for (int i = 0; i < 4; ++i) {
        m_dc[i].Clear();
        m_ac[i].Clear();
    }

    DWORD used = 0;
    const int r = ParseHeader(input, inputLength, &used);
    if (r != JR_DONE) {
        log.m_hr = E_FAIL;
        return IP_INPUT_ERROR | IP_FATAL_ERROR;
    }
    m_simd = ActiveSimdLevel();
    m_idctStore = JpegIdctStoreFor(m_simd);
    if (!SetUpGeometry()) {
        log.m_hr = E_OUTOFMEMORY;
        return IP_FATAL_ERROR;
    }
    m_inPos = used;
    *inputUsed = used;
    *nextInputPos = used;
    if (inTraits) *inTraits = m_traits;
    if (outTraits) *outTraits = m_traits;
    return IP_DONE | IP_READY_FOR_DATA;
}

bool CJPEGDecodeTransform::SetUpGeometry() {
    m_mcuWidth = 8 * m_hMax;
    m_mcuHeight = 8 * m_vMax;
    const DWORD ppl = static_cast<DWORD>(m_traits.lHorizPixels);
    m_mcusPerRow = (ppl + m_mcuWidth - 1) / m_mcuWidth;
    DWORD blocks = 0;
    for (int c = 0; c < m_components; ++c) blocks += m_comp[c].h * m_comp[c].v;
    m_threshold = std::max<DWORD>(kMinDecodeInput, blocks * kMaxBlockBytes + kMarkerSlack);
    for (int c = 0; c < 4; ++c) {
        m_rowBuf[c].reset();
        m_rowStride[c] = 0;
        m_xmap[c].clear();
        m_holdBuf[c].reset();
        m_holdRowBytes[c] = 0;
    }
    m_holdTried = false;
    for (int c = 0; c < m_components; ++c) {
        const Component& k = m_comp[c];
        m_rowStride[c] = 8u * k.h * m_mcusPerRow;
        m_rowBuf[c].reset(new (std::nothrow) BYTE[static_cast<size_t>(m_rowStride[c]) * 8 * k.v]);
        if (!m_rowBuf[c]) return false;
        try {
            m_xmap[c].resize(ppl);
        } catch (...) {
            return false;
        }
        for (DWORD x = 0; x < ppl; ++x) {
            const DWORD group = x / m_hMax, within = x % m_hMax;
            m_xmap[c][x] = group * k.h + std::min<DWORD>(within, k.h - 1u);
        }
    }
    m_blocksPerMcu = 0;
    for (int c = 0; c < m_components; ++c) {
        const Component& k = m_comp[c];
        for (int by = 0; by < k.v; ++by) {
            for (int bx = 0; bx < k.h; ++bx) {
                BlockPlan& b = m_plan[m_blocksPerMcu++];
                b.dc = &m_dc[k.td];
                b.ac = &m_ac[k.ta];
                b.quant = m_quant[k.tq];
                b.offset = static_cast<DWORD>(by) * 8 * m_rowStride[c] + static_cast<DWORD>(bx) * 8;
                b.mcuBytes = 8u * k.h;
                b.stride = m_rowStride[c];
                b.comp = static_cast<BYTE>(c);
                b.compensate = m_g3fax && c == 0;
            }
        }
    }
    return true;
}

IP_STATUS CJPEGDecodeTransform::GetActualBufferSizes(DWORD* inputRowSize, DWORD* outputRowSize) {
    // Valid pages must decode in any chunking: the input the pipe gathers before each call bounds
    // the largest MCU of this frame twice over.
    *inputRowSize = std::max<DWORD>(kInputRowSize, 2 * m_threshold);
    *outputRowSize = OutputRowBytes();
    return IP_DONE;
}

DWORD CJPEGDecodeTransform::OutputRowBytes() const {
    if (m_sampledOutput) {
        DWORD sum = 0;
        for (int c = 0; c < m_components; ++c) sum += m_comp[c].h * m_comp[c].v;
        return m_mcusPerRow * 8 * sum;
    }
    return static_cast<DWORD>(m_components) * static_cast<DWORD>(m_traits.lHorizPixels);
}

IP_STATUS CJPEGDecodeTransform::NewPage() { return IP_DONE; }

IP_STATUS CJPEGDecodeTransform::InsertData() { return IP_FATAL_ERROR; }

// One block, step by step as the rules of the entropy-coded data have it; *extent is the zigzag
// position the block's coefficients reached (1 or less: the DC coefficient alone).
int CJPEGDecodeTransform::DecodeBlockSlow(BitReader& br, const BlockPlan& b, LONG* coef, int* extent) {
    *extent = 0;
    if (br.bits < 32) br.Fill();
    if (br.AtMarkerNow()) return JR_AT_MARKER;
    BYTE sym = 0;
    const int len = b.dc->Decode(br.Peek16NoFill(), &sym);
    if (len == 0) return JR_AT_MARKER;
    br.Consume(len);
    if (sym > 11) return JR_CORRUPT;
    LONG diff = br.Receive(sym);
    if (sym && diff < (1 << (sym - 1))) diff = diff - (1 << sym) + 1;
    LONG& pred = m_pred[b.comp];
    pred = static_cast<LONG>(static_cast<DWORD>(pred) + static_cast<DWORD>(diff));
    coef[0] = static_cast<LONG>((static_cast<LONGLONG>(b.quant[0]) * pred) >> 11);
    return DecodeAcSlow(br, *b.ac, b.quant, coef, 1, false, extent);
}

// The AC coefficients of a block from zigzag position `kpos` on (`ended`: the end-of-block code
// has been read), step by step.
int CJPEGDecodeTransform::DecodeAcSlow(BitReader& br, const CJpegHuffmanTable& ac, const LONG* q, LONG* coef,
                                       int kpos, bool ended, int* extent) {
    const BYTE* zz = ZigzagToNatural();
    int result = JR_OK;
    BYTE sym = 0;
    while (!ended && kpos < 64) {
        if (br.bits < 32) {
            br.Fill();
            if (br.AtMarkerNow()) break;
        }
        const int l = ac.Decode(br.Peek16NoFill(), &sym);
        if (l == 0) break;  // no code: the block ends
        br.Consume(l);
        const int size = sym & 15;
        if (size) {
            kpos += sym >> 4;
            if (kpos > 63) {
                result = JR_CORRUPT;
                break;
            }
            LONG v = br.Receive(size);
            if (v < (1 << (size - 1))) v = v - (1 << size) + 1;
            coef[zz[kpos]] = static_cast<LONG>((static_cast<LONGLONG>(q[kpos]) * v) >> 11);
            ++kpos;
        } else if (sym == 0xF0) {
            kpos += 16;
            if (kpos > 64) {
                result = JR_CORRUPT;
                break;
            }
        } else if (sym == 0x00) {
            break;
        } else {
            result = JR_CORRUPT;
            break;
        }
    }
    if (result == JR_OK && kpos >= 64 && m_eobAfter64) {
        const int l = br.MarkerReached() ? 0 : ac.Decode(br.Peek16(), &sym);
        if (l == 0 || sym != 0x00) {
            result = JR_CORRUPT;
        } else {
            br.Consume(l);
        }
    }
    *extent = kpos;
    return result;
}

// Handles a marker whose code the reader has just passed.
void CJPEGDecodeTransform::HandleMarker(BitReader& br, BYTE code) {
    if (code >= 0xD0 && code <= 0xD7) {
        if (m_restartInterval) HandleRestart(code & 7);  // without restart intervals: passed over
    } else if (code == 0xD9) {
        if (m_holding) EndHoldAtImageEnd();
        m_eoiSeen = true;
        // The image ended inside lost restart intervals: the rest of it stays white. (A seek
        // that met EOI at once, as behind a DNL segment after the last interval, lost nothing.)
        if (m_seeking && m_seekDropped) {
            LogResync(-1, 0);
            m_padToHeight = true;
        }
        m_seeking = false;
    } else if (code == 0xDC) {
        m_seeking = false;
        if (br.end - br.p >= 4 && HandleDnl(br.p, (static_cast<DWORD>(br.p[0]) << 8) | br.p[1])) br.p += 4;
    }
}

void CJPEGDecodeTransform::LogResync(int found, DWORD lost) {
    QVLogging::CLogFunction log(FaxImageUtilsLogModule(), &s_sourceFile,
                                u"QVImagePipeline::CJPEGDecodeTransform::HandleMarker", __LINE__);
    if (found < 0) {
        log.Log(QVLogging::LOG_WARNING, __LINE__, u"%s restart marker RST%d missing, image ended: rest left white",
                u"QVImagePipeline::CJPEGDecodeTransform::HandleMarker", static_cast<LONG>(m_nextRestart));
        return;
    }
    log.Log(QVLogging::LOG_WARNING, __LINE__,
            u"%s restart marker RST%d missing, resynchronised at RST%d: %lu MCUs left white",
            u"QVImagePipeline::CJPEGDecodeTransform::HandleMarker", static_cast<LONG>(m_nextRestart),
            static_cast<LONG>(found), static_cast<ULONG>(lost));
}

void CJPEGDecodeTransform::HandleRestart(int found) {
    // The marker after a held interval tells what the held marker's number meant.
    if (m_holding) EndHold(found == ((m_holdFound + 1) & 7));
    const DWORD lostIntervals = static_cast<DWORD>((found - m_nextRestart) & 7);
    // An unexpected number right at the end of the interval: damaged, or intervals were cut out.
    if (lostIntervals && m_mcusSinceRestart == m_restartInterval && !m_seeking && StartHold(found)) return;
    // Otherwise the marker's number tells where the data stands: the rest of the current interval
    // and every whole interval whose marker did not come are lost, and stay white.
    const DWORD rest = m_mcusSinceRestart < m_restartInterval ? m_restartInterval - m_mcusSinceRestart : 0;
    const DWORD lost = rest + lostIntervals * m_restartInterval;
    if (lost || m_seeking) LogResync(found, lost);
    m_seeking = false;
    (m_placing ? m_skipAfterPlace : m_skipMcus) += lost;
    m_mcusSinceRestart = 0;
    std::memset(m_pred, 0, sizeof(m_pred));
    m_nextRestart = (found + 1) & 7;
}

// Begins to hold the interval behind a marker whose number is not the expected one. False when
// there is no room for an interval (the number is then taken as it stands).
bool CJPEGDecodeTransform::StartHold(int found) {
    if (!m_holdTried) {
        m_holdTried = true;
        const size_t rows = m_mcusPerRow ? (m_restartInterval + m_mcusPerRow - 1) / m_mcusPerRow : 0;
        size_t total = 0;
        for (int c = 0; c < m_components; ++c) {
            m_holdRowBytes[c] = m_rowStride[c] * 8u * m_comp[c].v;
            total += rows * m_holdRowBytes[c];
        }
        bool made = rows && total <= kMaxHoldBytes;
        for (int c = 0; made && c < m_components; ++c) {
            m_holdBuf[c].reset(new (std::nothrow) BYTE[rows * m_holdRowBytes[c]]);
            made = m_holdBuf[c] != nullptr;
        }
        if (!made)
            for (int c = 0; c < 4; ++c) m_holdBuf[c].reset();
    }
    if (!m_holdBuf[0]) return false;
    m_holding = true;
    m_holdExpected = m_nextRestart;
    m_holdFound = found;
    m_heldMcus = 0;
    m_mcusSinceRestart = 0;
    std::memset(m_pred, 0, sizeof(m_pred));
    // Until told otherwise the numbering goes on as expected.
    m_nextRestart = (m_holdExpected + 1) & 7;
    return true;
}

// Ends the hold: the held MCUs go to the rows, behind the white MCUs of the intervals lost before
// the held marker when `intervalsLost`, else where the expected marker would have put them.
void CJPEGDecodeTransform::EndHold(bool intervalsLost) {
    m_holding = false;
    if (intervalsLost) {
        const DWORD lost = static_cast<DWORD>((m_holdFound - m_holdExpected) & 7) * m_restartInterval;
        m_nextRestart = m_holdExpected;
        LogResync(m_holdFound, lost);
        m_nextRestart = (m_holdFound + 1) & 7;
        m_skipMcus += lost;
    } else {
        QVLogging::CLogFunction log(FaxImageUtilsLogModule(), &s_sourceFile,
                                    u"QVImagePipeline::CJPEGDecodeTransform::HandleMarker", __LINE__);
        log.Log(QVLogging::LOG_WARNING, __LINE__, u"%s restart marker RST%d read as RST%d: its number was damaged",
                u"QVImagePipeline::CJPEGDecodeTransform::HandleMarker", static_cast<LONG>(m_holdExpected),
                static_cast<LONG>(m_holdFound));
    }
    m_placing = true;
    m_placeMcus = m_heldMcus;
    m_placeIndex = 0;
    m_skipAfterPlace = 0;
}

// The image or the data ended during a hold: the intervals count as lost only when that makes
// the image end exactly where its height says.
void CJPEGDecodeTransform::EndHoldAtImageEnd() {
    bool lost = false;
    if (m_traits.lNumRows > 0 && m_mcuHeight > 0) {
        const ULONGLONG rows = (static_cast<ULONGLONG>(m_traits.lNumRows) + m_mcuHeight - 1) / m_mcuHeight;
        const ULONGLONG total = rows * m_mcusPerRow;
        const ULONGLONG at = static_cast<ULONGLONG>(m_mcuRowsDone) * m_mcusPerRow + m_mcusInRow + m_heldMcus;
        const ULONGLONG lostMcus = static_cast<ULONGLONG>((m_holdFound - m_holdExpected) & 7) * m_restartInterval;
        lost = at < total && at + lostMcus <= total;
    }
    EndHold(lost);
}

// One MCU of the current row from what is pending: white for lost intervals, a held MCU, white
// for the rest of a held interval a marker cut short. False when nothing is pending.
bool CJPEGDecodeTransform::PlaceStep() {
    if (m_skipMcus) {
        WhiteMcu(m_mcusInRow);
        --m_skipMcus;
        ++m_mcusInRow;
        return true;
    }
    if (!m_placing) return false;
    if (m_placeMcus) {
        const DWORD row = m_placeIndex / m_mcusPerRow, column = m_placeIndex % m_mcusPerRow;
        for (int c = 0; c < m_components; ++c) {
            const DWORD width = 8u * m_comp[c].h;
            const BYTE* from = m_holdBuf[c].get() + row * m_holdRowBytes[c] + column * width;
            BYTE* to = m_rowBuf[c].get() + m_mcusInRow * width;
            for (int y = 0; y < 8 * m_comp[c].v; ++y)
                std::memcpy(to + y * m_rowStride[c], from + y * m_rowStride[c], width);
        }
        ++m_placeIndex;
        --m_placeMcus;
        ++m_mcusInRow;
        return true;
    }
    m_placing = false;
    m_skipMcus = m_skipAfterPlace;
    m_skipAfterPlace = 0;
    return PlaceStep();
}

// Places what is pending until a row is full or nothing is left.
void CJPEGDecodeTransform::RunPlacement() {
    while (!m_rowWaiting && PlaceStep()) {
        if (m_mcusInRow >= m_mcusPerRow) MarkRowWaiting(nullptr, nullptr);
    }
}

// Past a lost restart marker: drops the entropy-coded data up to the next RSTn, DNL or EOI and
// handles that marker. False when the input ran out first (the data so far is consumed, save a
// last 0xFF whose marker code has not come yet).
bool CJPEGDecodeTransform::SeekRestartMarker(BitReader& br, const BYTE* callStart) {
    br.Empty();
    const BYTE* p = br.p;
    for (;;) {
        const void* ff = std::memchr(p, 0xFF, static_cast<size_t>(br.end - p));
        if (!ff) {
            if (p != br.end) m_seekDropped = true;
            br.p = br.end;
            return false;
        }
        const BYTE* q = static_cast<const BYTE*>(ff) + 1;
        if (static_cast<const BYTE*>(ff) != br.p) m_seekDropped = true;
        while (q < br.end && *q == 0xFF) ++q;
        if (q >= br.end) {
            br.p = q - 1 > callStart ? q - 1 : br.end;
            return false;
        }
        const BYTE code = *q;
        p = q + 1;
        if (code == 0x00) m_seekDropped = true;
        if ((code >= 0xD0 && code <= 0xD7) || code == 0xD9 || code == 0xDC) {
            br.p = p;
            HandleMarker(br, code);
            return true;
        }
    }
}

// Leaves MCU `mcu` of the current MCU row white.
void CJPEGDecodeTransform::WhiteMcu(DWORD mcu) {
    for (int c = 0; c < m_components; ++c) {
        const Component& k = m_comp[c];
        const DWORD width = 8u * k.h;
        BYTE* row = m_rowBuf[c].get() + mcu * width;
        for (int y = 0; y < 8 * k.v; ++y, row += m_rowStride[c]) std::memset(row, (c == 1 || c == 2) ? 0x80 : 0xFF, width);
    }
}

// Reads the marker at the read position, or skips one byte that is no marker. False when the
// input ran out.
bool CJPEGDecodeTransform::ResyncAtFailedBlock(BitReader& br) {
    br.Empty();
    if (br.p >= br.end) {
        br.overrun = true;
        return false;
    }
    if (*br.p != 0xFF) {
        ++br.p;
        return true;
    }
    const BYTE* q = br.p;
    while (q < br.end && *q == 0xFF) ++q;
    if (q >= br.end) {
        br.p = br.end;
        br.overrun = true;
        return false;
    }
    br.p = q + 1;
    if (*q != 0x00) HandleMarker(br, *q);
    return true;
}

// Handles a marker (with any number of fill bytes) at the read position when the bits left are
// only fill bits. False when the fill bytes run to the end of the input: they are consumed, save
// the last one, and the marker code comes with the next input.
bool CJPEGDecodeTransform::TakeMarker(BitReader& br, const BYTE* callStart) {
    if (!br.OnlyFillBits()) return true;
    if (br.end - br.p < 2 || br.p[0] != 0xFF) return true;
    const BYTE* q = br.p + 1;
    while (q < br.end && *q == 0xFF) ++q;
    if (q >= br.end) {
        if (q - 1 == callStart) return true;  // nothing but this byte left: the data ends here
        br.p = q - 1;
        return false;
    }
    if (*q == 0x00) return true;
    br.Empty();
    br.p = q + 1;
    HandleMarker(br, *q);
    return true;
}

namespace {

// BitReader::Fill on the fast path's registers (which may hold real bits of the next bytes below
// the valid ones): the same bytes, the same stops.
__attribute__((always_inline)) inline void FastFill(ULONGLONG& buf, int& bits, const BYTE*& p, const BYTE* end,
                                                    bool& atMarker) {
    if (end - p >= 8) {
        const ULONGLONG w = LoadBe64(p);
        if (!HasFFByte(w)) {
            const int n = (64 - bits) >> 3;
            buf |= w >> bits;
            bits += 8 * n;
            p += n;
            return;
        }
    }
    while (bits <= 56 && p < end) {
        const BYTE b = *p;
        if (b == 0xFF) {
            if (end - p < 2) break;
            if (p[1] != 0x00) {
                atMarker = true;
                break;
            }
            p += 2;
        } else {
            ++p;
        }
        buf |= static_cast<ULONGLONG>(b) << (56 - bits);
        bits += 8;
    }
}

// Before a marker: nothing but fill bits (ones) is held, or no bits at all (the count may have
// gone below 0 by a code read into the zeros that follow the data).
__attribute__((always_inline)) inline bool OnlyFillBitsLeft(ULONGLONG buf, int bits) {
    return bits < 8 && (bits <= 0 || (buf >> (64 - bits)) == (1ull << bits) - 1);
}

// The top `size` bits of `buf` as a signed value (T.81 F.2.2.1); `size` 0 gives 0.
__attribute__((always_inline)) inline LONG TakeValue(ULONGLONG buf, int size) {
    const LONG v = static_cast<LONG>((buf >> (63 - size)) >> 1);
    return v < ((1 << size) >> 1) ? v - (1 << size) + 1 : v;
}

}  // namespace

// Decodes one MCU into the MCU-row buffers. Blocks go the fast way while at least 32 bits are held
// for every step, or the data before a marker is held whole: the bit reader lives in registers, a
// code with its value bits takes one lookup, a run of zeros costs nothing. Before a marker the
// zeros behind the data are read as the step-by-step decoding reads them (a code or value that
// runs into them leaves no bits, and the block ends there, as it ends at fill bits). Anything else
// (the end of the input close by, long codes, corrupt data) hands the block, where it stands, to
// the step-by-step decoding, which would have taken the same steps up to there.
int CJPEGDecodeTransform::DecodeMcu(BitReader& br) {
    LONG* const coef = m_coef;
    const BYTE* const zz = ZigzagToNatural();
    // Into the rows, or into the hold while a marker's number is in doubt.
    const bool intoHold = m_holding;
    const DWORD mcu = intoHold ? m_heldMcus % m_mcusPerRow : m_mcusInRow;
    BYTE* base[4] = {};
    for (int c = 0; c < m_components; ++c)
        base[c] = intoHold ? m_holdBuf[c].get() + (m_heldMcus / m_mcusPerRow) * m_holdRowBytes[c] : m_rowBuf[c].get();
    int result = JR_OK;
    const BYTE* const end = br.end;
    const BYTE* p = br.p;
    ULONGLONG buf = br.buf;
    int bits = br.bits;
    bool atMarker = br.atMarker;
    // Hands the registers to `br` (without the bits below the valid ones) and back.
    auto sync = [&] {
        if (bits < 0) bits = 0;
        br.p = p;
        br.buf = bits ? buf & (~0ull << (64 - bits)) : 0;
        br.bits = bits;
        br.atMarker = atMarker;
    };
    auto load = [&] {
        p = br.p;
        buf = br.buf;
        bits = br.bits;
        atMarker = br.atMarker;
    };

    for (int i = 0; i < m_blocksPerMcu; ++i) {
        const BlockPlan& b = m_plan[i];
        int extent = 0;
        int r = JR_OK;
        if (!atMarker && bits < 32) FastFill(buf, bits, p, end, atMarker);
        const WORD dc = b.dc->LookupTable()[buf >> (64 - CJpegHuffmanTable::kDcLookupBits)];
        const int dcSize = dc & 0xFF;
        if ((bits < 32 && (!atMarker || OnlyFillBitsLeft(buf, bits))) || !dc || dcSize > 11) {
            // The whole block step by step; at a marker, handle it and decode the block again.
            sync();
            for (;;) {
                r = DecodeBlockSlow(br, b, coef, &extent);
                if (r != JR_AT_MARKER) break;
                // The MCU is abandoned at the end of the data, the end of the image, or a restart
                // marker (whose resynchronisation leaves this MCU white).
                if (!ResyncAtFailedBlock(br) || m_eoiSeen || m_skipMcus || m_placing || m_holding != intoHold) {
                    if (!intoHold) WhiteMcu(mcu);
                    return JR_AT_MARKER;
                }
            }
            load();
        } else {
            // DC: code and value bits (at most 20 of the 32 held).
            buf <<= dc >> 8;
            const LONG diff = TakeValue(buf, dcSize);
            buf <<= dcSize;
            bits -= (dc >> 8) + dcSize;
            LONG& pred = m_pred[b.comp];
            pred = static_cast<LONG>(static_cast<DWORD>(pred) + static_cast<DWORD>(diff));
            coef[0] = static_cast<LONG>((static_cast<LONGLONG>(b.quant[0]) * pred) >> 11);
            // AC.
            const LONG* const table = b.ac->FastAcTable();
            const LONG* const q = b.quant;
            int k = 1;
            bool ended = false;
            bool handOver = false;
            for (;;) {
                if (bits < 32) {
                    if (!atMarker) FastFill(buf, bits, p, end, atMarker);
                    if (bits < 32) {
                        if (!atMarker) {
                            handOver = true;  // the end of the input close by
                            break;
                        }
                        if (OnlyFillBitsLeft(buf, bits)) break;
                    }
                }
                const LONG e = table[buf >> (64 - CJpegHuffmanTable::kAcLookupBits)];
                const int to = k + ((e >> 8) & 0xFF);
                if (to <= 63) {
                    // A coefficient (or a run of sixteen zeros, as a zero after fifteen).
                    k = to;
                    buf <<= e & 0xFF;
                    bits -= e & 0xFF;
                    coef[zz[k]] = static_cast<LONG>((static_cast<LONGLONG>(q[k]) * (e >> 16)) >> 11);
                    if (++k >= 64) break;
                    continue;
                }
                if (!(e & CJpegHuffmanTable::kAcOther)) {
                    handOver = true;  // a run beyond the block
                    break;
                }
                int len = e & 0xFF;
                BYTE sym = static_cast<BYTE>(e >> 16);
                if (!len) {
                    len = b.ac->Decode(static_cast<DWORD>(buf >> 48), &sym);
                    if (!len) {
                        handOver = true;
                        break;
                    }
                }
                const int size = sym & 15;
                if (size) {
                    // Value bits beyond the lookup (at most 16 + 15 of the 32 held).
                    if (k + (sym >> 4) > 63) {
                        handOver = true;
                        break;
                    }
                    k += sym >> 4;
                    buf <<= len;
                    const LONG v = TakeValue(buf, size);
                    buf <<= size;
                    bits -= len + size;
                    coef[zz[k]] = static_cast<LONG>((static_cast<LONGLONG>(q[k]) * v) >> 11);
                    if (++k >= 64) break;
                    continue;
                }
                if (sym == 0x00) {
                    buf <<= len;
                    bits -= len;
                    ended = true;
                    break;
                }
                if (sym == 0xF0 && k + 16 <= 64) {
                    buf <<= len;
                    bits -= len;
                    k += 16;
                    if (k >= 64) break;
                    continue;
                }
                handOver = true;
                break;
            }
            if (handOver || (k >= 64 && m_eobAfter64)) {
                sync();
                r = DecodeAcSlow(br, *b.ac, q, coef, k, ended, &extent);
                load();
            } else {
                extent = k;
            }
        }
        if (r == JR_CORRUPT) result = JR_CORRUPT;
        BYTE* dst = base[b.comp] + mcu * b.mcuBytes + b.offset;
        if (b.compensate)
            JpegIdctStoreCompensated(coef, dst, b.stride);
        else if (extent <= 1)
            JpegDcStore(coef[0], dst, b.stride);
        else
            m_idctStore(coef, dst, b.stride);
        if (extent <= 1)
            coef[0] = 0;
        else
            std::memset(coef, 0, 64 * sizeof(LONG));
    }
    sync();
    ++m_mcusSinceRestart;
    ++(intoHold ? m_heldMcus : m_mcusInRow);
    return result;
}

void CJPEGDecodeTransform::MarkRowWaiting(const BYTE* p, const BYTE* end) {
    // A row cut off by the end of the image stays white where no MCU was decoded.
    for (DWORD mcu = m_mcusInRow; mcu < m_mcusPerRow; ++mcu) WhiteMcu(mcu);
    m_rowWaiting = true;
    m_rowInMcuRow = 0;
    m_mcusInRow = 0;
    ++m_mcuRowsDone;
    if (m_traits.lUseDNLHeight && end - p >= 6 && p[0] == 0xFF && p[1] == 0xDC && p[2] == 0x00 && p[3] == 0x04 &&
        (p[4] | p[5]) != 0) {
        HandleDnl(p + 2, 4);
    }
}

IP_STATUS CJPEGDecodeTransform::Convert(DWORD inputLength, const BYTE* input, DWORD* inputUsed,
                                        DWORD* nextInputPos, DWORD outputSpace, BYTE* output, DWORD* outputUsed,
                                        DWORD* outputPos) {
    *inputUsed = 0;
    *outputUsed = 0;
    *outputPos = m_outPos;
    IP_STATUS status = IP_READY_FOR_DATA;

    // A row completed by a call that stopped early.
    if (!m_rowWaiting && m_mcusPerRow && m_mcusInRow >= m_mcusPerRow) MarkRowWaiting(nullptr, nullptr);
    // The data ended during a hold; what is held is placed before the image ends.
    if (!m_rowWaiting && m_holding && !input) EndHoldAtImageEnd();
    if (!m_rowWaiting && m_placing && (m_eoiSeen || !input)) {
        RunPlacement();
        // The row the image ended in, cut off as it stands.
        if (!m_rowWaiting && !m_placing && m_eoiSeen && m_mcusInRow > 0) MarkRowWaiting(nullptr, nullptr);
    }
    // White rows down to the image height after the image ended inside lost restart intervals.
    if (!m_rowWaiting && !m_placing && m_padToHeight && m_traits.lNumRows != -1 &&
        m_rowsOut < static_cast<DWORD>(m_traits.lNumRows)) {
        m_mcusInRow = 0;
        MarkRowWaiting(nullptr, nullptr);
    }

    if (!m_rowWaiting) {
        if (!input) {
            status = m_eoiSeen ? (IP_DONE | IP_READY_FOR_DATA) : (IP_DONE | IP_INPUT_ERROR | IP_READY_FOR_DATA);
        } else if (m_eoiSeen) {
            *inputUsed = inputLength;
            m_inPos += inputLength;
        } else {
            BitReader br{input, input + inputLength, m_bitBuf, m_bits, false, false};
            // A marker that a run of fill bytes kept back in the previous call.
            bool more = m_seeking || TakeMarker(br, input);
            int r = JR_OK;
            while (more && !m_eoiSeen) {
                if (PlaceStep()) {
                    // An MCU of a lost restart interval (white), or a held one.
                } else if (m_seeking) {
                    more = SeekRestartMarker(br, input);
                } else if (m_restartInterval && m_mcusSinceRestart >= m_restartInterval) {
                    // The interval is complete but its restart marker did not follow.
                    m_seeking = true;
                    m_seekDropped = false;
                    r = JR_MISSING_RESTART;
                    break;
                } else {
                    // Another MCU only while enough input is left for any MCU of this frame; the
                    // first step of a call takes whatever the pipe gave (all that is left).
                    if (br.p != input && static_cast<DWORD>(br.end - br.p) < m_threshold) break;
                    // Corrupt data in the MCU does not stop the call: decoding goes on behind it.
                    DecodeMcu(br);
                    if (br.overrun) break;
                    if (!m_eoiSeen) more = TakeMarker(br, input);
                }
                if (m_mcusInRow >= m_mcusPerRow) {
                    MarkRowWaiting(br.p, br.end);
                    break;
                }
            }
            m_bitBuf = br.buf;
            m_bits = br.bits;
            if (br.overrun) {
                *inputUsed = inputLength;
                m_bits = 0;
                m_bitBuf = 0;
                status |= IP_INPUT_ERROR;
            } else {
                *inputUsed = static_cast<DWORD>(br.p - input);
            }
            m_inPos += *inputUsed;
            if (!br.overrun && r == JR_MISSING_RESTART) {
                // A missing restart marker ends the call; the next one seeks the marker. The word
                // says no more than "ready for data": no row, no error bit.
                *nextInputPos = m_inPos;
                return IP_READY_FOR_DATA;
            }
            if (m_eoiSeen) {
                status |= IP_NEW_OUTPUT_PAGE;
                if (m_placing) RunPlacement();
                // A row cut off by the end of the image is given out as it stands.
                if (m_mcusInRow > 0 && !m_rowWaiting && !m_placing) MarkRowWaiting(nullptr, nullptr);
            }
        }
    }

    if (m_rowWaiting) {
        const LONG height = m_traits.lNumRows;
        if (height == -1 || m_rowsOut < static_cast<DWORD>(height)) {
            const DWORD bytes = OutputRowBytes();
            if (!output || outputSpace < bytes) return IP_FATAL_ERROR;
            DWORD rows = 1;
            DWORD produced = bytes;
            if (m_sampledOutput)
                produced = EmitSampled(output), rows = static_cast<DWORD>(m_vMax);
            else
                EmitRow(output);
            m_rowsOut += rows;
            m_rowInMcuRow += rows;
            m_outPos += produced;
            *outputUsed = produced;
            status |= IP_CONSUMED_ROW | IP_PRODUCED_ROW;
            if (m_rowInMcuRow >= static_cast<DWORD>(m_mcuHeight) ||
                (height != -1 && m_rowsOut >= static_cast<DWORD>(height)))
                m_rowWaiting = false;
        } else {
            m_rowWaiting = false;
        }
    }
    *nextInputPos = m_inPos;
    return status;
}

void CJPEGDecodeTransform::EmitRow(BYTE* out) {
    const DWORD r = m_rowInMcuRow;
    const DWORD g = r / m_vMax, cRow = r % m_vMax;
    const DWORD ppl = static_cast<DWORD>(m_traits.lHorizPixels);
    const BYTE* src[4];
    for (int c = 0; c < m_components; ++c) {
        const DWORD v = m_comp[c].v;
        src[c] = m_rowBuf[c].get() + static_cast<size_t>(g * v + std::min(cRow, v - 1)) * m_rowStride[c];
    }
    if (m_components == 1) {
        std::memcpy(out, src[0], ppl);
        return;
    }
    if (m_components == 3) {
        const Component* k = m_comp;
        [[maybe_unused]] const bool vector = m_simd != SimdLevel::Scalar;
        if (k[0].h == m_hMax && k[1].h == m_hMax && k[2].h == m_hMax) {
            const BYTE *a = src[0], *b = src[1], *c = src[2];
            DWORD x = 0;
#if defined(__SSE2__)
            if (m_simd == SimdLevel::Avx2) {
                x = InterleaveRowShuffle(a, b, c, out, ppl, false);
                out += 3 * x;
            }
            for (; vector && x + 16 <= ppl; x += 16, out += 48) {
                StoreInterleaved3x16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x)),
                                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x)),
                                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + x)), out);
            }
#endif
            for (; x < ppl; ++x, out += 3) {
                out[0] = a[x];
                out[1] = b[x];
                out[2] = c[x];
            }
            return;
        }
        if (m_hMax == 2 && k[0].h == 2 && k[1].h == 1 && k[2].h == 1) {
            const BYTE *a = src[0], *b = src[1], *c = src[2];
            DWORD x = 0;
#if defined(__SSE2__)
            if (m_simd == SimdLevel::Avx2) {
                x = InterleaveRowShuffle(a, b, c, out, ppl, true);
                out += 3 * x;
            }
            for (; vector && x + 16 <= ppl; x += 16, out += 48) {
                const __m128i cb = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + (x >> 1)));
                const __m128i cr = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(c + (x >> 1)));
                StoreInterleaved3x16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x)),
                                     _mm_unpacklo_epi8(cb, cb), _mm_unpacklo_epi8(cr, cr), out);
            }
#endif
            for (; x + 1 < ppl; x += 2, out += 6) {
                const BYTE cb = b[x >> 1], cr = c[x >> 1];
                out[0] = a[x];
                out[1] = cb;
                out[2] = cr;
                out[3] = a[x + 1];
                out[4] = cb;
                out[5] = cr;
            }
            if (x < ppl) {
                out[0] = a[x];
                out[1] = b[x >> 1];
                out[2] = c[x >> 1];
            }
            return;
        }
    }
    const int n = m_components;
    for (int c = 0; c < n; ++c) {
        const BYTE* s = src[c];
        const DWORD* map = m_xmap[c].data();
        BYTE* o = out + c;
        for (DWORD x = 0; x < ppl; ++x, o += n) *o = s[map[x]];
    }
}

DWORD CJPEGDecodeTransform::EmitSampled(BYTE* out) {
    const DWORD g = m_rowInMcuRow / m_vMax;
    DWORD groups = m_mcusPerRow * 8;
    bool allOne = true;
    for (int c = 0; c < m_components; ++c) allOne = allOne && m_comp[c].h == 1 && m_comp[c].v == 1;
    // One component, or three all sampled 1 x 1: the groups stop at the pixels per line (and, for
    // one component with a factor above 1, at the samples its row holds).
    if (m_components == 1 || (m_components == 3 && allOne))
        groups = std::min(groups, static_cast<DWORD>(m_traits.lHorizPixels));
    BYTE* o = out;
    for (DWORD i = 0; i < groups; ++i) {
        for (int c = 0; c < m_components; ++c) {
            const DWORD h = m_comp[c].h, v = m_comp[c].v;
            for (DWORD row = g * v; row < g * v + v; ++row) {
                const BYTE* s = m_rowBuf[c].get() + static_cast<size_t>(row) * m_rowStride[c] + i * h;
                for (DWORD col = 0; col < h; ++col) *o++ = s[col];
            }
        }
    }
    return static_cast<DWORD>(o - out);
}

}  // namespace QVImagePipeline
