// ATL's exception object (atlexcept.h): what ATL's helpers throw for a failed HRESULT. Only the
// class, for code that catches it; AtlThrow itself is not stood in.
#pragma once

#include "win/types.h"

namespace ATL {

class CAtlException {
public:
    CAtlException(HRESULT hr = E_FAIL) noexcept : m_hr(hr) {}
    operator HRESULT() const noexcept { return m_hr; }

    HRESULT m_hr;
};

}  // namespace ATL
