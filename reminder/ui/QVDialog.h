// The base of the reminder's dialogs: the user-interface language and testing flags, localised
// (optionally pseudo-localised) texts, right-to-left templates for Arabic and Hebrew, a bold font,
// the registered shutdown and ping messages, and the result-code texts.
#pragma once

#include <afxwin.h>

#include <map>
#include <string>

namespace QVMfcUi {

// Thread-bound: the user-interface thread of the dialog.
class CQVDialog : public CDialog {
public:
    // For the dialog template 3004, with no parent window.
    CQVDialog();
    ~CQVDialog() override;

    // ---- added after the class library's virtual operations, in this order ----
    // The text for a result code (the table's string, else the system's message); true when a
    // text resulted.
    virtual bool GetResultText(HRESULT code, std::u16string& text, const WCHAR* insert = nullptr);
    // A hook that answers true; nothing calls it.
    virtual bool Hook(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    // The class library's message box, read and aligned right to left for such a language.
    virtual int ShowMessageBox(LPCWSTR text, LPCWSTR caption, UINT type);
    // Puts the localised texts on the controls; each dialog provides its own.
    virtual void SetTexts();
    virtual LRESULT OnShutdownMessage(WPARAM wParam, LPARAM lParam);
    virtual LRESULT OnPingMessage(WPARAM wParam, LPARAM lParam);
    virtual HICON LoadIcon(UINT resourceId);

    BOOL OnInitDialog() override;
    INT_PTR DoModal() override;
    BOOL CreateIndirect(LPCDLGTEMPLATEW lpDialogTemplate, CWnd* pParentWnd = nullptr,
                        void* lpDialogInit = nullptr) override;
    using CDialog::CreateIndirect;

    // The primary language of the dialog's LANGID is Arabic (1) or Hebrew (13).
    bool IsRightToLeft() const;
    // The string `id` of the program's string table in exactly the dialog's language,
    // pseudo-localised when asked; "Unknown String ID: <id>" when it is missing.
    std::u16string LoadLocalizedString(UINT id) const;
    // The control gets the dialog's font in bold (made on first use, kept for the dialog's life).
    void SetBoldFont(int controlId);

    // The registered messages, 0 until the first dialog registers them; kept for the process.
    static UINT s_shutdownMessage;
    static UINT s_pingMessage;

protected:
    std::map<DWORD, UINT> m_resultTexts;
    bool m_pseudoStrings = false;
    LANGID m_langId = 0;
    CFont m_boldFont;

    DECLARE_MESSAGE_MAP()
};

}  // namespace QVMfcUi
