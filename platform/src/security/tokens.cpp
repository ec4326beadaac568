// Access tokens and impersonation: one user per root (the host's), elevated as the root says;
// each token handle is an object of its own that keeps the access it was opened with.
#include <windows.h>

#include "platform/handles.h"
#include "platform/machine.h"
#include "platform/securitytest.h"
#include "../kernel/WaitHub.h"
#include "../process/ProcessObject.h"
#include "TokenObject.h"

#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace plat {
namespace {

// These are the Windows pseudo-handle values for the current process (-1) and the current thread
// (-2). The functions below compare against them directly, because they are never entries in the
// handle table.
const HANDLE kCurrentProcess = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));
const HANDLE kCurrentThread = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2));

// The tokens threads impersonate, by thread id.
std::mutex g_impersonationLock;
// The map is created with new and never deleted. This keeps it usable from the thread-exit
// destructors of ImpersonationEnd, whenever they run.
std::map<DWORD, TokenObject>& Impersonations() {
    static auto* impersonations = new std::map<DWORD, TokenObject>;
    return *impersonations;
}

// Ends the thread's impersonation when the thread ends, so that a later thread given the same id
// does not find it.
struct ImpersonationEnd {
    // Zero means this thread never impersonated, so the destructor has nothing to erase.
    DWORD tid = 0;
    ~ImpersonationEnd() {
        if (!tid) return;
        std::lock_guard<std::mutex> guard(g_impersonationLock);
        Impersonations().erase(tid);
    }
};

// Constructing the thread_local on the first call registers its destructor for this thread. Later
// calls only refresh tid. operator[] replaces any token the thread was already impersonating, so
// there is at most one entry per thread.
void Impersonate(const TokenObject& token) {
    static thread_local ImpersonationEnd end;
    end.tid = GetCurrentThreadId();
    std::lock_guard<std::mutex> guard(g_impersonationLock);
    Impersonations()[end.tid] = token;
}

// Zero or MAXIMUM_ALLOWED grants the current access plus the other requested bits. With current
// TOKEN_DUPLICATE, MAXIMUM_ALLOWED|TOKEN_QUERY gives TOKEN_DUPLICATE|TOKEN_QUERY. Any other
// request is only masked to TOKEN_ALL_ACCESS: TOKEN_QUERY gives TOKEN_QUERY.
DWORD GrantedAccess(DWORD desired, DWORD current) {
    if (desired == 0 || (desired & MAXIMUM_ALLOWED)) return current | (desired & ~MAXIMUM_ALLOWED);
    return desired & TOKEN_ALL_ACCESS;
}

// When an out-handle is given, it is cleared before the error is set. Callers can therefore return
// Fail directly as their single failure path.
BOOL Fail(DWORD error, PHANDLE out = nullptr) {
    if (out) *out = nullptr;
    SetLastError(error);
    return FALSE;
}

// Each call stores its own shared copy of the token. Access set for one handle never shows through
// another.
HANDLE Publish(const TokenObject& token) { return InsertHandle(std::make_shared<TokenObject>(token)); }

// The user's SID in binary form (platform/securitytest.h names it as text).
void UserSid(std::vector<BYTE>& sid) {
    // If conversion fails, sid stays empty, and callers treat that as failure. The converted
    // buffer is released with LocalFree once its bytes are copied.
    PSID parsed = nullptr;
    sid.clear();
    if (!ConvertStringSidToSidW(security::ProcessUserSid().c_str(), &parsed)) return;
    sid.assign(static_cast<BYTE*>(parsed), static_cast<BYTE*>(parsed) + GetLengthSid(parsed));
    LocalFree(static_cast<HLOCAL>(parsed));
}

// Copies a fixed-size answer with the token-information buffer rules.
BOOL Answer(const void* data, DWORD size, LPVOID out, DWORD outSize, PDWORD returned) {
    *returned = size;
    // The required size is stored before the check. A caller that passes a null or short buffer
    // still learns how much to allocate.
    if (!out || outSize < size) return Fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(out, data, size);
    return TRUE;
}

}  // namespace
}  // namespace plat

using plat::TokenObject;

// Any valid process handle gives the same kind of fresh primary token. Nothing about the chosen
// process is kept in it.
BOOL OpenProcessToken(HANDLE ProcessHandle, DWORD DesiredAccess, PHANDLE TokenHandle) {
    if (!TokenHandle) return plat::Fail(ERROR_INVALID_PARAMETER);
    if (ProcessHandle != plat::kCurrentProcess && !plat::LookupHandleAs<plat::ProcessObject>(ProcessHandle))
        return plat::Fail(ERROR_INVALID_HANDLE, TokenHandle);
    TokenObject token;
    token.type = TokenPrimary;
    // Passing TOKEN_ALL_ACCESS as the current access lets MAXIMUM_ALLOWED or zero yield full
    // access.
    token.access = plat::GrantedAccess(DesiredAccess, TOKEN_ALL_ACCESS);
    *TokenHandle = plat::Publish(token);
    return TRUE;
}

