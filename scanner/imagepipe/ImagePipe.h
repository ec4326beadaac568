// The image pipe: passes the byte stream of one page through a chain of transforms.
#pragma once

#include "scanner/imagepipe/ImageTraits.h"
#include "scanner/imagepipe/PipeBuffer.h"
#include "scanner/imagepipe/Transform.h"

#include <memory>
#include <vector>

namespace QVImagePipeline {

// One pipe per page. Thread-bound: used by one thread at a time, holds no lock. Never throws.
//
// Data flow: caller input -> gather buffer -> transform 0 -> A/B -> ... -> last transform ->
// output buffer -> caller output. The first transform always sees at least its input chunk size
// while input is still flowing.
class CImagePipe {
public:
    CImagePipe();
    ~CImagePipe();
    CImagePipe(const CImagePipe&) = delete;
    CImagePipe& operator=(const CImagePipe&) = delete;

    // Appends an owned transform; a null pointer is ignored.
    void AddTransform(CTransform* transform);

    IP_STATUS ipSetDefaultInputTraits(const IP_IMAGE_TRAITS& traits);
    // A null output discards the produced bytes and makes the output space unlimited. The status
    // holds only IP_DONE, IP_FATAL_ERROR and IP_INPUT_ERROR.
    IP_STATUS ipConvert(DWORD inputLength, const BYTE* input, DWORD* inputUsed, DWORD* nextInputPos,
                        DWORD outputSpace, BYTE* output, DWORD* outputUsed, DWORD* outputPos);
    IP_STATUS ipGetImageTraits(IP_IMAGE_TRAITS* inTraits, IP_IMAGE_TRAITS* outTraits);

    size_t TransformCount() const { return m_transforms.size(); }
    CTransform* Transform(size_t index) const { return m_transforms[index].get(); }
    DWORD RowsIn() const { return m_rowsIn; }
    DWORD RowsOut() const { return m_rowsOut; }

private:
    IP_STATUS Fatal(DWORD* nextInputPos);
    IP_STATUS Finish(IP_STATUS status, DWORD* nextInputPos);
    bool GrowIntermediate(DWORD size);
    bool AfterHeader(size_t index, CTransform* t, IP_STATUS* accumulated);

    std::vector<std::unique_ptr<CTransform>> m_transforms;

    // Input gather buffer of the first transform.
    CPipeBuffer m_in;
    DWORD m_inOffset;   // read offset
    DWORD m_inHeld;     // bytes held from the read offset on
    DWORD m_inPos;      // stream position of the byte at the read offset

    // Output buffer of the last transform.
    CPipeBuffer m_out;
    DWORD m_outOffset;
    DWORD m_outPending;
    DWORD m_outPos;     // output position of the pending bytes

    // Intermediate buffers between transforms.
    CPipeBuffer m_bufA;
    CPipeBuffer m_bufB;
    DWORD m_aBytes;
    LONG m_aConsumer;   // index of the transform that is to consume A, -1 when A is empty

    IP_STATUS m_reportMask;
    DWORD m_rowsIn;
    DWORD m_rowsOut;
    DWORD m_pagesIn;
    DWORD m_pagesOut;
    bool m_lastHeaderDone;
    bool m_broken;      // a fatal status left the pipe unusable
    DWORD m_idleRuns;   // consecutive transform runs without visible progress
};

}  // namespace QVImagePipeline
