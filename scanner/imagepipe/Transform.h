// The abstract base of every image-pipe transform: its state, traits and the operations the pipe drives.
#pragma once

#include "scanner/imagepipe/ImageTraits.h"

namespace QVImagePipeline {

// State of a transform inside the pipe.
//
//   NOT_SET_UP -> HEADER -> READY <-> OUTPUT_PENDING
//                              \          /
//                               FLUSHING -> FINISHED
enum TransformPipeState : LONG {
    XS_NOT_SET_UP = 0,     // not yet set up
    XS_HEADER = 1,         // header phase
    XS_READY = 2,          // converting, ready for input
    XS_OUTPUT_PENDING = 3, // converting, output still to give (no input wanted)
    XS_FLUSHING = 4,       // no more input will come
    XS_FINISHED = 5,
};

// One step of the pipe. A transform object is thread-bound: the pipe that owns it drives it from
// one thread at a time.
class CTransform {
public:
    CTransform();
    virtual ~CTransform();
    CTransform(const CTransform&) = delete;
    CTransform& operator=(const CTransform&) = delete;

    virtual IP_STATUS SetDefaultInputTraits(const IP_IMAGE_TRAITS& traits) = 0;
    virtual IP_STATUS SetSpec(const IP_XFORM_SPEC& spec) = 0;
    virtual IP_STATUS GetHeaderBufferSize(DWORD* size) = 0;
    virtual IP_STATUS GetActualTraits(DWORD inputLength, const BYTE* input, DWORD* inputUsed, DWORD* nextInputPos,
                                      IP_IMAGE_TRAITS* inTraits, IP_IMAGE_TRAITS* outTraits) = 0;
    virtual IP_STATUS GetActualBufferSizes(DWORD* inputRowSize, DWORD* outputRowSize) = 0;
    // A null input means that no more input will come.
    virtual IP_STATUS Convert(DWORD inputLength, const BYTE* input, DWORD* inputUsed, DWORD* nextInputPos,
                              DWORD outputSpace, BYTE* output, DWORD* outputUsed, DWORD* outputPos) = 0;
    virtual IP_STATUS NewPage() = 0;
    virtual IP_STATUS InsertData() = 0;

    // Data the pipe reads and writes directly.
    DWORD m_dwKind;              // IP_XFORM_JPEG_DECODE, IP_XFORM_CONVERT_COLOR_SPACE, ...
    LONG m_pipeState;            // TransformPipeState
    IP_XFORM_SPEC m_spec;        // filled by the pipe's user before the first conversion
    IP_IMAGE_TRAITS m_inTraits;
    IP_IMAGE_TRAITS m_outTraits;
    DWORD m_dwInChunkSize;       // the header buffer size, after the header phase the input row size
    DWORD m_dwOutRowSize;
};

}  // namespace QVImagePipeline
