// The abstract base of every image-pipe transform.
#include "scanner/imagepipe/Transform.h"

#include <cstring>

namespace QVImagePipeline {

CTransform::CTransform() : m_dwKind(0), m_pipeState(XS_NOT_SET_UP), m_dwInChunkSize(0), m_dwOutRowSize(0) {
    std::memset(&m_spec, 0, sizeof(m_spec));
    std::memset(&m_inTraits, 0, sizeof(m_inTraits));
    std::memset(&m_outTraits, 0, sizeof(m_outTraits));
}

CTransform::~CTransform() = default;

}  // namespace QVImagePipeline
