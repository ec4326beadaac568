// Names and security of kernel objects shared by all users and services, and Windows version tests.
#pragma once

#include <windows.h>

#include <string>

namespace QVUtils {

// Static routines without state: reentrant.
class CKernelObjectUtils {
public:
    // Fills the record (length, inheritable handle, a descriptor made from SDDL). The descriptor
    // is allocated by the conversion: free it with LocalFree once the object is created. E_FAIL
    // (descriptor null) when the conversion fails.
    static HRESULT CreateGlobalSecurityAttributes(SECURITY_ATTRIBUTES* attributes);
    // "Global\" + the name with every "\" turned into "#"; E_INVALIDARG for an empty name.
    static HRESULT GenerateObjectName(const std::u16string& name, std::u16string& objectName);
    static bool IsVistaOrLater();
    static bool IsWindows7OrLater();

    // The access list of objects shared by all users: full access for LocalSystem, the
    // Administrators and LocalService; read, write, execute and delete (no change of permissions
    // or owner) for interactive, authenticated, Remote Desktop and power users and users; inherited
    // by objects and folders created inside.
    static const WCHAR* const kGlobalObjectSddl;

private:
    static HRESULT CreateSecurityAttributes(SECURITY_ATTRIBUTES* attributes, const WCHAR* sddl);
};

}  // namespace QVUtils
