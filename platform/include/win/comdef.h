// _com_error: the exception that COM wrappers throw for a failed HRESULT (the subset used).
#pragma once

#include "win/types.h"

class _com_error {
public:
    explicit _com_error(HRESULT hr) noexcept : m_hr(hr) {}
    HRESULT Error() const noexcept { return m_hr; }

private:
    HRESULT m_hr;
};