// The unnamed BOOL, the open-as-self flag, is ignored.
BOOL OpenThreadToken(HANDLE ThreadHandle, DWORD DesiredAccess, BOOL, PHANDLE TokenHandle) {
    if (!TokenHandle) return plat::Fail(ERROR_INVALID_PARAMETER);
    DWORD tid = 0;
    if (ThreadHandle == plat::kCurrentThread) {
        tid = GetCurrentThreadId();
    } else if (auto thread = plat::LookupHandleAs<plat::ThreadObject>(ThreadHandle)) {
        // The thread's tid is read while the wait lock is held. The lock is released when the
        // branch ends, before the impersonation lock is taken.
        auto lock = plat::LockWaits();
        tid = thread->tid;
    } else {
        return plat::Fail(ERROR_INVALID_HANDLE, TokenHandle);
    }
    TokenObject token;
    {
        std::lock_guard<std::mutex> guard(plat::g_impersonationLock);
        auto it = plat::Impersonations().find(tid);
        // A thread with no entry is not impersonating, which is reported as ERROR_NO_TOKEN.
        if (it == plat::Impersonations().end()) return plat::Fail(ERROR_NO_TOKEN, TokenHandle);
        token = it->second;
    }
    if (token.level == SecurityAnonymous) return plat::Fail(ERROR_CANT_OPEN_ANONYMOUS, TokenHandle);
    token.access = plat::GrantedAccess(DesiredAccess, TOKEN_ALL_ACCESS);
    *TokenHandle = plat::Publish(token);
    return TRUE;
}

BOOL DuplicateTokenEx(HANDLE hExistingToken, DWORD dwDesiredAccess, LPSECURITY_ATTRIBUTES,
                      SECURITY_IMPERSONATION_LEVEL ImpersonationLevel, TOKEN_TYPE TokenType, PHANDLE phNewToken) {
    if (!phNewToken) return plat::Fail(ERROR_INVALID_PARAMETER);
    auto source = plat::LookupHandleAs<TokenObject>(hExistingToken);
    if (!source) return plat::Fail(ERROR_INVALID_HANDLE, phNewToken);
    // Duplicating depends on the access of the source handle, not the source token's type.
    if (!(source->access & TOKEN_DUPLICATE)) return plat::Fail(ERROR_ACCESS_DENIED, phNewToken);
    if (TokenType != TokenPrimary && TokenType != TokenImpersonation) return plat::Fail(ERROR_INVALID_PARAMETER, phNewToken);
    if (ImpersonationLevel < SecurityAnonymous || ImpersonationLevel > SecurityDelegation)
        return plat::Fail(ERROR_BAD_IMPERSONATION_LEVEL, phNewToken);
    // A token at Identification level or below cannot become one that acts for its user.
    if (source->type == TokenImpersonation && ImpersonationLevel > source->level)
        return plat::Fail(ERROR_BAD_IMPERSONATION_LEVEL, phNewToken);
    // For example, an Identification-level impersonation token cannot become a primary token. An
    // Impersonation-level one can.
    if (source->type == TokenImpersonation && TokenType == TokenPrimary && source->level < SecurityImpersonation)
        return plat::Fail(ERROR_BAD_IMPERSONATION_LEVEL, phNewToken);
    TokenObject token;
    token.type = TokenType;
    // Primary tokens carry no meaningful level, so SecurityAnonymous is stored. Access is derived
    // from the source handle's access, so MAXIMUM_ALLOWED cannot exceed it.
    token.level = TokenType == TokenImpersonation ? ImpersonationLevel : SecurityAnonymous;
    token.access = plat::GrantedAccess(dwDesiredAccess, source->access);
    *phNewToken = plat::Publish(token);
    return TRUE;
}

BOOL DuplicateToken(HANDLE ExistingTokenHandle, SECURITY_IMPERSONATION_LEVEL ImpersonationLevel,
                    PHANDLE DuplicateTokenHandle) {
    // The access is fixed at TOKEN_IMPERSONATE|TOKEN_QUERY, and the result is always an
    // impersonation token.
    return DuplicateTokenEx(ExistingTokenHandle, TOKEN_IMPERSONATE | TOKEN_QUERY, nullptr, ImpersonationLevel,
                            TokenImpersonation, DuplicateTokenHandle);
}

