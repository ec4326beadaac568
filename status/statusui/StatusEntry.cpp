// The status interface's entry: the arguments, the session's run for a print job, and the
// install-help message box for a printer that cannot be found on the network.
#include "status/statusui/StatusEntry.h"

#include "status/statusui/InputString.h"
#include "status/statusui/StatusInfc.h"
#include "status/statusui/StatusLog.h"

#include "foundation/utils/LanguageMap.h"
#include "foundation/utils/UIHelper.h"
#include "foundation/utils/Win32Exception.h"

#include "win/atlexcept.h"
#include "win/comdef.h"

#include <memory>

namespace QVStatusBL {

namespace {

using QVLogging::CLogFunction;
using QVLogging::LOG_EXCEPTION;
using QVLogging::LOG_INFO;

QVLogging::CLogSourceFile g_sourceFile(u"printwatch");

constexpr HRESULT kUnhandledException = 574;  // ERROR_UNHANDLED_EXCEPTION, as it stands

// The message: one block for the software CD and one for the web download, sharing step 1.
struct Piece {
    UINT id;             // a string of the table, or 0 for the literal
    const char16_t* literal;
};
// Literal pieces are always appended, so step numbers and the blank-line separator appear even
// when a table string is missing in the language; IDS_FOLLOW_PROMPTS and IDS_CONNECT_NEW are used
// by both blocks.
constexpr Piece kInstallHelp[] = {
    {IDS_NOT_FOUND, nullptr},  {0, u"1. "},          {IDS_REMOVE_PRINTER, nullptr}, {IDS_CD_HEADING, nullptr},
    {0, u"2. "},               {IDS_INSERT_CD, nullptr}, {0, u"3. "},                 {IDS_FOLLOW_PROMPTS, nullptr},
    {IDS_CONNECT_NEW, nullptr}, {0, u"\r\n\r\n"},     {IDS_WEB_HEADING, nullptr},    {0, u"2. "},
    {IDS_DOWNLOAD, nullptr},   {0, u"3. "},          {IDS_RUN_OR_OPEN, nullptr},    {0, u"4. "},
    {IDS_FOLLOW_PROMPTS, nullptr}, {IDS_CONNECT_NEW, nullptr}, {IDS_CANCEL_JOB, nullptr},
};

// The lookup goes through the map's case-insensitive compare; `value` is left untouched when the
// key is absent.
bool Lookup(const QVUtils::InputMap& input, const char16_t* key, std::u16string& value) {
    auto found = input.find(key);
    if (found == input.end()) return false;
    value = found->second;
    return true;
}

// The session's run for one call state; exceptions are the caller's.
HRESULT Run(HMODULE resources, LPCWSTR text, CStatusInfc& session, CLogFunction& log) {
    QVUtils::InputMap input;
    QVUtils::DecomposeInputString(text, input);
    HRESULT hr = session.Init(input);
    if (FAILED(hr)) return hr;
    std::u16string callState;
    // A missing CALLSTATE leaves the string empty, which selects the job session below; the
    // comparison is case-sensitive, so "startfail" also runs the job session.
    Lookup(input, u"CALLSTATE", callState);
    if (callState != u"STARTFAIL" && callState != u"SECONDARY") {
        // Each step runs only if the one before succeeded, and the first failure becomes the
        // result.
        hr = session.ProcessStartDoc();
        if (SUCCEEDED(hr)) hr = session.WaitForEndDoc();
        if (SUCCEEDED(hr)) hr = session.ProcessEndDoc();
        return hr;
    }
    std::u16string requested;
    Lookup(input, u"LANGID", requested);
    const LANGID language =
        QVUtils::CLanguageMap::MapLanguageID(static_cast<LANGID>(wcstoul(requested.c_str(), nullptr, 10)));
    std::u16string message = BuildInstallHelpText(resources, language);
    // The option is searched for in the raw argument text, not among the pairs, so it matches
    // anywhere in that text.
    if (wcsstr(text, u"-psuedo")) QVUtils::CUIHelper().PseudoLocalize(message);
    log.Log(LOG_INFO, __LINE__, u"Status Call: %s, Friendly Name: %s", callState.c_str(),
            session.GetFriendlyName().c_str());
    // The dialog blocks this thread; OK keeps Init's result, and Cancel replaces it with the
    // result of deleting the job.
    if (MessageBoxW(nullptr, message.c_str(), session.GetFriendlyName().c_str(), MB_OKCANCEL) == IDCANCEL)
        hr = session.CancelSpoolerJob();
    return hr;
}

}  // namespace

bool LoadTableString(HMODULE module, UINT id, LANGID language, std::u16string& text) {
    text.clear();
    // String tables are stored in blocks of sixteen: id 212 lies in block (212 >> 4) + 1 = 14 at
    // index 212 & 15 = 4, and id 224 lies in block 15 at index 0.
    HRSRC info = FindResourceExW(module, RT_STRING, MAKEINTRESOURCEW((id >> 4) + 1), language);
    if (!info) return false;
    HGLOBAL loaded = LoadResource(module, info);
    const auto* block = static_cast<const WCHAR*>(LockResource(loaded));
    // A failed lock yields zero units, so the loop is skipped and the result is false.
    const size_t units = block ? SizeofResource(module, info) / sizeof(WCHAR) : 0;
    // Sixteen counted strings; each length is checked against what is left of the block.
    size_t at = 0;
    for (UINT index = 0; index < 16 && at < units; ++index) {
        const size_t length = block[at++];
        // A length that would run past the block's end ends the lookup instead of reading beyond
        // the resource.
        if (length > units - at) return false;
        if (index == (id & 15)) {
            text.assign(block + at, length);
            // An empty entry means the string is absent from the table, so the result is false
            // with the text empty.
            return length != 0;
        }
        at += length;
    }
    return false;
}

std::u16string BuildInstallHelpText(HMODULE module, LANGID language) {
    std::u16string message, piece;
    for (const Piece& part : kInstallHelp) {
        if (part.literal) {
            message += part.literal;
        } else if (LoadTableString(module, part.id, language, piece)) {
            message += piece;
        }
    }
    return message;
}

void RunStatusEntry(HMODULE resources, LPCWSTR text) {
    CLogFunction log(StatusLogModule(), &g_sourceFile, u"RunDLLEntryW", __LINE__);
    if (!text) {
        log.m_hr = HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER);
        SetLastError(ERROR_INVALID_PARAMETER);
        return;
    }
    // Structured exceptions raised on this thread during the run are turned into C++ exceptions by
    // this translator, so the catches below see them; the previous translator is put back
    // afterward.
    const _se_translator_function previous = _set_se_translator(QVUtils::TranslateStructuredException);
    std::unique_ptr<CStatusInfc> session;
    HRESULT hr = S_OK;
    try {
        session = std::make_unique<CStatusInfc>();
        hr = Run(resources, text, *session, log);
    } catch (const _com_error& error) {
        hr = error.Error();
        log.Log(LOG_EXCEPTION, __LINE__, u"printwatch.DLL:RunDLLEntryW() threw _com_error %X", hr);
    } catch (const QVUtils::CWin32Exception& error) {
        hr = HRESULT_FROM_WIN32(error.GetExceptionCode());
        log.Log(LOG_EXCEPTION, __LINE__, u"printwatch.DLL:RunDLLEntryW() threw CWin32Exception %X",
                error.GetExceptionCode());
    } catch (const std::exception& error) {
        hr = E_FAIL;
        log.Log(LOG_EXCEPTION, __LINE__, u"printwatch.DLL:RunDLLEntryW() threw std::exception(%S)", error.what());
    } catch (const ATL::CAtlException& error) {
        hr = error.m_hr;
        log.Log(LOG_EXCEPTION, __LINE__, u"printwatch.DLL:RunDLLEntryW() threw ATL::CAtlException %X", hr);
    } catch (...) {
        hr = kUnhandledException;
        log.Log(LOG_EXCEPTION, __LINE__, u"printwatch.DLL:RunDLLEntryW threw Unknown exception");
    }
    // DeInit runs before the translator is restored and before the session is destroyed, so the
    // status thread is waited for and the monitor's holds are released even after an exception;
    // the destructor's own DeInit then finds nothing left to close.
    if (session) session->DeInit();
    _set_se_translator(previous);
    session.reset();
    log.m_hr = hr;
    // The HRESULT itself becomes the thread's last error, since the entry returns nothing.
    SetLastError(static_cast<DWORD>(hr));
}

}  // namespace QVStatusBL
