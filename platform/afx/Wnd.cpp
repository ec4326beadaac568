// Windows of the class library: the handle maps (permanent and temporary), the window procedure
// that routes messages through the message maps, the creation hook that subclasses a new window,
// and CWnd's calls.
#include <afxwin.h>

#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace {

// Guards only the permanent map; each thread's temporaries live in t_state without locking.
std::mutex g_mapLock;
std::map<HWND, CWnd*>& Permanent() {
    // Allocated and never freed, so windows destroyed during static destruction can still reach
    // the map.
    static auto* map = new std::map<HWND, CWnd*>();  // outlives static destructors
    return *map;
}

// The per-thread state: temporary wrappers keyed by handle, the object waiting for the creation
// hook, and a stack of the messages being dispatched.
struct ThreadState {
    std::map<HWND, std::unique_ptr<CWnd>> windows;  // temporary objects
    std::map<HGDIOBJ, std::unique_ptr<CGdiObject>> objects;
    std::map<HDC, std::unique_ptr<CDC>> dcs;
    CWnd* hooking = nullptr;
    HHOOK hook = nullptr;
    std::vector<MSG> current;  // the messages being handled, innermost last
    // Detaching before the unique_ptrs destroy the wrappers keeps CGdiObject's destructor from
    // deleting handles the library does not own.
    ~ThreadState() {
        // temporary objects never own their handles
        for (auto& [handle, object] : objects) object->Detach();
        for (auto& [handle, dc] : dcs) dc->Detach();
    }
};

thread_local ThreadState t_state;

LRESULT CALLBACK CreationHook(int code, WPARAM wParam, LPARAM lParam) {
    // Only the first HCBT_CREATEWND after AfxHookWindowCreate is used: hooking is cleared, so
    // exactly one window is subclassed, before its creation messages arrive.
    if (code == HCBT_CREATEWND && t_state.hooking) {
        CWnd* wnd = t_state.hooking;
        t_state.hooking = nullptr;
        wnd->SubclassWindow(reinterpret_cast<HWND>(wParam));
    }
    return CallNextHookEx(t_state.hook, code, wParam, lParam);
}

// There are four kinds of entry. A registered entry compares the variable's current value, and 0
// never matches. A range entry matches nMessage through nLastMessage inclusive. WM_COMMAND
// compares id and code. WM_NOTIFY compares the header's code and idFrom. For example, wParam =
// MAKEWPARAM(IDOK, 0) matches ON_COMMAND(IDOK).
bool Matches(const AFX_MSGMAP_ENTRY& entry, UINT message, WPARAM wParam, LPARAM lParam) {
    if (entry.pnMessage) return *entry.pnMessage != 0 && *entry.pnMessage == message;
    if (entry.nLastMessage) return message >= entry.nMessage && message <= entry.nLastMessage;
    if (entry.nMessage != message) return false;
    if (message == WM_COMMAND) return entry.nID == LOWORD(wParam) && entry.nCode == HIWORD(wParam);
    if (message == WM_NOTIFY) {
        auto* header = reinterpret_cast<const NMHDR*>(lParam);
        return header && entry.nCode == header->code && entry.nID == static_cast<UINT>(header->idFrom);
    }
    return true;
}

}  // namespace

const CWnd CWnd::wndTop;
const CWnd CWnd::wndBottom;
const CWnd CWnd::wndTopMost;
const CWnd CWnd::wndNoTopMost;

namespace {
// The z-order places carry the special handles SetWindowPos knows.
struct PlaceHandles {
    // These run after the four placeholders are constructed, because they are defined earlier in
    // this file. const_cast is needed to set handles on objects declared const.
    PlaceHandles() {
        const_cast<CWnd&>(CWnd::wndTop).m_hWnd = HWND_TOP;
        const_cast<CWnd&>(CWnd::wndBottom).m_hWnd = HWND_BOTTOM;
        const_cast<CWnd&>(CWnd::wndTopMost).m_hWnd = HWND_TOPMOST;
        const_cast<CWnd&>(CWnd::wndNoTopMost).m_hWnd = HWND_NOTOPMOST;
    }
} g_placeHandles;
}  // namespace

const AFX_MSGMAP* CCmdTarget::GetMessageMap() const { return GetThisMessageMap(); }

