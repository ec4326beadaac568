// The image pipe: passes the byte stream of one page through a chain of transforms.
#include "scanner/imagepipe/ImagePipe.h"

#include "scanner/imagepipe/ImagePipeLog.h"

#include <algorithm>
#include <cstring>

namespace QVImagePipeline {

namespace {

QVLogging::CLogSourceFile s_sourceFile(u"ZQOImagePipe.cpp");

// Lower bound for the pipe's first input buffer and its final output buffer.
constexpr DWORD kMinBufferSize = 4000;
// A transform that neither consumes, produces nor changes state this many times in a row is
// stuck: the pipe gives up instead of spinning.
constexpr DWORD kMaxIdleRuns = 64;

}  // namespace

// m_aConsumer -1 means no transform owns the bytes in buffer A. Only the statuses in m_reportMask
// stop ipConvert and reach the caller.
CImagePipe::CImagePipe()
    : m_inOffset(0), m_inHeld(0), m_inPos(0), m_outOffset(0), m_outPending(0), m_outPos(0), m_aBytes(0),
      m_aConsumer(-1), m_reportMask(IP_DONE | IP_FATAL_ERROR | IP_INPUT_ERROR), m_rowsIn(0), m_rowsOut(0),
      m_pagesIn(0), m_pagesOut(0), m_lastHeaderDone(false), m_broken(false), m_idleRuns(0) {}

CImagePipe::~CImagePipe() = default;

void CImagePipe::AddTransform(CTransform* transform) {
    // A null pointer is ignored. Transforms run in the order they are added: the first receives
    // the caller's input, and the last fills the caller's output.
    if (transform) m_transforms.emplace_back(transform);
}

IP_STATUS CImagePipe::ipSetDefaultInputTraits(const IP_IMAGE_TRAITS& traits) {
    QVLogging::CLogFunction log(FaxImageUtilsLogModule(), &s_sourceFile, u"CImagePipe::ipSetDefaultInputTraits",
                                __LINE__);
    // Allowed only while the first transform is still not set up.
    if (m_transforms.empty() || m_transforms[0]->m_pipeState != XS_NOT_SET_UP) return IP_FATAL_ERROR;
    IP_IMAGE_TRAITS t = traits;
    // A DPI below 0x10000 is taken as a whole number and moved to 16.16, e.g. 300 becomes
    // 19660800.
    if (t.lHorizDPI < 0x10000) t.lHorizDPI = static_cast<LONG>(static_cast<DWORD>(t.lHorizDPI) << 16);
    if (t.lVertDPI < 0x10000) t.lVertDPI = static_cast<LONG>(static_cast<DWORD>(t.lVertDPI) << 16);
    m_transforms[0]->m_inTraits = t;
    return IP_DONE;
}

IP_STATUS CImagePipe::ipGetImageTraits(IP_IMAGE_TRAITS* inTraits, IP_IMAGE_TRAITS* outTraits) {
    QVLogging::CLogFunction log(FaxImageUtilsLogModule(), &s_sourceFile, u"CImagePipe::ipGetImageTraits", __LINE__);
    if (m_transforms.empty()) return IP_FATAL_ERROR;
    CTransform* first = m_transforms.front().get();
    CTransform* last = m_transforms.back().get();
    if (inTraits && first->m_pipeState < XS_READY) return IP_FATAL_ERROR;
    if (outTraits && last->m_pipeState < XS_READY) return IP_FATAL_ERROR;
    if (inTraits) *inTraits = first->m_inTraits;
    if (outTraits) *outTraits = last->m_outTraits;
    return IP_DONE;
}

IP_STATUS CImagePipe::Fatal(DWORD* nextInputPos) {
    // Sticks: every later ipConvert returns IP_FATAL_ERROR at once.
    m_broken = true;
    if (nextInputPos) *nextInputPos = m_inPos + m_inHeld;
    return IP_FATAL_ERROR;
}

IP_STATUS CImagePipe::Finish(IP_STATUS status, DWORD* nextInputPos) {
    *nextInputPos = m_inPos + m_inHeld;
    if (m_lastHeaderDone) status |= IP_PARSED_HEADER;
    return static_cast<IP_STATUS>(status & m_reportMask);
}

// A and B stay the same size because Swap exchanges them. The size never shrinks, and A keeps its
// m_aBytes of pending data across the resize.
bool CImagePipe::GrowIntermediate(DWORD size) {
    if (size <= m_bufA.Size() && m_bufA.Data() && m_bufB.Data()) return true;
    DWORD newSize = std::max(size, m_bufA.Size());
    return m_bufA.Resize(newSize, m_aBytes) && m_bufB.Resize(newSize, 0);
}

// Buffers after a completed header phase of transform `index`.
bool CImagePipe::AfterHeader(size_t index, CTransform* t, IP_STATUS* accumulated) {
    DWORD inRow = 0, outRow = 0;
    if (t->GetActualBufferSizes(&inRow, &outRow) & IP_FATAL_ERROR) return false;
    t->m_dwInChunkSize = inRow;
    t->m_dwOutRowSize = outRow;
    const bool first = index == 0;
    const bool last = index + 1 == m_transforms.size();
    if (first) {
        DWORD size = std::max({inRow, kMinBufferSize, m_inHeld});
        // Moves held input to the front of the buffer before it is resized.
        if (m_inOffset && m_inHeld) std::memmove(m_in.Data(), m_in.Data() + m_inOffset, m_inHeld);
        m_inOffset = 0;
        if (!m_in.Resize(size, m_inHeld)) return false;
    }
    DWORD need = 0;
    // Intermediate buffers must hold every input chunk of a non-first transform and every output
    // row of a non-last one, counting only transforms already ready plus this one.
    for (size_t i = 0; i < m_transforms.size(); ++i) {
        CTransform* x = m_transforms[i].get();
        if (x->m_pipeState < XS_READY && x != t) continue;
        if (i > 0) need = std::max(need, x->m_dwInChunkSize);
        if (i + 1 < m_transforms.size()) need = std::max(need, x->m_dwOutRowSize);
    }
    if (m_transforms.size() > 1 && !GrowIntermediate(std::max<DWORD>(need, 1))) return false;
    if (last) {
        if (!m_out.Resize(std::max(outRow, kMinBufferSize), 0)) return false;
        m_outOffset = 0;
        m_lastHeaderDone = true;
        *accumulated |= IP_PARSED_HEADER;
    }
    return true;
}

IP_STATUS CImagePipe::ipConvert(DWORD inputLength, const BYTE* input, DWORD* inputUsed, DWORD* nextInputPos,
                                DWORD outputSpace, BYTE* output, DWORD* outputUsed, DWORD* outputPos) {
    // Each round delivers pending output, picks one transform, runs it once, then books its input,
    // output and state. The loop returns when the caller's output is full, a reported flag is set,
    // more input is needed, every transform has finished, or an error occurs.
    if (!inputUsed || !nextInputPos || !outputUsed || !outputPos || m_transforms.empty()) return Fatal(nextInputPos);
    *inputUsed = 0;
    *outputUsed = 0;
    if (m_broken) return Fatal(nextInputPos);
    if (!input) inputLength = 0;

    const size_t count = m_transforms.size();
    IP_STATUS acc = 0;
    for (;;) {
        // Pending output first, and only in stream order.
        if (*outputUsed == 0) *outputPos = m_outPos;
        if (m_outPending) {
            // Pending bytes that do not directly follow what this call has already copied wait for
            // the next call, so each call returns one contiguous run.
            if (*outputPos + *outputUsed != m_outPos) return Finish(acc, nextInputPos);
            DWORD n = m_outPending;
            // With a null output the pending bytes are dropped but still counted as delivered.
            if (output) n = std::min(n, outputSpace - *outputUsed);
            if (output && n) std::memcpy(output + *outputUsed, m_out.Data() + m_outOffset, n);
            m_outOffset += n;
            m_outPending -= n;
            m_outPos += n;
            *outputUsed += n;
            if (m_outPending) return Finish(acc, nextInputPos);
            m_outOffset = 0;
        }
        if (acc & m_reportMask) return Finish(acc, nextInputPos);

        // Which transform runs next.
        size_t idx = count;
        // Priority: the consumer of buffer A while it holds data, then the furthest-downstream
        // transform with output pending, then the first transform not yet finished.
        if (m_aConsumer >= 0 && m_aBytes) {
            idx = static_cast<size_t>(m_aConsumer);
        } else {
            for (size_t i = count; i-- > 0;) {
                if (m_transforms[i]->m_pipeState == XS_OUTPUT_PENDING) {
                    idx = i;
                    break;
                }
            }
            if (idx == count) {
                for (size_t i = 0; i < count; ++i) {
                    if (m_transforms[i]->m_pipeState != XS_FINISHED) {
                        idx = i;
                        break;
                    }
                }
            }
        }
        // Every transform has finished, so all input counts as used and the row counts are written
        // into the end traits.
        if (idx == count) {
            *inputUsed = inputLength;
            acc |= IP_DONE;
            m_transforms.back()->m_outTraits.lNumRows = static_cast<LONG>(m_rowsOut);
            m_transforms.front()->m_inTraits.lNumRows = static_cast<LONG>(m_rowsIn);
            return Finish(acc, nextInputPos);
        }

        CTransform* t = m_transforms[idx].get();
        CTransform* prev = idx > 0 ? m_transforms[idx - 1].get() : nullptr;
        const bool first = idx == 0;
        const bool last = idx + 1 == count;

        if (t->m_pipeState == XS_NOT_SET_UP) {
            if (prev) {
                if (prev->m_pipeState < XS_READY) return Fatal(nextInputPos);
                t->m_inTraits = prev->m_outTraits;
            }
            DWORD headerSize = 0;
            // These three calls run in this order once per transform. Only the first transform may
            // ask for header bytes, because later ones get no header input from the pipe.
            if (t->SetDefaultInputTraits(t->m_inTraits) != IP_DONE || t->SetSpec(t->m_spec) != IP_DONE ||
                t->GetHeaderBufferSize(&headerSize) != IP_DONE)
                return Fatal(nextInputPos);
            if (first) {
                if (!m_in.Resize(std::max<DWORD>(headerSize, 1), 0)) return Fatal(nextInputPos);
                m_inOffset = 0;
                m_inHeld = 0;
            } else if (headerSize != 0) {
                return Fatal(nextInputPos);
            }
            t->m_dwInChunkSize = headerSize;
            t->m_pipeState = XS_HEADER;
        }

        if (t->m_pipeState == XS_READY) {
            // Flushing begins for the first transform when input is null and nothing is held, and
            // for the others when their predecessor has finished and buffer A is empty.
            bool noMore = first ? (!input && m_inHeld == 0) : (prev->m_pipeState == XS_FINISHED && m_aBytes == 0);
            if (noMore) t->m_pipeState = XS_FLUSHING;
        }

        const LONG state = t->m_pipeState;
        const BYTE* src = nullptr;
        DWORD srcLen = 0;
        if (first) {
            if ((state == XS_HEADER || state == XS_READY) && input) {
                DWORD chunk = t->m_dwInChunkSize;
                // Held bytes are moved to the front when the space after the offset cannot take a
                // chunk or the buffer is filled to its end.
                if (m_in.Size() - m_inOffset < chunk || m_inOffset + m_inHeld == m_in.Size()) {
                    if (m_inHeld) std::memmove(m_in.Data(), m_in.Data() + m_inOffset, m_inHeld);
                    m_inOffset = 0;
                }
                DWORD room = m_in.Size() - m_inOffset - m_inHeld;
                DWORD take = std::min(room, inputLength - *inputUsed);
                if (take) std::memcpy(m_in.Data() + m_inOffset + m_inHeld, input + *inputUsed, take);
                m_inHeld += take;
                *inputUsed += take;
                // Waits for a whole chunk before calling the transform; the caller must supply
                // more input.
                if (m_inHeld < chunk) return Finish(acc, nextInputPos);
            }
            if (state != XS_FLUSHING) {
                src = m_in.Data() + m_inOffset;
                srcLen = m_inHeld;
            }
        } else if (state == XS_HEADER || state == XS_READY) {
            // A non-first transform reading input must be the recorded consumer of a non-empty
            // buffer A.
            if (m_aConsumer != static_cast<LONG>(idx) || m_aBytes == 0) return Fatal(nextInputPos);
            src = m_bufA.Data();
            srcLen = m_aBytes;
        } else if (state == XS_OUTPUT_PENDING) {
            src = m_bufA.Data();
            srcLen = 0;
        }

        // The last transform may not overwrite m_out while earlier output is still undelivered.
        if (last && state != XS_HEADER && m_outPending) return Fatal(nextInputPos);

        DWORD used = 0, nextPos = 0, produced = 0, producedPos = 0;
        IP_STATUS st;
        if (state == XS_HEADER) {
            st = t->GetActualTraits(srcLen, src, &used, &nextPos, &t->m_inTraits, &t->m_outTraits);
        } else {
            // Non-last output goes to B and is later swapped into A for the next transform.
            CPipeBuffer& dst = last ? m_out : m_bufB;
            st = t->Convert(srcLen, src, &used, &nextPos, dst.Size(), dst.Data(), &produced, &producedPos);
            if (produced > dst.Size()) return Fatal(nextInputPos);
        }
        if (st & IP_FATAL_ERROR) return Fatal(nextInputPos);
        if (st & IP_INPUT_ERROR) acc |= IP_INPUT_ERROR;
        if (used > srcLen) return Fatal(nextInputPos);

        // Input bookkeeping.
        if (!first) {
            if (used) {
                // Buffer A must be consumed whole or not at all.
                if (used != m_aBytes) return Fatal(nextInputPos);
                m_aBytes = 0;
                m_aConsumer = -1;
            }
        } else if (state != XS_FLUSHING) {
            m_inHeld -= used;
            m_inOffset += used;
            m_inPos += used;
            if (m_inHeld == 0) m_inOffset = 0;
            // A next position other than the consumed one is a seek: held input is discarded and
            // the stream position jumps.
            if (nextPos != m_inPos) {
                m_inHeld = 0;
                m_inOffset = 0;
                m_inPos = nextPos;
            }
        }
        // Output bookkeeping.
        if (state != XS_HEADER && produced) {
            if (last) {
                m_outPending = produced;
                m_outOffset = 0;
                m_outPos = producedPos;
            } else {
                // A new output into A while it still holds data would lose bytes.
                if (m_aBytes) return Fatal(nextInputPos);
                m_bufA.Swap(m_bufB);
                m_aBytes = produced;
                m_aConsumer = static_cast<LONG>(idx + 1);
            }
        }

        if (state == XS_HEADER) {
            if (st & IP_DONE) {
                if (!AfterHeader(idx, t, &acc)) return Fatal(nextInputPos);
                // A finished header moves the transform to ready or to output pending, depending
                // on IP_READY_FOR_DATA.
                t->m_pipeState = (st & IP_READY_FOR_DATA) ? XS_READY : XS_OUTPUT_PENDING;
            }
        } else {
            if (first) {
                if (st & IP_CONSUMED_ROW) {
                    ++m_rowsIn;
                    acc |= IP_CONSUMED_ROW;
                }
                if (st & IP_NEW_OUTPUT_PAGE) {
                    ++m_pagesIn;
                    acc |= IP_NEW_INPUT_PAGE;
                }
            }
            if (last) {
                if (st & IP_PRODUCED_ROW) {
                    ++m_rowsOut;
                    acc |= IP_PRODUCED_ROW;
                }
                if (st & IP_NEW_OUTPUT_PAGE) {
                    ++m_pagesOut;
                    acc |= IP_NEW_OUTPUT_PAGE;
                }
            } else if (!first && (st & IP_NEW_OUTPUT_PAGE)) {
                // A middle transform's page break is passed on to the next transform.
                m_transforms[idx + 1]->NewPage();
            }
            // IP_DONE ends a transform. A flushing transform stays flushing until it reports
            // IP_DONE.
            if (st & IP_DONE)
                t->m_pipeState = XS_FINISHED;
            else if (t->m_pipeState != XS_FLUSHING)
                t->m_pipeState = (st & IP_READY_FOR_DATA) ? XS_READY : XS_OUTPUT_PENDING;
        }

        // A round that moves no bytes, changes no state and reports no input error counts as idle.
        // The 65th idle round in a row is fatal.
        if (used == 0 && produced == 0 && t->m_pipeState == state && !(st & IP_INPUT_ERROR)) {
            if (++m_idleRuns > kMaxIdleRuns) return Fatal(nextInputPos);
        } else {
            m_idleRuns = 0;
        }
    }
}

}  // namespace QVImagePipeline
