// Names and security of kernel objects shared by all users and services, and Windows version tests.
#include "foundation/utils/KernelObjectUtils.h"

#include "foundation/logging/LogFunction.h"
#include "foundation/utils/StringUtils.h"
#include "foundation/utils/UtilsLog.h"
#include "foundation/winapi/KernelApi.h"
#include "foundation/winapi/SecurityApi.h"

namespace QVUtils {

namespace {

// The source name attached to every log entry of this file.
QVLogging::CLogSourceFile g_sourceFile(u"KernelObjectUtils");

bool GetVersionRecord(OSVERSIONINFOEXW& info) {
    info = OSVERSIONINFOEXW{};
    info.dwOSVersionInfoSize = sizeof(info);
    // The size field must be set before the call; the record is zeroed so fields the call leaves
    // alone read 0.
    return QVWinApi::g_pKernelApi->GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&info)) != FALSE;
}

}  // namespace

const WCHAR* const CKernelObjectUtils::kGlobalObjectSddl =
    u"D:(A;OICI;GA;;;SY)(A;OICI;GA;;;BA)(A;OICI;GA;;;LS)"
    u"(A;OICI;GRGWGXSD;;;IU)(A;OICI;GRGWGXSD;;;AU)(A;OICI;GRGWGXSD;;;RD)(A;OICI;GRGWGXSD;;;PU)"
    u"(A;OICI;GRGWGXSD;;;BU)";

HRESULT CKernelObjectUtils::CreateGlobalSecurityAttributes(SECURITY_ATTRIBUTES* attributes) {
    QVLogging::CLogFunction log(UtilsLogModule(), &g_sourceFile,
                                u"QVUtils::CKernelObjectUtils::CreateGlobalSecurityAttributes", __LINE__);
    // Every global object gets the access list of kGlobalObjectSddl.
    return CreateSecurityAttributes(attributes, kGlobalObjectSddl);
}

HRESULT CKernelObjectUtils::CreateSecurityAttributes(SECURITY_ATTRIBUTES* attributes, const WCHAR* sddl) {
    QVLogging::CLogFunction log(UtilsLogModule(), &g_sourceFile,
                                u"QVUtils::CKernelObjectUtils::CreateSecurityAttributes", __LINE__);
    // A null record is refused before anything is written.
    if (!attributes) return E_INVALIDARG;
    attributes->nLength = sizeof(SECURITY_ATTRIBUTES);
    // TRUE makes handles created with these attributes inheritable by child processes.
    attributes->bInheritHandle = TRUE;
    // Cleared first, so after a failed conversion the caller finds a null descriptor and has
    // nothing to free.
    attributes->lpSecurityDescriptor = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // The conversion allocates the descriptor; on success its ownership passes to the caller
    // through the record.
    if (!QVWinApi::g_pSecurityApi->ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1,
                                                                                      &descriptor, nullptr)) {
        log.Log(QVLogging::LOG_ERROR, __LINE__,
                u"CKernelObjectUtils::CreateSecurityAttributes: ConvertStringSecurityDescriptorToSecurityDescriptor "
                u"failed");
        return E_FAIL;
    }
    attributes->lpSecurityDescriptor = descriptor;
    return S_OK;
}

HRESULT CKernelObjectUtils::GenerateObjectName(const std::u16string& name, std::u16string& objectName) {
    QVLogging::CLogFunction log(UtilsLogModule(), &g_sourceFile, u"QVUtils::CKernelObjectUtils::GenerateObjectName",
                                __LINE__);
    // Cleared up front, so on failure the output is empty.
    objectName.clear();
    if (name.empty()) {
        log.Log(QVLogging::LOG_ERROR, __LINE__,
                u"CKernelObjectUtils::GenerateObjectName: Invalid ObjectNameScope specified");
        return E_INVALIDARG;
    }
    // A backslash would act as a namespace separator in a kernel object name, so "A\B" becomes
    // "Global\A#B", one name in the global namespace.
    objectName = u"Global\\" + CStringUtils::Replace(name, u"\\", u"#");
    return S_OK;
}

bool CKernelObjectUtils::IsVistaOrLater() {
    OSVERSIONINFOEXW info;
    // If the version cannot be read, both tests answer false.
    if (!GetVersionRecord(info)) return false;
    // Requires the NT platform with a major version above 5, as GetVersionExW reports it.
    return info.dwPlatformId == VER_PLATFORM_WIN32_NT && info.dwMajorVersion > 5;
}

bool CKernelObjectUtils::IsWindows7OrLater() {
    OSVERSIONINFOEXW info;
    if (!GetVersionRecord(info)) return false;
    // Major 6 with minor 0 is the one 6.x release excluded; 6.1 and up, or any major above 6,
    // pass.
    return info.dwPlatformId == VER_PLATFORM_WIN32_NT &&
           (info.dwMajorVersion > 6 || (info.dwMajorVersion == 6 && info.dwMinorVersion != 0));
}

}  // namespace QVUtils