// The root of every map chain: only the terminator, with no base.
const AFX_MSGMAP* PASCAL CCmdTarget::GetThisMessageMap() {
    static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, 0, nullptr, nullptr}};
    static const AFX_MSGMAP map = {nullptr, entries};
    return &map;
}

const AFX_MSGMAP* CWnd::GetMessageMap() const { return GetThisMessageMap(); }

// CWnd's own map has only the terminator and chains to CCmdTarget's.
const AFX_MSGMAP* PASCAL CWnd::GetThisMessageMap() {
    static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, 0, nullptr, nullptr}};
    static const AFX_MSGMAP map = {&CCmdTarget::GetThisMessageMap, entries};
    return &map;
}

CWnd::~CWnd() {
    // The z-order placeholders carry sentinel handles that are never mapped. The entry is erased
    // only while it still points at this object, so another object attached to the same handle
    // later is untouched.
    if (m_hWnd && m_hWnd != HWND_TOP && m_hWnd != HWND_BOTTOM && m_hWnd != HWND_TOPMOST && m_hWnd != HWND_NOTOPMOST) {
        std::lock_guard<std::mutex> guard(g_mapLock);
        auto found = Permanent().find(m_hWnd);
        if (found != Permanent().end() && found->second == this) Permanent().erase(found);
    }
}

CWnd* PASCAL CWnd::FromHandlePermanent(HWND hWnd) {
    std::lock_guard<std::mutex> guard(g_mapLock);
    auto found = Permanent().find(hWnd);
    return found == Permanent().end() ? nullptr : found->second;
}

// A permanent object wins. Otherwise a temporary wrapper, owned by this thread and reused for the
// same handle, lives until the thread's temporaries are freed or the window's WM_NCDESTROY. A null
// handle answers null.
CWnd* PASCAL CWnd::FromHandle(HWND hWnd) {
    if (!hWnd) return nullptr;
    if (CWnd* permanent = FromHandlePermanent(hWnd)) return permanent;
    auto& slot = t_state.windows[hWnd];
    if (!slot) {
        slot = std::make_unique<CWnd>();
        slot->m_hWnd = hWnd;
    }
    return slot.get();
}

BOOL CWnd::Attach(HWND hWndNew) {
    // Refuses null or a second handle; any permanent entry already present for hWndNew is
    // overwritten.
    if (!hWndNew || m_hWnd) return FALSE;
    m_hWnd = hWndNew;
    std::lock_guard<std::mutex> guard(g_mapLock);
    Permanent()[hWndNew] = this;
    return TRUE;
}

HWND CWnd::Detach() {
    HWND hWnd = m_hWnd;
    if (hWnd) {
        std::lock_guard<std::mutex> guard(g_mapLock);
        // Erases the handle's entry whichever object it points at.
        Permanent().erase(hWnd);
    }
    m_hWnd = nullptr;
    return hWnd;
}

BOOL CWnd::SubclassWindow(HWND hWnd) {
    // When Attach fails, the window's procedure is left untouched. Otherwise the old procedure is
    // kept in m_pfnSuper so DefWindowProc can forward unhandled messages to it.
    if (!Attach(hWnd)) return FALSE;
    m_pfnSuper = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(AfxWndProc)));
    return TRUE;
}

HWND CWnd::UnsubclassWindow() {
    if (m_pfnSuper) SetWindowLongPtrW(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuper));
    m_pfnSuper = nullptr;
    return Detach();
}

BOOL CWnd::DestroyWindow() { return m_hWnd ? ::DestroyWindow(m_hWnd) : FALSE; }

// The answer is a temporary wrapper unless the control has a permanent object.
CWnd* CWnd::GetDlgItem(int nID) const { return FromHandle(::GetDlgItem(m_hWnd, nID)); }

// The rect is mapped as its two corner points.
void CWnd::ClientToScreen(LPRECT lpRect) const {
    ::MapWindowPoints(m_hWnd, nullptr, reinterpret_cast<LPPOINT>(lpRect), 2);
}

void CWnd::ScreenToClient(LPRECT lpRect) const {
    ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<LPPOINT>(lpRect), 2);
}

