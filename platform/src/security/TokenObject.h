// The kernel object behind an access-token handle (inside the platform layer). Each handle has an
// object of its own, which keeps the access it was opened with. Immutable once published.
#pragma once

#include "platform/handles.h"

namespace plat {

class TokenObject : public KernelObject {
public:
    const char* Kind() const override { return "token"; }
    TOKEN_TYPE type = TokenPrimary;
    SECURITY_IMPERSONATION_LEVEL level = SecurityAnonymous;  // impersonation tokens only
    DWORD access = 0;                                        // of this handle
};

}  // namespace plat
