// The JPEG decoding transform: decodes one baseline JPEG image arriving in pieces into rows.
#pragma once

#include "scanner/imagepipe/JpegHuffmanTable.h"
#include "scanner/imagepipe/JpegIdct.h"
#include "scanner/imagepipe/Transform.h"

#include <memory>
#include <vector>

namespace QVImagePipeline {

// Thread-bound (driven by one pipe). One object decodes one image.
//
// Header phase (JpegHeaderParser.cpp): SOI .. SOS, or SOI .. the compact 18-byte header.
// Data phase (this file): MCUs into MCU-row buffers; one output row per Convert call while an
// MCU row is waiting.
class CJPEGDecodeTransform : public CTransform {
public:
    // Internal result codes of the header and decoding steps.
    enum Result : int {
        JR_OK = 0,
        JR_DONE = 1,
        JR_NO_MARKER = 3,
        JR_MALFORMED = 4,
        JR_AT_MARKER = 5,
        JR_MISSING_RESTART = 6,
        JR_CORRUPT = 7,
        JR_UNSUPPORTED = 9,
    };

    static constexpr DWORD kHeaderBufferSize = 17000;
    static constexpr DWORD kInputRowSize = 3648;
    static constexpr DWORD kMinDecodeInput = 1824;
    // The most memory the hold of one restart interval may take; beyond it a misnumbered marker's
    // number is taken as it stands.
    static constexpr size_t kMaxHoldBytes = 8u << 20;

    struct Component {
        BYTE h;        // horizontal sampling factor
        BYTE v;        // vertical sampling factor
        BYTE tq;       // quantisation table
        BYTE td;       // DC Huffman table
        BYTE ta;       // AC Huffman table
    };

    CJPEGDecodeTransform();
    ~CJPEGDecodeTransform() override;

    IP_STATUS SetDefaultInputTraits(const IP_IMAGE_TRAITS& traits) override;
    IP_STATUS SetSpec(const IP_XFORM_SPEC& spec) override;
    IP_STATUS GetHeaderBufferSize(DWORD* size) override;
    IP_STATUS GetActualTraits(DWORD inputLength, const BYTE* input, DWORD* inputUsed, DWORD* nextInputPos,
                              IP_IMAGE_TRAITS* inTraits, IP_IMAGE_TRAITS* outTraits) override;
    IP_STATUS GetActualBufferSizes(DWORD* inputRowSize, DWORD* outputRowSize) override;
    IP_STATUS Convert(DWORD inputLength, const BYTE* input, DWORD* inputUsed, DWORD* nextInputPos,
                      DWORD outputSpace, BYTE* output, DWORD* outputUsed, DWORD* outputPos) override;
    IP_STATUS NewPage() override;
    IP_STATUS InsertData() override;

    // Header phase on `length` bytes: JR_DONE with the header's byte count in *used, or a failure.
    int ParseHeader(const BYTE* input, DWORD length, DWORD* used);

    // What the header phase found.
    const IP_IMAGE_TRAITS& Traits() const { return m_traits; }
    int ComponentCount() const { return m_components; }
    const Component& FrameComponent(int i) const { return m_comp[i]; }
    const LONG* QuantTable(int i) const { return m_quant[i]; }
    WORD RestartInterval() const { return m_restartInterval; }
    bool IsG3Fax() const { return m_g3fax; }
    bool CompactHeaderSeen() const { return m_compactSeen; }
    const CJpegHuffmanTable& DcTable(int i) const { return m_dc[i]; }
    const CJpegHuffmanTable& AcTable(int i) const { return m_ac[i]; }

    // Scale factors of the inverse DCT folded into dequantisation, in zigzag order.
    static const double* ScaleFactors();
    static const BYTE* ZigzagToNatural();

private:
    struct BitReader;

    // Header phase (JpegHeaderParser.cpp).
    int ParseFrame(const BYTE* seg, DWORD len);
    int ParseHuffman(const BYTE* seg, DWORD len);
    int ParseQuant(const BYTE* seg, DWORD len);
    int ParseScan(const BYTE* seg, DWORD len);
    void ParseJfif(const BYTE* seg, DWORD len);
    void ParseG3Fax(const BYTE* seg, DWORD len);
    int ParseCompact(const BYTE* seg);
    void SetQuantEntry(int table, int k, DWORD entry);
    bool HandleDnl(const BYTE* seg, DWORD len);

