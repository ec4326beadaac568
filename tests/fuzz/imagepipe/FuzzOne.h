// One fuzz input through the header phase and the whole engine pipeline (shared by the fuzzer and the regression test).
#pragma once

#include "scanner/imagepipe/ConvertColorSpaceTransform.h"
#include "scanner/imagepipe/ImagePipe.h"
#include "scanner/imagepipe/JPEGDecodeTransform.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace qvfuzz {

constexpr size_t kMaxInput = 1 << 16;

// What one input gave: the rows out and an FNV-1a digest of every byte the pipe gave out.
struct FuzzOutcome {
    LONG rowsOut = -1;
    uint64_t digest = 14695981039346656037ull;
};

// The first byte chooses the chunking and the options; the rest is the page. Returns the pipe's
// last status (0 when the input was skipped).
inline QVImagePipeline::IP_STATUS FuzzOne(const BYTE* data, size_t size, FuzzOutcome* outcome = nullptr) {
    using namespace QVImagePipeline;
    if (size < 1 || size > kMaxInput) return 0;
    const BYTE control = data[0];
    ++data;
    --size;

    {
        CJPEGDecodeTransform header;
        IP_IMAGE_TRAITS t{640, 24, 3, 300 << 16, 300 << 16, -1, 1, 1, control & 1};
        header.SetDefaultInputTraits(t);
        DWORD used = 0;
        header.ParseHeader(data, static_cast<DWORD>(size), &used);
        if (used > size) __builtin_trap();
    }

    CImagePipe pipe;
    auto* jpeg = new CJPEGDecodeTransform();
    jpeg->m_spec.dw[0] = (control >> 1) & 1;   // sampled layout
    jpeg->m_spec.dw[2] = (control >> 2) & 1;   // end-of-block after 64 coefficients
    pipe.AddTransform(jpeg);
    auto* color = new CConvertColorSpaceTransform();
    color->m_spec.dw[0] = (control & 0x08) ? 0 : 2;
    pipe.AddTransform(color);
    IP_IMAGE_TRAITS t{640, 24, 3, 0x012C0000, 0x012C0000, -1, 1, 1, control & 1};
    pipe.ipSetDefaultInputTraits(t);

    const DWORD chunk = (control & 0x80) ? 0xFFFFFFFFu : 1u + ((control >> 4) & 7u) * 997u;
    std::vector<BYTE> out(4096 + 13);
    size_t pos = 0;
    IP_STATUS status = 0;
    for (int calls = 0; calls < 200000; ++calls) {
        const bool more = pos < size;
        const DWORD n = more ? static_cast<DWORD>(std::min<size_t>(chunk, size - pos)) : 0;
        DWORD used = 0, next = 0, produced = 0, outPos = 0;
        status = pipe.ipConvert(n, more ? data + pos : nullptr, &used, &next, static_cast<DWORD>(out.size()),
                                out.data(), &produced, &outPos);
        if (used > n || produced > out.size()) __builtin_trap();
        if (outcome) {
            for (DWORD i = 0; i < produced; ++i) outcome->digest = (outcome->digest ^ out[i]) * 1099511628211ull;
        }
        pos += used;
        if (status & (IP_DONE | IP_FATAL_ERROR | IP_INPUT_ERROR)) break;
    }
    IP_IMAGE_TRAITS in{}, outTraits{};
    if (pipe.ipGetImageTraits(&in, &outTraits) == IP_DONE && outcome) outcome->rowsOut = outTraits.lNumRows;
    return status;
}

}  // namespace qvfuzz
