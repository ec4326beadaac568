// The Windows class library subset the reminder uses: command targets with message maps (window
// messages, registered messages, commands, notifications, colour requests), windows, modal and
// modeless dialogs from templates, the application object and its start (AfxWinMain), and the GDI
// object wrappers. Built on the window runtime of platform/src/ui; the library itself is
// platform/afx (static library winplat_afx; winplat_afxmain adds the program's main).
//
// Threads: as in the system's library, a window object belongs to the thread of its window; the
// handle maps are thread-safe. Temporary objects (FromHandle of a handle the library does not own)
// live until the end of the modal loop or the message loop's next idle moment.
#pragma once

#include <windows.h>

#include "win/commctrl.h"

#define afx_msg
#define PASCAL
#define AFXAPI

// Forward declarations so the message-map types and the classes can refer to each other before
// their definitions.
class CCmdTarget;
class CWnd;
class CDC;
class CFont;
class CBitmap;
class CBrush;

// ---- geometry ----
class CPoint : public POINT {
public:
    // Defaults to the origin; it derives from POINT, so it passes wherever a POINT is expected.
    CPoint() : POINT{0, 0} {}
    CPoint(int x0, int y0) : POINT{x0, y0} {}
};

// Defaults to zero extent; it derives from SIZE.
class CSize : public SIZE {
public:
    CSize() : SIZE{0, 0} {}
    CSize(int cx0, int cy0) : SIZE{cx0, cy0} {}
};

// Derives from RECT, so it can be passed to system calls directly. For example, CRect(10, 20, 110,
// 70) has Width 100 and Height 50; the sizes are negative when right < left or bottom < top.
class CRect : public RECT {
public:
    CRect() : RECT{0, 0, 0, 0} {}
    CRect(int l, int t, int r, int b) : RECT{l, t, r, b} {}
    CRect(const RECT& r) : RECT(r) {}
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    CPoint TopLeft() const { return CPoint(left, top); }
    // These conversions let a CRect go wherever an LPRECT or LPCRECT parameter is expected, as in
    // GetClientRect(rect).
    operator LPRECT() { return this; }
    operator LPCRECT() const { return this; }
};

// ---- message maps ----
// An entry's thunk calls the handler with the message's own arguments; TRUE when it handled it.
typedef BOOL (*AFX_MSGTHUNK)(CCmdTarget* target, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);

// Which fields are compared depends on the entry's kind, as Matches decides. Dispatch stops at the
// first entry whose pfn is null, which is what the terminator from END_MESSAGE_MAP carries.
struct AFX_MSGMAP_ENTRY {
    UINT nMessage;          // the message (WM_COMMAND, WM_NOTIFY, ...); 0 ends the map
    UINT nCode;             // the command's or notification's code
    UINT nID;               // the control's id
    // When nonzero, the entry matches nMessage through this value inclusive, and nCode and nID are
    // not compared.
    UINT nLastMessage;      // a range of messages (the colour requests) ends here
    // Read at dispatch time, so the variable can be filled by RegisterWindowMessageW after the
    // map's static initialisation.
    const UINT* pnMessage;  // a registered message: the variable holding its number
    AFX_MSGTHUNK pfn;
};

// pfnGetBaseMap is null only for CCmdTarget's map, which ends the chain OnWndMsg walks.
struct AFX_MSGMAP {
    const AFX_MSGMAP* (*pfnGetBaseMap)();
    const AFX_MSGMAP_ENTRY* lpEntries;
};

// Declares the static getter that derived maps chain to and the virtual override that dispatch
// starts from. It ends in private, so members written after it are private.
#define DECLARE_MESSAGE_MAP()                           \
protected:                                              \
    static const AFX_MSGMAP* PASCAL GetThisMessageMap(); \
    const AFX_MSGMAP* GetMessageMap() const override;   \
                                                        \
private:

// Defines both getters. ThisClass lets the entry macros cast the target, and TheBaseClass lets
// END_MESSAGE_MAP chain to the base map. The entries are function-local statics, built on the
// first call.
#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                          \
    const AFX_MSGMAP* theClass::GetMessageMap() const { return GetThisMessageMap(); } \
    const AFX_MSGMAP* PASCAL theClass::GetThisMessageMap() {                            \
        typedef theClass ThisClass;                                                     \
        typedef baseClass TheBaseClass;                                                 \
        static const AFX_MSGMAP_ENTRY _messageEntries[] = {

// Adds the terminator and links the base class's map; the base's GetThisMessageMap must be
// accessible from the derived class.
#define END_MESSAGE_MAP()                                                                \
    {0, 0, 0, 0, nullptr, nullptr}};                                                     \
    static const AFX_MSGMAP messageMap = {&TheBaseClass::GetThisMessageMap, &_messageEntries[0]}; \
    return &messageMap;                                                                  \
    }

