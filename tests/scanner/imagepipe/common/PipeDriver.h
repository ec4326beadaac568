// Drives an image pipe set up as the scan engine sets it up, feeding a page in chosen chunk sizes.
#pragma once

#include "scanner/imagepipe/ConvertColorSpaceTransform.h"
#include "scanner/imagepipe/ImagePipe.h"
#include "scanner/imagepipe/JPEGDecodeTransform.h"

#include <functional>
#include <memory>
#include <vector>

namespace qvtest {

struct PipeRun {
    QVImagePipeline::IP_STATUS status = 0;   // the last status of the pipe
    std::vector<BYTE> out;                   // every byte the pipe gave out
    QVImagePipeline::IP_IMAGE_TRAITS inTraits{};
    QVImagePipeline::IP_IMAGE_TRAITS outTraits{};
    bool traitsOk = false;
    size_t calls = 0;
};

struct PipeOptions {
    std::function<DWORD(size_t call)> inChunk = [](size_t) { return 0x7FFFFFFFu; };
    DWORD outSpace = 1u << 20;
    bool useDnlHeight = false;
    DWORD colorMode = 2;        // YCbCr to RGB, as the engine sets it
    DWORD decoderWord0 = 0;     // sampled output
    DWORD decoderWord2 = 0;     // end-of-block after 64 coefficients
    bool discardOutput = false;
};

// The engine's pipeline: JPEG decoding then colour-space conversion, default traits 640 x 24 bpp,
// 300 dpi, height not given.
inline std::unique_ptr<QVImagePipeline::CImagePipe> MakeEnginePipe(const PipeOptions& o) {
    using namespace QVImagePipeline;
    auto pipe = std::make_unique<CImagePipe>();
    auto* jpeg = new CJPEGDecodeTransform();
    jpeg->m_spec.dw[0] = o.decoderWord0;
    jpeg->m_spec.dw[2] = o.decoderWord2;
    pipe->AddTransform(jpeg);
    auto* color = new CConvertColorSpaceTransform();
    color->m_spec.dw[0] = o.colorMode;
    color->m_spec.dw[1] = 0;
    pipe->AddTransform(color);
    IP_IMAGE_TRAITS t{640, 24, 3, 0x012C0000, 0x012C0000, -1, 1, 1, o.useDnlHeight ? 1 : 0};
    pipe->ipSetDefaultInputTraits(t);
    return pipe;
}

// Feeds `data` until the pipe reports done or an error (or stops making progress).
inline PipeRun RunPipe(QVImagePipeline::CImagePipe& pipe, const std::vector<BYTE>& data, const PipeOptions& o) {
    using namespace QVImagePipeline;
    PipeRun run;
    std::vector<BYTE> buf(o.outSpace ? o.outSpace : 1);
    size_t pos = 0;
    size_t idle = 0;
    while (run.calls < 50'000'000) {
        const bool more = pos < data.size();
        const DWORD n = more ? static_cast<DWORD>(std::min<size_t>(o.inChunk(run.calls), data.size() - pos)) : 0;
        DWORD used = 0, next = 0, produced = 0, outPos = 0;
        run.status = pipe.ipConvert(n, more ? data.data() + pos : nullptr, &used, &next, o.outSpace,
                                    o.discardOutput ? nullptr : buf.data(), &produced, &outPos);
        ++run.calls;
        pos += used;
        if (!o.discardOutput) run.out.insert(run.out.end(), buf.begin(), buf.begin() + produced);
        if (run.status & (IP_DONE | IP_FATAL_ERROR | IP_INPUT_ERROR)) break;
        idle = (used || produced) ? 0 : idle + 1;
        if (idle > 1000) break;
    }
    run.traitsOk = pipe.ipGetImageTraits(&run.inTraits, &run.outTraits) == IP_DONE;
    return run;
}

inline PipeRun DecodePage(const std::vector<BYTE>& data, const PipeOptions& o = PipeOptions()) {
    auto pipe = MakeEnginePipe(o);
    return RunPipe(*pipe, data, o);
}

}  // namespace qvtest