    // Data phase.
    bool SetUpGeometry();
    struct BlockPlan;
    int DecodeMcu(BitReader& br);
    int DecodeBlockSlow(BitReader& br, const BlockPlan& b, LONG* coef, int* extent);
    int DecodeAcSlow(BitReader& br, const CJpegHuffmanTable& ac, const LONG* q, LONG* coef, int kpos, bool ended,
                     int* extent);
    bool ResyncAtFailedBlock(BitReader& br);
    void HandleMarker(BitReader& br, BYTE code);
    void HandleRestart(int found);
    bool StartHold(int found);
    void EndHold(bool intervalsLost);
    void EndHoldAtImageEnd();
    bool PlaceStep();
    void RunPlacement();
    bool TakeMarker(BitReader& br, const BYTE* callStart);
    bool SeekRestartMarker(BitReader& br, const BYTE* callStart);
    void LogResync(int found, DWORD lost);
    void WhiteMcu(DWORD mcu);
    void MarkRowWaiting(const BYTE* p, const BYTE* end);
    DWORD OutputRowBytes() const;
    void EmitRow(BYTE* out);
    DWORD EmitSampled(BYTE* out);

    IP_IMAGE_TRAITS m_traits;
    bool m_sampledOutput;
    bool m_eobAfter64;

    // Frame and tables.
    int m_components;
    Component m_comp[4];
    int m_hMax;
    int m_vMax;
    bool m_frameSeen;
    LONG m_quant[4][64];
    CJpegHuffmanTable m_dc[4];
    CJpegHuffmanTable m_ac[4];
    WORD m_restartInterval;
    bool m_compactSeen;
    bool m_g3fax;

    // Restart state and bit reader. With a restart interval, a lost or misnumbered restart marker
    // makes the decoder seek the next RSTn, DNL or EOI (m_seeking) and then leave the MCUs of the
    // lost intervals white (m_skipMcus).
    //
    // A marker with an unexpected number right at the end of its interval has either a damaged
    // number or intervals were cut out before it. The interval behind it is decoded into the hold
    // (m_holding) until the next marker tells which (its number follows the expected one: the
    // number was damaged; it follows the marker's own: intervals were lost) or the image ends
    // (whichever fills the image exactly; else a damaged number). Then the held MCUs are placed
    // (m_placing): the white MCUs of lost intervals (m_skipMcus), the held MCUs (m_placeMcus),
    // and the rest of a held interval that a marker cut short (m_skipAfterPlace).
    //
    //   expected marker ----------------------------------------------> decode into the rows
    //   unexpected, at its interval's end -> holding --next RSTn / end--> placing --> rows
    int m_nextRestart;
    WORD m_mcusSinceRestart;
    bool m_seeking;
    bool m_seekDropped;           // the seek has passed over data
    DWORD m_skipMcus;
    bool m_padToHeight;           // the image ended while seeking: white rows down to its height
    bool m_holding;
    int m_holdExpected;           // the number the held marker should have had
    int m_holdFound;              // the number it had
    DWORD m_heldMcus;
    bool m_placing;
    DWORD m_placeMcus;            // held MCUs still to place
    DWORD m_placeIndex;           // the next of them
    DWORD m_skipAfterPlace;
    DWORD m_mcuRowsDone;          // MCU rows given to the output so far
    // The hold: per component, MCU-row buffers for one interval (MCU j in row j / MCUs per row).
    std::unique_ptr<BYTE[]> m_holdBuf[4];
    DWORD m_holdRowBytes[4];      // bytes of one MCU row of a component
    bool m_holdTried;             // the hold was allocated, or found too large
    LONG m_pred[4];
    // Coefficients of the block being decoded, all zero between blocks: every block clears again
    // what it may have set.
    alignas(16) LONG m_coef[64];
    ULONGLONG m_bitBuf;           // the valid bits at the top, zeros below them
    int m_bits;

    // The blocks of one MCU in decoding order, with their tables and places (set up with the
    // geometry).
    struct BlockPlan {
        const CJpegHuffmanTable* dc;
        const CJpegHuffmanTable* ac;
        const LONG* quant;
        DWORD offset;             // of the block in its component's MCU-row buffer, in the first MCU
        DWORD mcuBytes;           // from one MCU to the next in that buffer
        DWORD stride;
        BYTE comp;
        bool compensate;          // fax luminance clipping compensation
    };
    static constexpr int kMaxBlocksPerMcu = 64;
    BlockPlan m_plan[kMaxBlocksPerMcu];
    int m_blocksPerMcu;

    // Geometry and MCU-row buffers.
    int m_mcuWidth;
    int m_mcuHeight;
    DWORD m_mcusPerRow;
    DWORD m_threshold;            // decode another MCU only while this many input bytes are left
    std::unique_ptr<BYTE[]> m_rowBuf[4];
    DWORD m_rowStride[4];
    std::vector<DWORD> m_xmap[4]; // output pixel to sample column, per component

    // Progress.
    DWORD m_mcusInRow;
    bool m_rowWaiting;
    DWORD m_rowInMcuRow;
    DWORD m_rowsOut;
    DWORD m_outPos;
    DWORD m_inPos;
    bool m_eoiSeen;

    // Instruction set, chosen when the header is parsed.
    SimdLevel m_simd;
    JpegIdctStoreFn m_idctStore;
};

}  // namespace QVImagePipeline
