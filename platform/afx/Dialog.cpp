// Dialogs of the class library: modal runs from a template resource, a template handle or a
// template in memory, modeless dialogs, and the initialisation that reaches OnInitDialog.
#include <afxwin.h>

// IDOK and IDCANCEL commands reach the virtual OnOK and OnCancel, and WM_INITDIALOG reaches
// HandleInitDialog. Any other message falls through to CWnd's map chain.
BEGIN_MESSAGE_MAP(CDialog, CWnd)
ON_COMMAND(IDOK, &CDialog::OnOK)
ON_COMMAND(IDCANCEL, &CDialog::OnCancel)
ON_MESSAGE(WM_INITDIALOG, &CDialog::HandleInitDialog)
END_MESSAGE_MAP()

CDialog::CDialog() = default;

CDialog::CDialog(LPCWSTR lpszTemplateName, CWnd* pParentWnd)
    : m_lpszTemplateName(lpszTemplateName), m_pParentWnd(pParentWnd) {}

CDialog::CDialog(UINT nIDTemplate, CWnd* pParentWnd)
    : m_lpszTemplateName(MAKEINTRESOURCEW(nIDTemplate)), m_pParentWnd(pParentWnd), m_nIDHelp(nIDTemplate) {}

// The system's dialog procedure handles only WM_INITDIALOG, answering the permanent CDialog's
// OnInitDialog. A window that has no CDialog object gets TRUE, so the system still sets the focus.
INT_PTR CALLBACK AfxDlgProc(HWND hWnd, UINT message, WPARAM, LPARAM) {
    if (message == WM_INITDIALOG) {
        CDialog* dialog = dynamic_cast<CDialog*>(CWnd::FromHandlePermanent(hWnd));
        return dialog ? dialog->OnInitDialog() : TRUE;
    }
    return FALSE;
}

// Sends WM_INITDIALOG on to the saved procedure through Default, which is how it reaches
// AfxDlgProc and then OnInitDialog.
LRESULT CDialog::HandleInitDialog(WPARAM, LPARAM) { return Default(); }

namespace {

// The owner of a new dialog: the given parent's window, else the application's main window.
HWND OwnerFor(CWnd* parent) {
    if (parent && parent->m_hWnd) return parent->m_hWnd;
    CWinApp* app = AfxGetApp();
    return app && app->m_pMainWnd ? app->m_pMainWnd->m_hWnd : nullptr;
}

}  // namespace

INT_PTR CDialog::DoModal() {
    LPCDLGTEMPLATEW dialogTemplate = m_lpDialogTemplate;
    HGLOBAL handle = m_hDialogTemplate;
    HINSTANCE instance = AfxGetResourceHandle();
    // A template name takes precedence over m_hDialogTemplate. If the named resource is not found,
    // the handle becomes null and the run uses m_lpDialogTemplate; it answers -1 only when that is
    // null too.
    if (m_lpszTemplateName) {
        instance = AfxFindResourceHandle(m_lpszTemplateName, RT_DIALOG);
        HRSRC resource = FindResourceW(instance, m_lpszTemplateName, RT_DIALOG);
        handle = resource ? LoadResource(instance, resource) : nullptr;
    }
    if (handle) dialogTemplate = static_cast<LPCDLGTEMPLATEW>(LockResource(handle));
    if (!dialogTemplate) return -1;
    // Hooks the next window this thread creates, so the dialog is subclassed by this object before
    // its WM_INITDIALOG arrives.
    AfxHookWindowCreate(this);
    INT_PTR result = DialogBoxIndirectParamW(instance, dialogTemplate, OwnerFor(m_pParentWnd), AfxDlgProc,
                                             reinterpret_cast<LPARAM>(this));
    AfxUnhookWindowCreate();
    // WM_NCDESTROY has normally detached the object already; this releases the handle and map
    // entry when it has not.
    if (m_hWnd) Detach();
    // The thread's message loop does not idle during a modal run, so temporaries made inside the
    // dialog are freed here.
    AfxUnlockTempMaps();
    return result;
}

BOOL CDialog::CreateIndirect(LPCDLGTEMPLATEW lpDialogTemplate, CWnd* pParentWnd, void*) {
    if (!lpDialogTemplate) return FALSE;
    if (pParentWnd) m_pParentWnd = pParentWnd;
    AfxHookWindowCreate(this);
    HWND hWnd = CreateDialogIndirectParamW(AfxGetResourceHandle(), lpDialogTemplate, OwnerFor(m_pParentWnd), AfxDlgProc,
                                           reinterpret_cast<LPARAM>(this));
    AfxUnhookWindowCreate();
    // Success requires both a window and the creation hook having attached that same window to
    // this object.
    return hWnd != nullptr && m_hWnd == hWnd;
}

BOOL CDialog::CreateIndirect(HGLOBAL hDialogTemplate, CWnd* pParentWnd) {
    return CreateIndirect(static_cast<LPCDLGTEMPLATEW>(LockResource(hDialogTemplate)), pParentWnd);
}

BOOL CDialog::Create(UINT nIDTemplate, CWnd* pParentWnd) {
    LPCWSTR name = MAKEINTRESOURCEW(nIDTemplate);
    HINSTANCE instance = AfxFindResourceHandle(name, RT_DIALOG);
    // The numeric id is used as the resource name, the same way the id constructor does.
    HRSRC resource = FindResourceW(instance, name, RT_DIALOG);
    if (!resource) return FALSE;
    return CreateIndirect(LoadResource(instance, resource), pParentWnd);
}

BOOL CDialog::PreTranslateMessage(MSG* pMsg) {
    // Only the keyboard message range goes to IsDialogMessageW for dialog keyboard navigation;
    // every other message answers FALSE and is dispatched normally.
    if (pMsg->message >= WM_KEYDOWN && pMsg->message <= WM_SYSCHAR) return ::IsDialogMessageW(m_hWnd, pMsg);
    return FALSE;
}