BOOL GetTokenInformation(HANDLE TokenHandle, TOKEN_INFORMATION_CLASS TokenInformationClass, LPVOID TokenInformation,
                         DWORD TokenInformationLength, PDWORD ReturnLength) {
    auto token = plat::LookupHandleAs<TokenObject>(TokenHandle);
    if (!token) return plat::Fail(ERROR_INVALID_HANDLE);
    // A null ReturnLength is rejected before the access check, so it reports ERROR_NOACCESS even
    // on handles without TOKEN_QUERY.
    if (!ReturnLength) return plat::Fail(ERROR_NOACCESS);
    if (!(token->access & TOKEN_QUERY)) return plat::Fail(ERROR_ACCESS_DENIED);
    // Windows major version 6 and later support the elevation classes; earlier versions reject
    // them.
    bool beforeVista = plat::machine::Version().major < 6;
    switch (TokenInformationClass) {
    case TokenUser: {
        std::vector<BYTE> sid;
        plat::UserSid(sid);
        if (sid.empty()) return plat::Fail(ERROR_NOT_ENOUGH_MEMORY);
        // The SID bytes go straight after the struct in the caller's buffer. On 64-bit, TOKEN_USER
        // is 16 bytes, so a 28-byte SID needs 44.
        const DWORD needed = static_cast<DWORD>(sizeof(TOKEN_USER) + sid.size());
        *ReturnLength = needed;
        if (!TokenInformation || TokenInformationLength < needed) return plat::Fail(ERROR_INSUFFICIENT_BUFFER);
        auto* out = static_cast<BYTE*>(TokenInformation);
        std::memcpy(out + sizeof(TOKEN_USER), sid.data(), sid.size());
        auto* user = static_cast<TOKEN_USER*>(TokenInformation);
        // The Sid pointer points into the caller's own buffer, so it is valid only while that
        // buffer lives.
        user->User.Sid = out + sizeof(TOKEN_USER);
        user->User.Attributes = 0;
        return TRUE;
    }
    case TokenType: {
        DWORD type = token->type;
        return plat::Answer(&type, sizeof type, TokenInformation, TokenInformationLength, ReturnLength);
    }
    case TokenImpersonationLevel: {
        // Primary tokens have no impersonation level to report.
        if (token->type != TokenImpersonation) return plat::Fail(ERROR_INVALID_PARAMETER);
        DWORD level = token->level;
        return plat::Answer(&level, sizeof level, TokenInformation, TokenInformationLength, ReturnLength);
    }
    case TokenElevation: {
        if (beforeVista) return plat::Fail(ERROR_INVALID_PARAMETER);
        // Elevation comes from the machine, not from the token, so every handle answers alike.
        TOKEN_ELEVATION elevation{plat::machine::Elevated() ? 1u : 0u};
        return plat::Answer(&elevation, sizeof elevation, TokenInformation, TokenInformationLength, ReturnLength);
    }
    case TokenElevationType: {
        if (beforeVista) return plat::Fail(ERROR_INVALID_PARAMETER);
        DWORD type = plat::machine::Elevated() ? TokenElevationTypeFull : TokenElevationTypeDefault;
        return plat::Answer(&type, sizeof type, TokenInformation, TokenInformationLength, ReturnLength);
    }
    // Any other class fails with ERROR_CALL_NOT_IMPLEMENTED.
    default:
        return plat::Fail(ERROR_CALL_NOT_IMPLEMENTED);
    }
}

// The level is checked against the enum range only. The token gets no access bits and replaces any
// current impersonation.
BOOL ImpersonateSelf(SECURITY_IMPERSONATION_LEVEL ImpersonationLevel) {
    if (ImpersonationLevel < SecurityAnonymous || ImpersonationLevel > SecurityDelegation)
        return plat::Fail(ERROR_BAD_IMPERSONATION_LEVEL);
    TokenObject token;
    token.type = TokenImpersonation;
    token.level = ImpersonationLevel;
    plat::Impersonate(token);
    return TRUE;
}

BOOL ImpersonateLoggedOnUser(HANDLE hToken) {
    auto source = plat::LookupHandleAs<TokenObject>(hToken);
    if (!source) return plat::Fail(ERROR_INVALID_HANDLE);
    // Both TOKEN_QUERY and TOKEN_DUPLICATE are required. TOKEN_QUERY alone fails.
    if ((source->access & (TOKEN_QUERY | TOKEN_DUPLICATE)) != (TOKEN_QUERY | TOKEN_DUPLICATE))
        return plat::Fail(ERROR_ACCESS_DENIED);
    TokenObject token;
    token.type = TokenImpersonation;
    // A primary source is impersonated at SecurityImpersonation level. An impersonation source
    // keeps its own level.
    token.level = source->type == TokenImpersonation ? source->level : SecurityImpersonation;
    plat::Impersonate(token);
    return TRUE;
}

// This succeeds even when the thread was not impersonating. The thread_local ImpersonationEnd is
// left in place, so its later erase finds nothing.
BOOL RevertToSelf() {
    std::lock_guard<std::mutex> guard(plat::g_impersonationLock);
    plat::Impersonations().erase(GetCurrentThreadId());
    return TRUE;
}

// This and the two functions below always fail with ERROR_CALL_NOT_IMPLEMENTED, without touching
// their arguments.
BOOL LookupPrivilegeValueW(LPCWSTR, LPCWSTR, PLUID) { return plat::Fail(ERROR_CALL_NOT_IMPLEMENTED); }

BOOL AdjustTokenPrivileges(HANDLE, BOOL, PTOKEN_PRIVILEGES, DWORD, PTOKEN_PRIVILEGES, PDWORD) {
    return plat::Fail(ERROR_CALL_NOT_IMPLEMENTED);
}

BOOL CheckTokenMembership(HANDLE, PSID, PBOOL) { return plat::Fail(ERROR_CALL_NOT_IMPLEMENTED); }