CFont* CWnd::GetFont() const {
    return CFont::FromHandle(reinterpret_cast<HFONT>(::SendMessageW(m_hWnd, WM_GETFONT, 0, 0)));
}

void CWnd::SetFont(CFont* pFont, BOOL bRedraw) {
    ::SendMessageW(m_hWnd, WM_SETFONT, reinterpret_cast<WPARAM>(pFont ? pFont->m_hObject : nullptr), bRedraw);
}

int CWnd::MessageBox(LPCWSTR lpszText, LPCWSTR lpszCaption, UINT nType) {
    if (!lpszCaption) {
        CWinApp* app = AfxGetApp();
        // The caption falls back to the application's name, then to an empty string.
        lpszCaption = app && app->m_pszAppName ? app->m_pszAppName : u"";
    }
    return ::MessageBoxW(m_hWnd, lpszText, lpszCaption, nType);
}

BOOL CWnd::FlashWindowEx(DWORD dwFlags, UINT uCount, DWORD dwTimeout) {
    FLASHWINFO info{sizeof(FLASHWINFO), m_hWnd, dwFlags, uCount, dwTimeout};
    return ::FlashWindowEx(&info);
}

// The answer is a temporary CDC, to be handed back through ReleaseDC on the same thread.
CDC* CWnd::GetDC() {
    HDC dc = ::GetDC(m_hWnd);
    return dc ? CDC::FromHandle(dc) : nullptr;
}

int CWnd::ReleaseDC(CDC* pDC) {
    if (!pDC) return 0;
    // Detaching first keeps the erased temporary from holding a released handle. pDC is destroyed
    // by the erase and must not be used afterwards.
    HDC dc = pDC->Detach();
    t_state.dcs.erase(dc);
    return ::ReleaseDC(m_hWnd, dc);
}

// For example, style 0x100 with remove 0x100 and add 0x8 becomes 0x8 and is written. When the
// result equals the current style, the answer is FALSE and nothing changes. A nonzero nFlags makes
// SetWindowPos apply those flags without moving, sizing, reordering or activating.
BOOL CWnd::ModifyStyleEx(DWORD dwRemove, DWORD dwAdd, UINT nFlags) {
    DWORD style = GetExStyle();
    DWORD changed = (style & ~dwRemove) | dwAdd;
    if (changed == style) return FALSE;
    ::SetWindowLongW(m_hWnd, GWL_EXSTYLE, static_cast<LONG>(changed));
    if (nFlags) ::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | nFlags);
    return TRUE;
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT result = 0;
    if (!OnWndMsg(message, wParam, lParam, &result)) result = DefWindowProc(message, wParam, lParam);
    return result;
}

// Walks from the most-derived map to the base, with entries in order within each map. The first
// matching entry whose thunk answers TRUE ends the search, and every thunk the header defines
// answers TRUE. The inner loop stops at a null pfn.
BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
    for (const AFX_MSGMAP* map = GetMessageMap(); map; map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
        for (const AFX_MSGMAP_ENTRY* entry = map->lpEntries; entry->pfn; ++entry) {
            if (Matches(*entry, message, wParam, lParam) && entry->pfn(this, message, wParam, lParam, pResult))
                return TRUE;
        }
    }
    return FALSE;
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // Unhandled messages go to the procedure the window had before subclassing, or to the system
    // default.
    if (m_pfnSuper) return ::CallWindowProcW(m_pfnSuper, m_hWnd, message, wParam, lParam);
    return ::DefWindowProcW(m_hWnd, message, wParam, lParam);
}

BOOL CWnd::PreTranslateMessage(MSG*) { return FALSE; }

LRESULT CWnd::Default() {
    // Uses the innermost message AfxWndProc is dispatching on this thread; outside any dispatch it
    // answers 0.
    if (t_state.current.empty()) return 0;
    const MSG& msg = t_state.current.back();
    return DefWindowProc(msg.message, msg.wParam, msg.lParam);
}

HBRUSH CWnd::OnCtlColor(CDC*, CWnd*, UINT) { return reinterpret_cast<HBRUSH>(Default()); }

