// The reminder's dialog base: language, texts, right-to-left templates, bold font, messages.
#include "reminder/ui/QVDialog.h"

#include <cstring>

#include "foundation/utils/ShutdownHelper.h"
#include "foundation/utils/SxSConfig.h"
#include "foundation/utils/UIHelper.h"
#include "foundation/winapi/KernelApi.h"
#include "foundation/winapi/UserApi.h"
#include "platform/format.h"

namespace QVMfcUi {

namespace {

// The template the constructor hands to CDialog, so every dialog built through this base uses it.
const UINT kTemplateId = 3004;
// Compared with m_langId to tell PseudoLocalized whether the dialog language is English.
const LANGID kEnglish = 1033;
const DWORD kLayoutRightToLeft = 0x00400000;  // WS_EX_LAYOUTRTL

// Sets the layout bit in a template in memory: the extended style is at byte 8 of an extended
// template (its second word is 0xFFFF) and at byte 4 of a plain one.
void MarkRightToLeft(void* dialogTemplate) {
    // memcpy is used instead of casts because a template in memory need not be aligned for a
    // DWORD.
    auto* bytes = static_cast<BYTE*>(dialogTemplate);
    WORD signature;
    std::memcpy(&signature, bytes + 2, sizeof signature);
    size_t offset = signature == 0xFFFF ? 8 : 4;
    DWORD exStyle;
    std::memcpy(&exStyle, bytes + offset, sizeof exStyle);
    exStyle |= kLayoutRightToLeft;
    std::memcpy(bytes + offset, &exStyle, sizeof exStyle);
}

// A template may be written only in global memory: a loaded resource is read-only.
bool IsGlobalBlock(const void* data) {
    // GlobalSize sets the last error when the pointer is no global block. Restoring the saved code
    // keeps the caller's error intact, and a result of 0 means "not writable".
    DWORD saved = GetLastError();
    bool block = GlobalSize(static_cast<HGLOBAL>(const_cast<void*>(data))) != 0;
    SetLastError(saved);
    return block;
}

}  // namespace

// Both stay 0 until the first constructor registers them. The MFC registered-message entries refer
// to these variables, so they match the values registered later.
UINT CQVDialog::s_shutdownMessage = 0;
UINT CQVDialog::s_pingMessage = 0;

BEGIN_MESSAGE_MAP(CQVDialog, CDialog)
ON_REGISTERED_MESSAGE(CQVDialog::s_shutdownMessage, &CQVDialog::OnShutdownMessage)
ON_REGISTERED_MESSAGE(CQVDialog::s_pingMessage, &CQVDialog::OnPingMessage)
END_MESSAGE_MAP()

CQVDialog::CQVDialog() : CDialog(kTemplateId) {
    // Result codes mapped to string resource ids for GetResultText; code 0 has its own entry.
    m_resultTexts = {{0x83E8FFFE, 504}, {0x83E8FFFD, 502}, {0x83E8FFFC, 503}, {0x83E8FFFB, 505},
                     {0x83E8FFFA, 506}, {0x83E8FFF9, 509}, {0, 508},          {0x83E8FFF8, 511}};
    bool testing = false;
    // The testing flag is read but not kept; m_pseudoStrings and m_langId are filled in.
    QVUtils::CUIHelper::GetUIFlags(testing, m_pseudoStrings, m_langId);
    // Each message is registered only once per process and shared by every dialog.
    if (s_shutdownMessage == 0)
        s_shutdownMessage = QVUtils::CShutdownHelper::GetWmShutdownMessage(QVUtils::CSxSConfig::GetModelName());
    if (s_pingMessage == 0) s_pingMessage = QVWinApi::g_pUserApi->RegisterWindowMessageW(u"WM_QVDIALOG_PING");
}

CQVDialog::~CQVDialog() = default;

// A code in the table yields its localized string, with insert formatted into it. Otherwise the
// system message is tried in the dialog's language, then in the neutral language, and finally a
// number such as "5 (0x00000005) error".
bool CQVDialog::GetResultText(HRESULT code, std::u16string& text, const WCHAR* insert) {
    text.clear();
    auto found = m_resultTexts.find(static_cast<DWORD>(code));
    if (found != m_resultTexts.end()) {
        text = LoadLocalizedString(found->second);
        if (insert) text = plat::Format(text.c_str(), insert);
    } else {
        WCHAR buffer[1024] = {};
        DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
        DWORD length = FormatMessageW(flags, nullptr, static_cast<DWORD>(code), m_langId, buffer, 1024, nullptr);
        if (!length)
            length = FormatMessageW(flags, nullptr, static_cast<DWORD>(code), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                                    buffer, 1024, nullptr);
        if (length)
            text.assign(buffer, length);
        else
            text = plat::Format(u"%u (0x%08X) error", static_cast<DWORD>(code), static_cast<DWORD>(code));
        // Only the first line of a system message is kept, cut at its first CR or LF.
        size_t end = text.find_first_of(u"\r\n");
        if (end != std::u16string::npos) text.resize(end);
    }
    // Any text still empty, such as a table string that loaded empty, becomes string 507 formatted
    // with the code.
    if (text.empty()) text = plat::Format(LoadLocalizedString(507).c_str(), static_cast<DWORD>(code));
    return !text.empty();
}

bool CQVDialog::Hook(HWND, UINT, WPARAM, LPARAM) { return true; }

int CQVDialog::ShowMessageBox(LPCWSTR text, LPCWSTR caption, UINT type) {
    // Arabic and Hebrew dialogs get right-to-left reading order and right-aligned text in their
    // message boxes too.
    if (IsRightToLeft()) type |= MB_RTLREADING | MB_RIGHT;
    return MessageBox(text, caption, type);
}

void CQVDialog::SetTexts() {}

LRESULT CQVDialog::OnShutdownMessage(WPARAM, LPARAM) { return 0; }

// wParam names the window that asked and lParam the message to answer with. The reply carries this
// dialog's handle and language id, and is posted so the dialog never waits on the asker.
LRESULT CQVDialog::OnPingMessage(WPARAM wParam, LPARAM lParam) {
    ::PostMessageW(reinterpret_cast<HWND>(wParam), static_cast<UINT>(lParam), reinterpret_cast<WPARAM>(m_hWnd),
                   static_cast<LPARAM>(m_langId));
    return 0;
}

// Loads from the module MFC currently takes resources from.
HICON CQVDialog::LoadIcon(UINT resourceId) { return ::LoadIconW(AfxGetResourceHandle(), MAKEINTRESOURCEW(resourceId)); }

bool CQVDialog::IsRightToLeft() const {
    // The primary language is the low 10 bits. For example, 1037 (0x040D) & 0x3FF = 0x0D,
    // LANG_HEBREW.
    WORD primary = m_langId & 0x3FF;
    return primary == LANG_ARABIC || primary == LANG_HEBREW;
}

BOOL CQVDialog::OnInitDialog() {
    BOOL result = CDialog::OnInitDialog();
    // Moves the dialog to the top of the Z order, keeping its position and size.
    SetWindowPos(&wndTop, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    SetTexts();
    // Flashes the caption and taskbar button until the dialog comes to the foreground.
    FlashWindowEx(FLASHW_ALL | FLASHW_TIMERNOFG, 0, 0);
    return result;
}

INT_PTR CQVDialog::DoModal() {
    // Left-to-right dialogs go straight to CDialog with their template untouched.
    if (!IsRightToLeft()) return CDialog::DoModal();
    LPCWSTR savedName = m_lpszTemplateName;
    HGLOBAL savedHandle = m_hDialogTemplate;
    HGLOBAL copy = nullptr;
    void* dialogTemplate = nullptr;
    // A loaded resource is read-only, so the template is copied into a zeroed fixed block (GPTR)
    // that can be marked.
    if (m_lpszTemplateName) {
        HINSTANCE instance = AfxFindResourceHandle(m_lpszTemplateName, RT_DIALOG);
        HRSRC resource = QVWinApi::g_pKernelApi->FindResourceW(instance, m_lpszTemplateName, RT_DIALOG);
        // -1 is what DoModal returns when the dialog could not be created.
        if (!resource) return -1;
        DWORD size = QVWinApi::g_pKernelApi->SizeofResource(instance, resource);
        const void* data =
            QVWinApi::g_pKernelApi->LockResource(QVWinApi::g_pKernelApi->LoadResource(instance, resource));
        if (!data || !size) return -1;
        copy = QVWinApi::g_pKernelApi->GlobalAlloc(GPTR, size);
        if (!copy) return -1;
        dialogTemplate = QVWinApi::g_pKernelApi->GlobalLock(copy);
        std::memcpy(dialogTemplate, data, size);
    } else if (m_hDialogTemplate) {
        dialogTemplate = QVWinApi::g_pKernelApi->LockResource(m_hDialogTemplate);
        // a template handle names global memory; a loaded resource cannot be written to
        if (!dialogTemplate || !IsGlobalBlock(dialogTemplate)) return -1;
    } else {
        return -1;
    }
    MarkRightToLeft(dialogTemplate);
    // With the name and handle cleared, CDialog::DoModal uses m_lpDialogTemplate, the marked copy.
    m_lpszTemplateName = nullptr;
    m_hDialogTemplate = nullptr;
    LPCDLGTEMPLATEW savedMemory = m_lpDialogTemplate;
    m_lpDialogTemplate = static_cast<LPCDLGTEMPLATEW>(dialogTemplate);
    INT_PTR result = CDialog::DoModal();
    // All three fields are restored, so the next DoModal starts from the unmarked resource again.
    m_lpDialogTemplate = savedMemory;
    m_lpszTemplateName = savedName;
    m_hDialogTemplate = savedHandle;
    // Only the copy made here is freed. A template passed in by handle stays marked after the
    // call.
    if (copy) {
        QVWinApi::g_pKernelApi->GlobalUnlock(copy);
        QVWinApi::g_pKernelApi->GlobalFree(copy);
    }
    return result;
}

BOOL CQVDialog::CreateIndirect(LPCDLGTEMPLATEW lpDialogTemplate, CWnd* pParentWnd, void* lpDialogInit) {
    if (IsRightToLeft() && lpDialogTemplate) {
        // The caller's template is changed in place and stays right-to-left afterwards.
        if (!IsGlobalBlock(lpDialogTemplate)) return FALSE;  // a loaded resource cannot be written to
        MarkRightToLeft(const_cast<DLGTEMPLATE*>(lpDialogTemplate));
    }
    return CDialog::CreateIndirect(lpDialogTemplate, pParentWnd, lpDialogInit);
}

std::u16string CQVDialog::LoadLocalizedString(UINT id) const {
    HINSTANCE instance = AfxGetResourceHandle();
    // Strings are stored in blocks of 16, looked up in the dialog's language only. For example, id
    // 507 lies in block 32 (507 >> 4 = 31, plus 1) at index 11 (507 & 15).
    HRSRC block = FindResourceExW(instance, RT_STRING, MAKEINTRESOURCEW((id >> 4) + 1), m_langId);
    const WCHAR* text = nullptr;
    size_t length = 0;
    if (block) {
        const auto* p = static_cast<const WCHAR*>(
            QVWinApi::g_pKernelApi->LockResource(QVWinApi::g_pKernelApi->LoadResource(instance, block)));
        const WCHAR* end = p ? p + QVWinApi::g_pKernelApi->SizeofResource(instance, block) / sizeof(WCHAR) : nullptr;
        // Each entry is a length WCHAR followed by that many characters, so skipping one entry
        // moves 1 + length.
        for (UINT index = id & 15; p && index > 0 && p < end; --index) p += 1 + *p;
        // An empty entry, or one that would run past the block, counts as missing.
        if (p && p < end && *p && p + 1 + *p <= end) {
            length = *p;
            text = p + 1;
        }
    }
    if (!text) return plat::Format(u"Unknown String ID: %d", static_cast<int>(id));
    std::u16string result(text, length);
    // In pseudo-string mode the text is transformed, with a flag telling whether the dialog
    // language is English.
    if (m_pseudoStrings) result = QVUtils::CUIHelper::PseudoLocalized(result, m_langId == kEnglish);
    return result;
}

void CQVDialog::SetBoldFont(int controlId) {
    // The bold font is built once from the dialog's font and kept in the member, so controls keep
    // a valid font while the dialog lives. If building it fails, nothing changes and the next call
    // tries again.
    if (!m_boldFont.m_hObject) {
        CFont* font = GetFont();
        if (!font) return;
        LOGFONTW logfont{};
        if (!font->GetLogFont(&logfont)) return;
        logfont.lfWeight = FW_BOLD;
        if (!m_boldFont.CreateFontIndirect(&logfont)) return;
    }
    if (CWnd* control = GetDlgItem(controlId)) control->SetFont(&m_boldFont, TRUE);
}

}  // namespace QVMfcUi