// A lambda without captures converts to AFX_MSGTHUNK; its fixed parameter names are the ones the
// entry macros use.
#define AFX_THUNK_BEGIN [](CCmdTarget * afxTarget, UINT afxMessage, WPARAM afxW, LPARAM afxL, LRESULT * afxResult) -> BOOL {
#define AFX_THUNK_END                                                                                  \
    }

// LRESULT memberFxn(WPARAM, LPARAM)
#define ON_MESSAGE(message, memberFxn)                                                               \
    {static_cast<UINT>(message), 0, 0, 0, nullptr, AFX_THUNK_BEGIN(void) afxMessage;                  \
     *afxResult = (static_cast<ThisClass*>(afxTarget)->*(memberFxn))(afxW, afxL);                     \
     return TRUE;                                                                                      \
     AFX_THUNK_END},
// Because pnMessage is set, only the variable's value is matched, and nMessage here plays no part
// in the comparison.
#define ON_REGISTERED_MESSAGE(nMessageVariable, memberFxn)                                           \
    {0xC000, 0, 0, 0, &(nMessageVariable), AFX_THUNK_BEGIN(void) afxMessage;                         \
     *afxResult = (static_cast<ThisClass*>(afxTarget)->*(memberFxn))(afxW, afxL);                     \
     return TRUE;                                                                                      \
     AFX_THUNK_END},
// void memberFxn()
#define ON_COMMAND(id, memberFxn)                                                                    \
    {WM_COMMAND, 0, static_cast<UINT>(id), 0, nullptr, AFX_THUNK_BEGIN(void) afxMessage;             \
     (void)afxW;                                                                                       \
     (void)afxL;                                                                                       \
     *afxResult = 0;                                                                                   \
     (static_cast<ThisClass*>(afxTarget)->*(memberFxn))();                                            \
     return TRUE;                                                                                      \
     AFX_THUNK_END},
// Matches WM_COMMAND with notification code 0, which is the code of BN_CLICKED.
#define ON_BN_CLICKED(id, memberFxn) ON_COMMAND(id, memberFxn)
// void memberFxn(NMHDR*, LRESULT*)
#define ON_NOTIFY(notifyCode, id, memberFxn)                                                           \
    {WM_NOTIFY, static_cast<UINT>(notifyCode), static_cast<UINT>(id), 0, nullptr,                      \
     AFX_THUNK_BEGIN(void) afxMessage;                                                                  \
     (void)afxW;                                                                                         \
     *afxResult = 0;                                                                                     \
     (static_cast<ThisClass*>(afxTarget)->*(memberFxn))(reinterpret_cast<NMHDR*>(afxL), afxResult);    \
     return TRUE;                                                                                        \
     AFX_THUNK_END},
// HBRUSH OnCtlColor(CDC*, CWnd*, UINT), for every WM_CTLCOLOR* message
#define ON_WM_CTLCOLOR()                                                                             \
    {WM_CTLCOLORMSGBOX, 0, 0, WM_CTLCOLORSTATIC, nullptr, AFX_THUNK_BEGIN CDC afxDc;                 \
     afxDc.Attach(reinterpret_cast<HDC>(afxW));                                                       \
     HBRUSH afxBrush = static_cast<ThisClass*>(afxTarget)->OnCtlColor(                                \
         &afxDc, CWnd::FromHandle(reinterpret_cast<HWND>(afxL)), afxMessage - WM_CTLCOLORMSGBOX);     \
     afxDc.Detach();                                                                                   \
     *afxResult = reinterpret_cast<LRESULT>(afxBrush);                                                 \
     return TRUE;                                                                                      \
     AFX_THUNK_END},
// void OnDestroy()
#define ON_WM_DESTROY()                                                      \
    {WM_DESTROY, 0, 0, 0, nullptr, AFX_THUNK_BEGIN(void) afxMessage;        \
     (void)afxW;                                                              \
     (void)afxL;                                                              \
     *afxResult = 0;                                                          \
     static_cast<ThisClass*>(afxTarget)->OnDestroy();                        \
     return TRUE;                                                             \
     AFX_THUNK_END},

