// Window stations, desktops, icons, timers and the signed-in user: not stood in. Window messages
// are registered in a process-wide table. (Windows and queues are the runtime's, in src/ui.)
#include <windows.h>

#include <mutex>
#include <string>
#include <unordered_map>

namespace {

BOOL NotImplemented() {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return FALSE;
}

template <class T>
T NullNotImplemented() {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return nullptr;
}

// Uppercases only ASCII a–z and leaves every other code unit unchanged, so names match
// case-insensitively only in their ASCII letters. The text must not be null.
std::u16string FoldCase(LPCWSTR text) {
    std::u16string folded;
    for (; *text; ++text) folded.push_back(*text >= u'a' && *text <= u'z' ? *text - 32 : *text);
    return folded;
}

// Registered messages are numbered from kFirstMessage up to and including kLastMessage, which
// gives room for 16384 names.
const UINT kFirstMessage = 0xC000;
const UINT kLastMessage = 0xFFFF;

}  // namespace

HWINSTA OpenWindowStationW(LPCWSTR, BOOL, ACCESS_MASK) { return NullNotImplemented<HWINSTA>(); }
BOOL CloseWindowStation(HWINSTA) { return NotImplemented(); }
HWINSTA GetProcessWindowStation() { return NullNotImplemented<HWINSTA>(); }
BOOL SetProcessWindowStation(HWINSTA) { return NotImplemented(); }
HDESK GetThreadDesktop(DWORD) { return NullNotImplemented<HDESK>(); }
BOOL SetThreadDesktop(HDESK) { return NotImplemented(); }
HDESK OpenDesktopW(LPCWSTR, DWORD, BOOL, ACCESS_MASK) { return NullNotImplemented<HDESK>(); }
BOOL CloseDesktop(HDESK) { return NotImplemented(); }
BOOL ExitWindowsEx(UINT, DWORD) { return NotImplemented(); }
BOOL AllowSetForegroundWindow(DWORD) { return NotImplemented(); }
BOOL GetUserNameW(LPWSTR, LPDWORD) { return NotImplemented(); }
// NotImplemented always returns FALSE, so this always returns FALSE as well.
BOOLEAN GetUserNameExW(EXTENDED_NAME_FORMAT, LPWSTR, PULONG) { return NotImplemented() ? TRUE : FALSE; }

BOOL SystemParametersInfoW(UINT, UINT, PVOID, UINT) { return NotImplemented(); }
HICON LoadIconW(HINSTANCE, LPCWSTR) { return NullNotImplemented<HICON>(); }
BOOL DestroyIcon(HICON) { return NotImplemented(); }

UINT RegisterWindowMessageW(LPCWSTR lpString) {
    if (!lpString || !*lpString) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    static std::mutex lock;
    static auto* table = new std::unordered_map<std::u16string, UINT>();  // lives for the process
    std::lock_guard<std::mutex> guard(lock);
    // A new name is inserted with a placeholder of 0. A name registered before, in any ASCII case,
    // gets back its stored number.
    auto [it, inserted] = table->emplace(FoldCase(lpString), 0);
    if (inserted) {
        // A new name takes the next number in order of first registration: the first gets 0xC000
        // and the second 0xC001. Once the range is full, the new entry is removed again and 0 is
        // returned. Entries are never removed otherwise, so a number stays fixed for the life of
        // the process.
        if (kFirstMessage + table->size() - 1 > kLastMessage) {
            table->erase(it);
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return 0;
        }
        it->second = kFirstMessage + static_cast<UINT>(table->size()) - 1;
    }
    return it->second;
}

UINT_PTR SetTimer(HWND, UINT_PTR, UINT, TIMERPROC) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return 0;
}

// Sends nothing, and the callback is never invoked.
BOOL SendMessageCallbackW(HWND, UINT, WPARAM, LPARAM, SENDASYNCPROC, ULONG_PTR) { return NotImplemented(); }
