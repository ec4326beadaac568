// Names, security and creation of a print job's events and session mutex.
#include "status/StatusEvents.h"

#include <vector>

namespace QVStatusUtil {
namespace {

// Indexed directly by kind, so the entries follow the order of the event kind constants.
const char16_t* const kSuffixes[] = {u"_StartDocContinue", u"_EndDocContinue", u"_EndDoc"};

// Lowercase hex without leading zeros: 0x2A gives "2a"; the do-while makes 0 give "0".
std::u16string Hex(DWORD value) {
    const char16_t* digits = u"0123456789abcdef";
    std::u16string text;
    do {
        text.insert(text.begin(), digits[value & 0xF]);
        value >>= 4;
    } while (value);
    return text;
}

// The calling user's SID in string form, from the process token.
DWORD CurrentUserSid(std::u16string& sid) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return GetLastError();
    DWORD size = 0;
    // This size query is expected to fail; it only fills `size`.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    // At least one byte, so data() always points at storage.
    std::vector<BYTE> buffer(size ? size : 1);
    DWORD error = ERROR_SUCCESS;
    LPWSTR text = nullptr;
    if (!GetTokenInformation(token, TokenUser, buffer.data(), size, &size) ||
        !ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
        error = GetLastError();
    } else {
        sid = text;
        LocalFree(reinterpret_cast<HLOCAL>(text));
    }
    CloseHandle(token);
    return error;
}

// The object handle with the descriptor freed and the last error of the creation kept.
HANDLE Finish(HANDLE handle, SECURITY_ATTRIBUTES& attributes) {
    // LocalFree may change the last error; restoring it lets callers still see the creation's
    // result, such as ERROR_ALREADY_EXISTS.
    DWORD error = GetLastError();
    LocalFree(static_cast<HLOCAL>(attributes.lpSecurityDescriptor));
    SetLastError(error);
    return handle;
}

}  // namespace

std::u16string BuildStatusEventName(int kind, const std::u16string& printerName, DWORD jobId) {
    // Names live in the global namespace, shared across sessions. For printer "P", job 0x2A and
    // the end-doc kind, the name is "Global\P[0x2a]_EndDoc"; job 0 gives "Global\P_EndDoc".
    std::u16string name = u"Global\\" + printerName;
    if (jobId != 0) name += u"[0x" + Hex(jobId) + u"]";
    // A kind outside the range, such as the -1 used for the session name, gets no suffix.
    if (kind >= kStartDocContinueEvent && kind <= kEndDocEvent) name += kSuffixes[kind];
    return name;
}

std::u16string BuildStatusSessionName(const std::u16string& printerName, DWORD jobId) {
    // For printer "P" and job 0x2A this gives "Global\P[0x2a]_Session".
    return BuildStatusEventName(-1, printerName, jobId) + u"_Session";
}

DWORD BuildStatusSecurityAttributes(SECURITY_ATTRIBUTES& attributes) {
    attributes.nLength = sizeof(SECURITY_ATTRIBUTES);
    attributes.bInheritHandle = TRUE;
    // Null until the descriptor is built, so an early failure leaves nothing for Finish to free.
    attributes.lpSecurityDescriptor = nullptr;
    std::u16string user;
    if (DWORD error = CurrentUserSid(user); error != ERROR_SUCCESS) return error;
    // A protected DACL granting generic all access only to SYSTEM, the built-in Administrators and
    // the calling user.
    std::u16string sddl = u"D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GA;;;" + user + u")";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
        return GetLastError();
    attributes.lpSecurityDescriptor = descriptor;
    return ERROR_SUCCESS;
}

HANDLE CreateStatusEvent(const std::u16string& name) {
    SECURITY_ATTRIBUTES attributes;
    if (DWORD error = BuildStatusSecurityAttributes(attributes); error != ERROR_SUCCESS) {
        SetLastError(error);
        return nullptr;
    }
    // A manual-reset event, created non-signaled.
    HANDLE event = CreateEventW(&attributes, TRUE, FALSE, name.c_str());
    // A job always starts with its events clear, whatever an earlier run left under the name.
    if (event && GetLastError() == ERROR_ALREADY_EXISTS) ResetEvent(event);
    return Finish(event, attributes);
}

HANDLE CreateStatusSessionMutex(const std::u16string& name) {
    SECURITY_ATTRIBUTES attributes;
    if (DWORD error = BuildStatusSecurityAttributes(attributes); error != ERROR_SUCCESS) {
        SetLastError(error);
        return nullptr;
    }
    // Created owned by the caller; when the name already exists, ownership is not granted, and the
    // kept ERROR_ALREADY_EXISTS lets the caller tell.
    return Finish(CreateMutexW(&attributes, TRUE, name.c_str()), attributes);
}

HANDLE OpenStatusEvent(const std::u16string& name, DWORD& error) {
    // Opened with only the rights to wait on the event and set or reset it.
    HANDLE event = OpenEventW(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, name.c_str());
    error = event ? ERROR_SUCCESS : GetLastError();
    return event;
}

HANDLE OpenStatusSessionMutex(const std::u16string& name, DWORD& error) {
    HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, name.c_str());
    error = mutex ? ERROR_SUCCESS : GetLastError();
    return mutex;
}

}  // namespace QVStatusUtil