class CObject {
public:
    // The virtual destructor lets the temporary maps destroy wrappers through base pointers.
    virtual ~CObject() = default;
};

// The root of the message-map chain; it handles no message itself.
class CCmdTarget : public CObject {
public:
    // Virtual, so OnWndMsg starts from the most-derived class's map.
    virtual const AFX_MSGMAP* GetMessageMap() const;

protected:
    static const AFX_MSGMAP* PASCAL GetThisMessageMap();
};

// ---- GDI objects ----
class CGdiObject : public CObject {
public:
    CGdiObject() = default;
    // Deletes any held handle; call Detach first to keep the handle alive. Copies are deleted so
    // that two objects never delete one handle.
    ~CGdiObject() override { DeleteObject(); }
    CGdiObject(const CGdiObject&) = delete;
    CGdiObject& operator=(const CGdiObject&) = delete;
    // Public, and written directly by the temporary-object factory.
    HGDIOBJ m_hObject = nullptr;
    HGDIOBJ GetSafeHandle() const { return m_hObject; }
    operator HGDIOBJ() const { return m_hObject; }
    BOOL Attach(HGDIOBJ hObject);
    HGDIOBJ Detach();
    BOOL DeleteObject();
    // Answers the number of bytes written, 0 on failure.
    int GetObject(int nCount, LPVOID lpObject) const { return ::GetObjectW(m_hObject, nCount, lpObject); }
};

class CFont : public CGdiObject {
public:
    operator HFONT() const { return static_cast<HFONT>(m_hObject); }
    // FALSE when creation fails or a font is already held.
    BOOL CreateFontIndirect(const LOGFONTW* lpLogFont) { return Attach(::CreateFontIndirectW(lpLogFont)); }
    int GetLogFont(LOGFONTW* pLogFont) { return GetObject(sizeof(LOGFONTW), pLogFont); }
    // The answer is a temporary wrapper that never deletes the font.
    static CFont* PASCAL FromHandle(HFONT hFont);
};

class CBitmap : public CGdiObject {
public:
    operator HBITMAP() const { return static_cast<HBITMAP>(m_hObject); }
    BOOL CreateCompatibleBitmap(CDC* pDC, int nWidth, int nHeight);
    // Fills pBitMap with the bitmap's size and format; 0 on failure.
    int GetBitmap(BITMAP* pBitMap) { return GetObject(sizeof(BITMAP), pBitMap); }
    static CBitmap* PASCAL FromHandle(HBITMAP hBitmap);
};

class CBrush : public CGdiObject {
public:
    CBrush() = default;
    // A failed creation leaves m_hObject null, so check GetSafeHandle.
    explicit CBrush(COLORREF crColor) { CreateSolidBrush(crColor); }
    operator HBRUSH() const { return static_cast<HBRUSH>(m_hObject); }
    BOOL CreateSolidBrush(COLORREF crColor) { return Attach(::CreateSolidBrush(crColor)); }
    // pBitmap is dereferenced and must not be null.
    BOOL CreatePatternBrush(CBitmap* pBitmap) { return Attach(::CreatePatternBrush(*pBitmap)); }
    static CBrush* PASCAL FromHandle(HBRUSH hBrush);
};

class CDC : public CObject {
public:
    CDC() = default;
    ~CDC() override;
    CDC(const CDC&) = delete;
    CDC& operator=(const CDC&) = delete;
    // Public; a temporary wrapper's handle is set here directly.
    HDC m_hDC = nullptr;
    operator HDC() const { return m_hDC; }
    HDC GetSafeHdc() const { return m_hDC; }
    // The answer is a temporary wrapper that never deletes or releases the DC.
    static CDC* PASCAL FromHandle(HDC hDC);
    BOOL Attach(HDC hDC);
    HDC Detach();
    BOOL CreateCompatibleDC(CDC* pDC);
    BOOL DeleteDC();
    CGdiObject* SelectObject(CGdiObject* pObject);
    CBitmap* SelectObject(CBitmap* pBitmap);
    CFont* SelectObject(CFont* pFont);
    CBrush* SelectObject(CBrush* pBrush);
    // Answers the previous raw handle, with no wrapper.
    HGDIOBJ SelectObject(HGDIOBJ hObject) { return ::SelectObject(m_hDC, hObject); }
    COLORREF SetTextColor(COLORREF crColor) { return ::SetTextColor(m_hDC, crColor); }
    COLORREF SetBkColor(COLORREF crColor) { return ::SetBkColor(m_hDC, crColor); }
    int SetBkMode(int nBkMode) { return ::SetBkMode(m_hDC, nBkMode); }
    // pBrush is dereferenced and must not be null.
    void FillRect(LPCRECT lpRect, CBrush* pBrush) { ::FillRect(m_hDC, lpRect, *pBrush); }
    void FillSolidRect(LPCRECT lpRect, COLORREF clr);
    BOOL BitBlt(int x, int y, int nWidth, int nHeight, CDC* pSrcDC, int xSrc, int ySrc, DWORD dwRop) {
        // A null pSrcDC gives a null source, which suits raster operations that use none.
        return ::BitBlt(m_hDC, x, y, nWidth, nHeight, pSrcDC ? pSrcDC->m_hDC : nullptr, xSrc, ySrc, dwRop);
    }
    int DrawText(LPCWSTR lpszString, int nCount, LPRECT lpRect, UINT nFormat) {
        // An nCount of -1 draws up to the string's terminating zero.
        return ::DrawTextW(m_hDC, lpszString, nCount, lpRect, nFormat);
    }
    COLORREF GetPixel(int x, int y) const { return ::GetPixel(m_hDC, x, y); }

private:
    bool m_created = false;  // made by CreateCompatibleDC: deleted with the object
};

