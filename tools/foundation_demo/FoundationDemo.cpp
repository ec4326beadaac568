// The foundation's demo: reference counting, progress, deadlines, exceptions, file versions.
#include <windows.h>

#include "foundation/utils/FileVersionInfo.h"
#include "foundation/utils/IDisposableImpl.h"
#include "foundation/utils/Progress.h"
#include "foundation/utils/TickCountHelper.h"
#include "foundation/utils/Win32Exception.h"
#include "platform/text.h"

#include <cstdio>
#include <string>

namespace {

// The result RunJob and ProcessPage return when the receiver asks to stop; ShowProgress compares
// the job's result against it.
constexpr HRESULT kCancelled = static_cast<HRESULT>(0x83E8FFFEu);

std::string Utf8(const WCHAR* text) { return text ? plat::Utf16ToUtf8(text) : std::string("<none>"); }

// ---- reference counting ----

class IPage : public virtual IDisposable {
public:
    virtual int GetNumber() = 0;
};

// Both interfaces inherit IDisposable virtually, so CPage has a single IDisposable base, and one
// count is reached through either interface.
class IPageData : public virtual IDisposable {
public:
    virtual DWORD GetSize() = 0;
};

class CPage : public IPage, public IPageData, public IDisposableImpl {
public:
    explicit CPage(int number) : m_number(number) {}
    ~CPage() override { std::printf("  page %d deleted by its last Dispose\n", m_number); }
    QV_IMPLEMENT_IDISPOSABLE
    int GetNumber() override { return m_number; }
    DWORD GetSize() override { return 4096; }

private:
    int m_number;
};

void ShowReferenceCounting() {
    std::printf("Reference counting\n");
    CPage* page = new CPage(1);
    IPage* asPage = page;
    IPageData* asData = page;
    std::printf("  new object, the creator's AddRef: count %u\n", asPage->AddRef());
    std::printf("  a second holder through another interface: count %u\n", asData->AddRef());
    // If this Dispose deletes the page, the destructor's line prints before this one, because the
    // argument is evaluated before printf runs.
    std::printf("  the creator is done: count %u\n", asPage->Dispose());
    std::printf("  the second holder is done: count %u\n", asData->Dispose());
}

// ---- progress and cancellation ----

// The root receiver: prints every report and asks to stop once the total passes `stopAt`.
class CConsoleProgress : public QVUtils::CProgress {
public:
    explicit CConsoleProgress(double stopAt) : m_stopAt(stopAt) {}
    // Arguments, when present, are formatted as "%s %d". Reporting continues only while percent is
    // below m_stopAt, so exactly 60 already stops.
    bool OnProgress(double percent, DWORD messageId, plat::FormatArgs args) override {
        std::string text = args.size() ? plat::Utf16ToUtf8(plat::VFormat(u"%s %d", args)) : std::string();
        bool go = percent < m_stopAt;
        std::printf("  %6.2f %%  message %u %s%s\n", percent, messageId, text.c_str(), go ? "" : "  -> stop");
        return go;
    }

private:
    double m_stopAt;
};

// One page: two steps (scan, transfer).
HRESULT ProcessPage(QVUtils::IProgress* progress, int number) {
    // Each false from the aggregator becomes kCancelled at once, so a stopped page never reaches
    // its transfer step.
    QVUtils::CProgressAggregator steps(progress, 2);
    if (!steps.Report(50.0, 2, u"scanning page", number)) return kCancelled;
    if (!steps.NextStep(3, u"transferring page", number)) return kCancelled;
    return S_OK;
}

// A job of four pages, one step each.
HRESULT RunJob(QVUtils::IProgress* progress) {
    // The pages aggregator is the parent of each page's own two-step aggregator, so page reports
    // pass through both before reaching the root.
    QVUtils::CProgressAggregator pages(progress, 4);
    for (int number = 1; number <= 4; ++number) {
        HRESULT hr = ProcessPage(&pages, number);
        // The first cancelled page ends the job; later pages are never started.
        if (hr != S_OK) return hr;
        if (!pages.NextStep(1, u"page done", number)) return kCancelled;
    }
    return S_OK;
}

void ShowProgress() {
    std::printf("Nested progress, cancelled past 60 %%\n");
    CConsoleProgress root(60.0);
    HRESULT hr = RunJob(&root);
    std::printf("  the job returns 0x%08X%s\n", static_cast<unsigned>(hr), hr == kCancelled ? " (cancelled)" : "");
}

// ---- deadlines ----

void ShowDeadline() {
    std::printf("Deadline of 200 ms, polled every 50 ms\n");
    // How many polls run depends on Sleep's timing, so the count printed can vary between runs.
    QVUtils::CTickCountHelper deadline(200);
    int polls = 0;
    while (!deadline.IsExpired()) {
        std::printf("  poll %d, %u ms left\n", ++polls, deadline.GetRemaining());
        Sleep(50);
    }
    std::printf("  expired after %d polls, %u ms left\n", polls, deadline.GetRemaining());
}

// ---- exception translation ----

void ShowExceptionTranslation() {
    std::printf("Structured exception translated\n");
    // The translator is swapped in only around this block and the previous one restored
    // afterwards, so the rest of the thread keeps its former handling.
    _se_translator_function previous = _set_se_translator(QVUtils::TranslateStructuredException);
    try {
        // The two parameters follow the access-violation record's layout: 1 marks a write and 0 is
        // the data address.
        ULONG_PTR parameters[] = {1, 0};
        RaiseException(STATUS_ACCESS_VIOLATION, 0, 2, parameters);
    } catch (const QVUtils::CAccessViolation& e) {
        std::printf("  caught %s: code 0x%08X, %s at address %p; %ld exception object(s) alive\n",
                    Utf8(e.GetDescription()).c_str(), static_cast<unsigned>(e.GetExceptionCode()),
                    e.IsWrite() ? "write" : "read", e.GetDataAddress(),
                    static_cast<long>(QVUtils::CWin32Exception::GetLiveCount()));
    }
    _set_se_translator(previous);
    std::printf("  afterwards %ld alive\n", static_cast<long>(QVUtils::CWin32Exception::GetLiveCount()));
}

// ---- file version ----

void ShowFileVersion() {
    std::printf("File version of the platform library\n");
    HMODULE module = nullptr;
    WCHAR path[MAX_PATH * 4] = {};
    // The module is found from RaiseException's address, and UNCHANGED_REFCOUNT means no
    // FreeLibrary is owed.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&RaiseException), &module) ||
        !GetModuleFileNameW(module, path, MAX_PATH * 4)) {
        std::printf("  module not found (error %u)\n", GetLastError());
        return;
    }
    QVUtils::CFileVersionInfo info(path);
    std::printf("  %s\n", Utf8(path).c_str());
    std::printf("  FileVersion %s, ProductName %s, CompanyName %s\n", Utf8(info.GetFileVersion()).c_str(),
                Utf8(info.GetProductName()).c_str(), Utf8(info.GetCompanyName()).c_str());
}

}  // namespace

// The demos run in a fixed order, and main returns 0 whatever any of them printed.
int main() {
    ShowReferenceCounting();
    ShowProgress();
    ShowDeadline();
    ShowExceptionTranslation();
    ShowFileVersion();
    return 0;
}
