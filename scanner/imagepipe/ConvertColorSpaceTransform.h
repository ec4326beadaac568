// The colour-space conversion transform: converts rows of 3-byte pixels between colour spaces.
#pragma once

#include "scanner/imagepipe/ImageSimd.h"
#include "scanner/imagepipe/Transform.h"

namespace QVImagePipeline {

// Conversion modes (word 0 of the specification record; word 2 is the gamma as 16.16, 0 = 2.2).
enum ColorConversionMode : LONG {
    CCS_YCC_TO_LAB = 0,
    CCS_LAB_TO_YCC = 1,
    CCS_YCC_TO_RGB = 2,
    CCS_RGB_TO_YCC = 3,
    CCS_HLS_TO_RGB = 4,
    CCS_RGB_TO_HLS = 5,
    CCS_SWAP_RGB_BGR = 100,
};

// Thread-bound (driven by one pipe); the shared tables it reads are immutable.
class CConvertColorSpaceTransform : public CTransform {
public:
    CConvertColorSpaceTransform();
    ~CConvertColorSpaceTransform() override;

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

    // Converts `pixels` 3-byte pixels; false when the mode is unknown.
    bool ConvertPixels(const BYTE* in, BYTE* out, DWORD pixels) const;
    const BYTE* TransferTable() const { return m_transfer; }
    LONG Mode() const { return m_mode; }

private:
    DWORD RowBytes() const;
    void BuildTransferTable(DWORD gamma);

    IP_IMAGE_TRAITS m_traits;
    LONG m_mode;
    SimdLevel m_simd;  // instruction set, chosen when the conversion is set up
    BYTE m_transfer[256];
    DWORD m_rows;
    DWORD m_inPos;
    DWORD m_outPos;
};

}  // namespace QVImagePipeline