// ---- windows ----
class CWnd : public CCmdTarget {
public:
    // A window object starts with no handle; Attach, SubclassWindow or the creation hook gives it
    // one.
    CWnd() = default;
    ~CWnd() override;
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    HWND m_hWnd = nullptr;
    operator HWND() const { return m_hWnd; }
    HWND GetSafeHwnd() const { return m_hWnd; }
    // Answers the permanent object, or else a temporary owned by the calling thread.
    static CWnd* PASCAL FromHandle(HWND hWnd);
    static CWnd* PASCAL FromHandlePermanent(HWND hWnd);
    // Registers the object in the permanent map without subclassing; messages reach it only after
    // SubclassWindow.
    BOOL Attach(HWND hWndNew);
    HWND Detach();
    // Attaches and takes over the window procedure; UnsubclassWindow restores the saved procedure
    // and detaches.
    BOOL SubclassWindow(HWND hWnd);
    HWND UnsubclassWindow();

    // the z-order places SetWindowPos takes
    static const CWnd wndTop;
    // Placeholders whose handles are set when the library's window file is initialised; pass their
    // addresses to SetWindowPos.
    static const CWnd wndBottom;
    static const CWnd wndTopMost;
    static const CWnd wndNoTopMost;

    // FALSE when no window is held. Otherwise the window's WM_NCDESTROY later detaches this
    // object.
    virtual BOOL DestroyWindow();
    CWnd* GetDlgItem(int nID) const;
    int GetDlgCtrlID() const { return ::GetDlgCtrlID(m_hWnd); }
    void SetDlgItemText(int nID, LPCWSTR lpszString) { ::SetDlgItemTextW(m_hWnd, nID, lpszString); }
    void SetWindowText(LPCWSTR lpszString) { ::SetWindowTextW(m_hWnd, lpszString); }
    int GetWindowText(LPWSTR lpszStringBuf, int nMaxCount) const { return ::GetWindowTextW(m_hWnd, lpszStringBuf, nMaxCount); }
    BOOL SetWindowPos(const CWnd* pWndInsertAfter, int x, int y, int cx, int cy, UINT nFlags) {
        // A null pWndInsertAfter passes a null handle as the insert-after window.
        return ::SetWindowPos(m_hWnd, pWndInsertAfter ? pWndInsertAfter->m_hWnd : nullptr, x, y, cx, cy, nFlags);
    }
    BOOL ShowWindow(int nCmdShow) { return ::ShowWindow(m_hWnd, nCmdShow); }
    void UpdateWindow() { ::UpdateWindow(m_hWnd); }
    void Invalidate(BOOL bErase = TRUE) { ::InvalidateRect(m_hWnd, nullptr, bErase); }
    void GetClientRect(LPRECT lpRect) const { ::GetClientRect(m_hWnd, lpRect); }
    void GetWindowRect(LPRECT lpRect) const { ::GetWindowRect(m_hWnd, lpRect); }
    void ClientToScreen(LPRECT lpRect) const;
    void ScreenToClient(LPRECT lpRect) const;
    void MapWindowPoints(CWnd* pwndTo, LPRECT lpRect) const {
        ::MapWindowPoints(m_hWnd, pwndTo ? pwndTo->m_hWnd : nullptr, reinterpret_cast<LPPOINT>(lpRect), 2);
    }
    void MapWindowPoints(CWnd* pwndTo, LPPOINT lpPoint, UINT nCount) const {
        ::MapWindowPoints(m_hWnd, pwndTo ? pwndTo->m_hWnd : nullptr, lpPoint, nCount);
    }
    CFont* GetFont() const;
    void SetFont(CFont* pFont, BOOL bRedraw = TRUE);
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const {
        return ::SendMessageW(m_hWnd, message, wParam, lParam);
    }
    BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const {
        return ::PostMessageW(m_hWnd, message, wParam, lParam);
    }
    // A null caption uses the application's name.
    int MessageBox(LPCWSTR lpszText, LPCWSTR lpszCaption = nullptr, UINT nType = MB_OK);
    BOOL FlashWindowEx(DWORD dwFlags, UINT uCount, DWORD dwTimeout);
    CDC* GetDC();
    int ReleaseDC(CDC* pDC);
    // The parent comes back as a temporary wrapper unless it has a permanent object.
    CWnd* GetParent() const { return FromHandle(::GetParent(m_hWnd)); }
    DWORD GetStyle() const { return static_cast<DWORD>(::GetWindowLongW(m_hWnd, GWL_STYLE)); }
    DWORD GetExStyle() const { return static_cast<DWORD>(::GetWindowLongW(m_hWnd, GWL_EXSTYLE)); }
    BOOL ModifyStyleEx(DWORD dwRemove, DWORD dwAdd, UINT nFlags = 0);
    // The window that lost focus comes back as a temporary, or null.
    CWnd* SetFocus() { return FromHandle(::SetFocus(m_hWnd)); }
    BOOL EnableWindow(BOOL bEnable = TRUE) { return ::EnableWindow(m_hWnd, bEnable); }
    BOOL IsWindowVisible() const { return ::IsWindowVisible(m_hWnd); }

