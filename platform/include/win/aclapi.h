// The security of named objects: who owns a file or folder.
#pragma once

#include "win/security.h"
#include "win/types.h"

typedef enum _SE_OBJECT_TYPE {
    SE_UNKNOWN_OBJECT_TYPE = 0,
    SE_FILE_OBJECT = 1,
} SE_OBJECT_TYPE;

// SE_FILE_OBJECT with OWNER_SECURITY_INFORMATION only: the owner of the file or folder itself (a
// link is not followed), the SID of the host account that owns it (as OpenProcessToken names
// users) unless a test set another (platform/securitytest.h). *ppSecurityDescriptor (LocalFree)
// holds the SID *ppsidOwner points into. Returns the Windows error (ERROR_FILE_NOT_FOUND,
// ERROR_PATH_NOT_FOUND, ...); other object types or information: ERROR_CALL_NOT_IMPLEMENTED.
DWORD GetNamedSecurityInfoW(LPCWSTR pObjectName, SE_OBJECT_TYPE ObjectType, SECURITY_INFORMATION SecurityInfo,
                            PSID* ppsidOwner, PSID* ppsidGroup, PACL* ppDacl, PACL* ppSacl,
                            PSECURITY_DESCRIPTOR* ppSecurityDescriptor);