void CWnd::OnNcDestroyed() {
    // The handle and saved procedure are copied before Detach clears them. PostNcDestroy comes
    // last, since an override may delete this object.
    HWND hWnd = m_hWnd;
    WNDPROC super = m_pfnSuper;
    Detach();
    m_pfnSuper = nullptr;
    if (super) ::SetWindowLongPtrW(hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(super));
    t_state.windows.erase(hWnd);
    PostNcDestroy();
}

LRESULT CALLBACK AfxWndProc(HWND hWnd, UINT nMsg, WPARAM wParam, LPARAM lParam) {
    CWnd* wnd = CWnd::FromHandlePermanent(hWnd);
    // A window without a permanent object, for example after Detach, goes to DefWindowProcW rather
    // than any saved procedure.
    if (!wnd) return ::DefWindowProcW(hWnd, nMsg, wParam, lParam);
    MSG msg{};
    msg.hwnd = hWnd;
    msg.message = nMsg;
    msg.wParam = wParam;
    msg.lParam = lParam;
    // Pushed so that Default, called from a handler, sees this message; nested sends stack more
    // entries on top.
    t_state.current.push_back(msg);
    LRESULT result = wnd->WindowProc(nMsg, wParam, lParam);
    t_state.current.pop_back();
    // Runs after the handlers, so WM_NCDESTROY handlers still see m_hWnd.
    if (nMsg == WM_NCDESTROY) wnd->OnNcDestroyed();
    return result;
}

void AFXAPI AfxHookWindowCreate(CWnd* pWnd) {
    // Installed once per thread and kept until AfxUnhookWindowCreate.
    if (!t_state.hook) t_state.hook = SetWindowsHookExW(WH_CBT, CreationHook, nullptr, GetCurrentThreadId());
    t_state.hooking = pWnd;
}

BOOL AFXAPI AfxUnhookWindowCreate() {
    // TRUE exactly when the hook consumed the pending object, meaning a window was subclassed. The
    // hook is always removed.
    bool subclassed = t_state.hooking == nullptr;
    if (t_state.hook) {
        UnhookWindowsHookEx(t_state.hook);
        t_state.hook = nullptr;
    }
    t_state.hooking = nullptr;
    return subclassed ? TRUE : FALSE;
}

void AFXAPI AfxUnlockTempMaps() {
    // Erasing a temporary CWnd touches no permanent entry, since its destructor erases only an
    // entry pointing at itself.
    for (auto it = t_state.windows.begin(); it != t_state.windows.end();) it = t_state.windows.erase(it);
    // GDI wrappers and DCs are detached before clearing so their destructors delete no handle.
    for (auto& [handle, object] : t_state.objects) object->Detach();
    t_state.objects.clear();
    for (auto& [handle, dc] : t_state.dcs) dc->Detach();
    t_state.dcs.clear();
}

// The temporary GDI objects live in the same thread state.
template <class T, class H>
T* TemporaryObject(H handle) {
    // One slot per handle value. A wrapper of another type for the same value, such as
    // CFont::FromHandle then CBrush::FromHandle, is detached and replaced, so a non-null handle
    // always yields a T.
    if (!handle) return nullptr;
    auto& slot = t_state.objects[static_cast<HGDIOBJ>(handle)];
    if (slot && !dynamic_cast<T*>(slot.get())) {
        slot->Detach();
        slot.reset();
    }
    if (!slot) {
        auto object = std::make_unique<T>();
        object->m_hObject = static_cast<HGDIOBJ>(handle);
        slot = std::move(object);
    }
    return dynamic_cast<T*>(slot.get());
}

CFont* PASCAL CFont::FromHandle(HFONT hFont) { return TemporaryObject<CFont>(hFont); }
CBitmap* PASCAL CBitmap::FromHandle(HBITMAP hBitmap) { return TemporaryObject<CBitmap>(hBitmap); }
CBrush* PASCAL CBrush::FromHandle(HBRUSH hBrush) { return TemporaryObject<CBrush>(hBrush); }

CDC* PASCAL CDC::FromHandle(HDC hDC) {
    // DCs have their own map; the wrapper lives until ReleaseDC or the thread's temporaries are
    // freed.
    if (!hDC) return nullptr;
    auto& slot = t_state.dcs[hDC];
    if (!slot) {
        slot = std::make_unique<CDC>();
        slot->m_hDC = hDC;
    }
    return slot.get();
}