    // Runs the message maps and falls back to DefWindowProc when no entry handles the message.
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    virtual BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult);
    virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    // CWinThread asks the message's target and each parent in turn; TRUE stops translation and
    // dispatch.
    virtual BOOL PreTranslateMessage(MSG* pMsg);
    // Called after the object is detached and the old procedure restored; an override may delete
    // the object.
    virtual void PostNcDestroy() {}
    // The default answer to the message being handled.
    LRESULT Default();
    // nCtlColor is the message's offset from WM_CTLCOLORMSGBOX; the default answers the saved
    // procedure's brush.
    afx_msg HBRUSH OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor);
    // Passes WM_DESTROY on to the saved procedure.
    afx_msg void OnDestroy() { Default(); }

    WNDPROC m_pfnSuper = nullptr;  // the window's procedure before this object took it over

protected:
    static const AFX_MSGMAP* PASCAL GetThisMessageMap();
    const AFX_MSGMAP* GetMessageMap() const override;
    // AfxWndProc reaches OnNcDestroyed when the window's last message, WM_NCDESTROY, arrives.
    friend LRESULT CALLBACK AfxWndProc(HWND, UINT, WPARAM, LPARAM);
    void OnNcDestroyed();
};

// The procedure of every subclassed window; it routes messages to the window's permanent object.
LRESULT CALLBACK AfxWndProc(HWND hWnd, UINT nMsg, WPARAM wParam, LPARAM lParam);
// Subclasses the next window the thread makes with `pWnd` (the creation hook).
void AFXAPI AfxHookWindowCreate(CWnd* pWnd);
// Removes the hook. The answer is TRUE when a window was subclassed since the matching
// AfxHookWindowCreate.
BOOL AFXAPI AfxUnhookWindowCreate();
// Frees the thread's temporary objects.
void AFXAPI AfxUnlockTempMaps();

// ---- dialogs ----
class CDialog : public CWnd {
public:
    // Neither a template nor a parent is set; give one before DoModal or use CreateIndirect.
    CDialog();
    explicit CDialog(LPCWSTR lpszTemplateName, CWnd* pParentWnd = nullptr);
    explicit CDialog(UINT nIDTemplate, CWnd* pParentWnd = nullptr);

