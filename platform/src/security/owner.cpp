// Owners: the user the process runs as, and the owner of a file or folder, with the test switch
// that makes a path owned by another user. (Tokens are in tokens.cpp.)
#include <windows.h>

#include "win/aclapi.h"

#include "platform/handles.h"
#include "platform/paths.h"
#include "platform/securitytest.h"
#include "platform/text.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Host accounts become users of one made-up domain: relative id 1000 + the user id.
std::u16string SidOfUid(uid_t uid) {
    return plat::Utf8ToUtf16("S-1-5-21-3623811015-3361044348-30300820-" + std::to_string(1000ull + uid));
}


struct OwnerSwitch {
    std::mutex lock;
    std::map<std::u16string, std::u16string> owners;  // by upper-cased full path
};

OwnerSwitch& Owners() {
    static OwnerSwitch* owners = new OwnerSwitch;  // lives as long as the process
    return *owners;
}

std::u16string Key(std::u16string_view path) {
    std::u16string full;
    if (plat::FullWindowsPath(path, full) != ERROR_SUCCESS) full.assign(path);
    while (full.size() > 3 && (full.back() == u'\\' || full.back() == u'/')) full.pop_back();
    for (auto& c : full) c = plat::ToUpper(c);
    return full;
}

// A self-relative descriptor (LocalAlloc) holding only the owner.
PSECURITY_DESCRIPTOR OwnerDescriptor(const std::u16string& sid) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const std::u16string sddl = u"O:" + sid;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
        return nullptr;
    }
    return descriptor;
}

}  // namespace

namespace plat::security {

void SetPathOwner(const std::u16string& path, const std::u16string& sid) {
    std::lock_guard<std::mutex> lock(Owners().lock);
    if (sid.empty()) {
        Owners().owners.erase(Key(path));
    } else {
        Owners().owners[Key(path)] = sid;
    }
}

std::u16string ProcessUserSid() { return SidOfUid(::geteuid()); }

}  // namespace plat::security

DWORD GetNamedSecurityInfoW(LPCWSTR pObjectName, SE_OBJECT_TYPE ObjectType, SECURITY_INFORMATION SecurityInfo,
                            PSID* ppsidOwner, PSID* ppsidGroup, PACL* ppDacl, PACL* ppSacl,
                            PSECURITY_DESCRIPTOR* ppSecurityDescriptor) {
    if (ppsidOwner) *ppsidOwner = nullptr;
    if (ppsidGroup) *ppsidGroup = nullptr;
    if (ppDacl) *ppDacl = nullptr;
    if (ppSacl) *ppSacl = nullptr;
    if (ppSecurityDescriptor) *ppSecurityDescriptor = nullptr;
    if (!pObjectName || !ppSecurityDescriptor) return ERROR_INVALID_PARAMETER;
    if (ObjectType != SE_FILE_OBJECT || SecurityInfo != OWNER_SECURITY_INFORMATION) return ERROR_CALL_NOT_IMPLEMENTED;
    std::string host;
    if (DWORD error = plat::MapToHostPath(pObjectName, host); error != ERROR_SUCCESS) return error;
    struct stat st;
    if (::lstat(host.c_str(), &st) != 0) return errno == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED;
    std::u16string sid = SidOfUid(st.st_uid);
    {
        std::lock_guard<std::mutex> lock(Owners().lock);
        auto it = Owners().owners.find(Key(pObjectName));
        if (it != Owners().owners.end()) sid = it->second;
    }
    PSECURITY_DESCRIPTOR descriptor = OwnerDescriptor(sid);
    if (!descriptor) return ERROR_INVALID_PARAMETER;
    BOOL defaulted = FALSE;
    if (ppsidOwner) GetSecurityDescriptorOwner(descriptor, ppsidOwner, &defaulted);
    *ppSecurityDescriptor = descriptor;
    return ERROR_SUCCESS;
}