    // A modal run from m_lpszTemplateName (a dialog resource of the program), else from
    // m_hDialogTemplate (a loaded template resource), else from m_lpDialogTemplate; -1 when there is
    // none or the dialog cannot be made.
    virtual INT_PTR DoModal();
    // A modeless dialog from a template in memory.
    virtual BOOL CreateIndirect(LPCDLGTEMPLATEW lpDialogTemplate, CWnd* pParentWnd = nullptr, void* lpDialogInit = nullptr);
    // The template is locked from the handle, then created as with the pointer overload.
    virtual BOOL CreateIndirect(HGLOBAL hDialogTemplate, CWnd* pParentWnd = nullptr);
    // FALSE when the program has no dialog resource with this id.
    BOOL Create(UINT nIDTemplate, CWnd* pParentWnd = nullptr);
    // The modal run then answers nResult.
    void EndDialog(int nResult) { ::EndDialog(m_hWnd, nResult); }
    // Reached through the WM_INITDIALOG path; TRUE lets the system set the focus.
    virtual BOOL OnInitDialog() { return TRUE; }
    // Keyboard messages drive the dialog's own navigation.
    BOOL PreTranslateMessage(MSG* pMsg) override;

    LPCWSTR m_lpszTemplateName = nullptr;
    HGLOBAL m_hDialogTemplate = nullptr;
    LPCDLGTEMPLATEW m_lpDialogTemplate = nullptr;
    // The owner of the new dialog; when it is null or has no window, the main window owns it.
    CWnd* m_pParentWnd = nullptr;
    UINT m_nIDHelp = 0;

protected:
    // Reached through the IDOK and IDCANCEL command entries in the message map.
    virtual void OnOK() { EndDialog(IDOK); }
    virtual void OnCancel() { EndDialog(IDCANCEL); }
    // Reached through the WM_INITDIALOG entry; it forwards to the saved procedure, which leads to
    // OnInitDialog.
    afx_msg LRESULT HandleInitDialog(WPARAM wParam, LPARAM lParam);
    DECLARE_MESSAGE_MAP()
};

// Answers OnInitDialog's result for WM_INITDIALOG and FALSE for every other message.
INT_PTR CALLBACK AfxDlgProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);

// ---- the application ----
class CWinThread : public CCmdTarget {
public:
    CWinThread() = default;
    // If InitInstance answers FALSE, AfxWinMain destroys this window when it has one.
    CWnd* m_pMainWnd = nullptr;
    // The message just taken from the queue; after the loop ends it is the WM_QUIT.
    MSG m_msgCur{};
    // The thread's default start fails; CWinApp overrides it to succeed.
    virtual BOOL InitInstance() { return FALSE; }
    // The code of the WM_QUIT that ended the message loop (0 before one came).
    virtual int ExitInstance() { return static_cast<int>(m_msgCur.wParam); }
    // The message loop, until WM_QUIT; then ExitInstance.
    virtual int Run();
    // Asks the message's window and each parent before the message is translated and dispatched.
    virtual BOOL PreTranslateMessage(MSG* pMsg);
    // FALSE ends the loop: on WM_QUIT, or when GetMessageW fails.
    virtual BOOL PumpMessage();
};

class CWinApp : public CWinThread {
public:
    // Constructing the object registers it as the application; AfxGetApp then answers it.
    explicit CWinApp(LPCWSTR lpszAppName = nullptr);
    ~CWinApp() override;
    HINSTANCE m_hInstance = nullptr;
    // Also the default caption of MessageBox.
    LPCWSTR m_pszAppName = nullptr;
    LPWSTR m_lpCmdLine = nullptr;
    // AfxWinMain replaces these with the program's start arguments.
    int m_nCmdShow = SW_SHOWNORMAL;
    // FALSE makes AfxWinMain skip InitInstance and go straight to ExitInstance.
    virtual BOOL InitApplication() { return TRUE; }
    // Answers TRUE, so AfxWinMain goes on to the message loop.
    BOOL InitInstance() override { return TRUE; }
    int ExitInstance() override { return CWinThread::ExitInstance(); }
};

CWinApp* AFXAPI AfxGetApp();
HINSTANCE AFXAPI AfxGetInstanceHandle();
// Answers the handle set by AfxSetResourceHandle, or else the instance handle.
HINSTANCE AFXAPI AfxGetResourceHandle();
void AFXAPI AfxSetResourceHandle(HINSTANCE hInstResource);
// Both arguments are ignored; the answer is always the resource handle.
HINSTANCE AFXAPI AfxFindResourceHandle(LPCWSTR lpszName, LPCWSTR lpszType);
// The start of a program: InitApplication, InitInstance, then Run, or ExitInstance when
// InitInstance answers FALSE; the answer is the process's exit code.
int AFXAPI AfxWinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPWSTR lpCmdLine, int nCmdShow);
