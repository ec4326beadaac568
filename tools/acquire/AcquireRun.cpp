// One run of the acquire command through the WIA host.
#include "tools/acquire/AcquireRun.h"

#include "tools/acquire/PageStream.h"
#include "tools/commandkit/OutputFile.h"

#include "platform/text.h"
#include "win/wia.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <vector>

namespace qvacquire {

namespace fs = std::filesystem;
using qvkit::Line;

namespace {

// A BMP's headers at most: the file and information headers and a palette of 256 entries.
constexpr uint64_t kMaxBmpHeaderBytes = 14 + 40 + 256 * 4;

// The minidriver's coclass. {7171846B-1B31-436A-87F2-68D64135D22F}
const CLSID kAcqbridgeClsid = {0x7171846B, 0x1B31, 0x436A, {0x87, 0xF2, 0x68, 0xD6, 0x41, 0x35, 0xD2, 0x2F}};

std::string Utf8(const std::u16string& text) { return plat::Utf16ToUtf8(text); }

// 39 wide characters hold a braced GUID of 38 characters plus its terminator. The buffer is
// zeroed, so a failed conversion gives an empty string.
std::string GuidText(const GUID& guid) {
    WCHAR text[39] = {};
    StringFromGUID2(guid, text, 39);
    return plat::Utf16ToUtf8(text);
}

// The cast to unsigned prints a negative LONG as its 32-bit pattern, so -1 becomes 0xFFFFFFFF.
std::string Hex(LONG value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(value));
    return text;
}

// Both 4-byte integer types are shown through AsLong and strings are shown quoted. A type not
// handled here is shown by its VARTYPE number, for example "(type 11)".
std::string ValueText(const plat::wia::PropValue& value) {
    switch (value.Type()) {
    case VT_I4:
    case VT_UI4:
        return std::to_string(value.AsLong());
    case VT_BSTR: {
        // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) about a literal added to a temporary.
        std::string text = "\"";
        text.append(Utf8(value.AsText())).append("\"");
        return text;
    }
    case VT_CLSID:
        return GuidText(value.AsGuid());
    case VT_EMPTY:
        return "(none)";
    default:
        return "(type " + std::to_string(value.Type()) + ")";
    }
}

// "RW list 3, 2, 0 (nominal 3)", "R", "RW range 0..100 step 1 (nominal 0)", "RW flag 0x24 (nominal 0x20)".
std::string AccessText(const plat::wia::ValidValues& v) {
    // The range, list and flag bits are tested in that order, so only the first one set is
    // described.
    std::string out = (v.access & WIA_PROP_WRITE) ? "RW" : "R";
    if (v.access & WIA_PROP_RANGE) {
        out += " range " + std::to_string(v.min) + ".." + std::to_string(v.max) + " step " + std::to_string(v.inc) +
               " (nominal " + std::to_string(v.nom) + ")";
    } else if (v.access & WIA_PROP_LIST) {
        std::string list;
        // A list of CLSIDs keeps its values and nominal in guids and nomGuid, not in list and nom.
        if (v.vt == VT_CLSID) {
            // The separator is added only once something is in the list, so no leading comma is
            // written.
            for (const GUID& g : v.guids) list += (list.empty() ? "" : ", ") + GuidText(g);
            out += " list " + list + " (nominal " + GuidText(v.nomGuid) + ")";
        } else {
            for (LONG value : v.list) list += (list.empty() ? "" : ", ") + std::to_string(value);
            out += " list " + list + " (nominal " + std::to_string(v.nom) + ")";
        }
    } else if (v.access & WIA_PROP_FLAG) {
        out += " flag " + Hex(v.validBits) + " (nominal " + Hex(v.nom) + ")";
    }
    return out;
}

struct ResultName {
    HRESULT hr;
    const char* name;
};

// Searched from the top by ResultText. A code missing from this table is still printed, but as hex
// only.
const ResultName kResultNames[] = {
    {S_OK, "S_OK"},
    {S_FALSE, "S_FALSE"},
    {E_FAIL, "E_FAIL"},
    {E_ABORT, "E_ABORT"},
    {E_NOTIMPL, "E_NOTIMPL"},
    {E_INVALIDARG, "E_INVALIDARG"},
    {E_POINTER, "E_POINTER"},
    {E_UNEXPECTED, "E_UNEXPECTED"},
    {E_OUTOFMEMORY, "E_OUTOFMEMORY"},
    {E_NOINTERFACE, "E_NOINTERFACE"},
    {E_ACCESSDENIED, "E_ACCESSDENIED"},
    {STG_E_MEDIUMFULL, "STG_E_MEDIUMFULL"},
    {HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE), "ERROR_FILENAME_EXCED_RANGE"},
    {HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), "ERROR_PATH_NOT_FOUND"},
    {WIA_STATUS_END_OF_MEDIA, "WIA_STATUS_END_OF_MEDIA"},
    {WIA_STATUS_SKIP_ITEM, "WIA_STATUS_SKIP_ITEM"},
    {WIA_ERROR_GENERAL_ERROR, "WIA_ERROR_GENERAL_ERROR"},
    {WIA_ERROR_PAPER_JAM, "WIA_ERROR_PAPER_JAM"},
    {WIA_ERROR_PAPER_EMPTY, "WIA_ERROR_PAPER_EMPTY"},
    {WIA_ERROR_PAPER_PROBLEM, "WIA_ERROR_PAPER_PROBLEM"},
    {WIA_ERROR_OFFLINE, "WIA_ERROR_OFFLINE"},
    {WIA_ERROR_BUSY, "WIA_ERROR_BUSY"},
    {WIA_ERROR_DEVICE_COMMUNICATION, "WIA_ERROR_DEVICE_COMMUNICATION"},
    {WIA_ERROR_DEVICE_LOCKED, "WIA_ERROR_DEVICE_LOCKED"},
    {WIA_ERROR_EXCEPTION_IN_DRIVER, "WIA_ERROR_EXCEPTION_IN_DRIVER"},
    {WIA_ERROR_INVALID_DRIVER_RESPONSE, "WIA_ERROR_INVALID_DRIVER_RESPONSE"},
    {WIA_ERROR_COVER_OPEN, "WIA_ERROR_COVER_OPEN"},
    {WIA_ERROR_LAMP_OFF, "WIA_ERROR_LAMP_OFF"},
    {WIA_ERROR_NETWORK_RESERVATION_FAILED, "WIA_ERROR_NETWORK_RESERVATION_FAILED"},
};

}  // namespace

// The hex is padded to eight digits; for example, E_FAIL prints as "0x80004005 (E_FAIL)". A code
// not in kResultNames gives just the hex.
std::string ResultText(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
    for (const ResultName& r : kResultNames)
        if (r.hr == hr) return std::string(text) + " (" + r.name + ")";
    return text;
}

// Holds references only, so the options, interrupts and keeper must outlive the run.
AcquireRun::AcquireRun(const AcquireOptions& options, qvkit::Interrupts& interrupts, qvkit::CleanupKeeper& keeper)
    : m_o(options), m_interrupts(interrupts), m_keeper(keeper) {}

AcquireRun::~AcquireRun() {
    // The cancel callback captures this and calls m_host. It is cleared before the host closes, so
    // that a signal arriving during destruction cannot reach a closed host.
    m_interrupts.SetCancel(nullptr);
    m_host.Close();
}

int AcquireRun::Run(const std::u16string& index) {
    // The minidriver is created from its CLSID for the device's subkey. If this fails, neither
    // listing nor acquiring is attempted.
    const HRESULT hr = m_host.Open({kAcqbridgeClsid, index});
    if (FAILED(hr)) {
        Line("acquire: the minidriver could not start the device: %s", ResultText(hr).c_str());
        return kExitError;
    }
    const int status = m_o.list ? List() : Acquire();
    // Cleared before the host is closed, so that a late signal does not send a cancel to a closing
    // host.
    m_interrupts.SetCancel(nullptr);
    // The pages are written: the command does not wait for the service to unload the driver.
    m_host.CloseWithoutUnloadPause();
    return status;
}

int AcquireRun::List() {
    for (const QVTools::WiaHostItem& item : m_host.Items()) {
        std::printf("%s (%s) flags %s\n", Utf8(item.name).c_str(), Utf8(item.fullName).c_str(),
                    Hex(item.flags).c_str());
        std::vector<plat::wia::PropertyRecord> records;
        // The first read gives the item's property ids and names. An item whose properties cannot
        // be enumerated is skipped, not treated as an error.
        if (FAILED(plat::wia::ReadProperties(item.context, records))) continue;
        std::vector<PROPID> ids;
        for (const plat::wia::PropertyRecord& record : records) ids.push_back(record.id);
        // The current values for those same ids are read through the host into the same records,
        // replacing what the first read gave.
        const HRESULT hr = m_host.ReadProperties(item, ids, records);
        if (FAILED(hr)) {
            Line("acquire: the properties of %s could not be read: %s", Utf8(item.name).c_str(), ResultText(hr).c_str());
            return kExitError;
        }
        for (const plat::wia::PropertyRecord& record : records)
            std::printf("  %5u %-36s = %-40s %s\n", static_cast<unsigned>(record.id), Utf8(record.name).c_str(),
                        ValueText(record.current).c_str(), AccessText(record.valid).c_str());
    }
    return kExitDone;
}

bool AcquireRun::Write(const QVTools::WiaHostItem& item,
                       const std::vector<std::pair<PROPID, plat::wia::PropValue>>& values, const char* what) {
    // An empty list makes no call to the host, so options that were not given cost nothing and
    // cannot be refused.
    if (values.empty()) return true;
    const HRESULT hr = m_host.WriteProperties(item, values);
    if (SUCCEEDED(hr)) return true;
    Line("acquire: the minidriver refused %s: %s (--list shows the valid values)", what, ResultText(hr).c_str());
    return false;
}

bool AcquireRun::SetProperties(const QVTools::WiaHostItem& item) {
    using plat::wia::PropValue;
    // The compression is written on the Root item, not the page item, and only when --compression
    // was given. A device without a Root item fails here without a message.
    if (m_o.jpeg) {
        const QVTools::WiaHostItem* root = m_host.FindItem(u"Root");
        if (!root || !Write(*root, {{38921, PropValue::Long(*m_o.jpeg ? 1 : 0)}}, "the compression")) return false;
    }
    const LONG dataType = m_o.mode == Mode::Color ? WIA_DATA_COLOR : m_o.mode == Mode::Gray ? WIA_DATA_GRAYSCALE
                                                                                             : WIA_DATA_THRESHOLD;
    std::vector<std::pair<PROPID, PropValue>> settings = {{WIA_IPA_DATATYPE, PropValue::Long(dataType)}};
    // Only the X resolution is written. The vertical values of the area below use whatever Y
    // resolution the item reports after this write.
    if (m_o.resolution) settings.push_back({WIA_IPS_XRES, PropValue::Long(static_cast<LONG>(*m_o.resolution))});
    if (!Write(item, settings, "the mode or the resolution")) return false;

    std::vector<plat::wia::PropertyRecord> records;
    // Read back after the write, so that the millimetres are converted at the resolutions the item
    // actually has, including its default when --resolution was not given.
    if (FAILED(m_host.ReadProperties(item, {WIA_IPS_XRES, WIA_IPS_YRES}, records)) || records.size() != 2) {
        Line("acquire: the item's resolution cannot be read");
        return false;
    }
    // For example, --left 10 with an X resolution of 300 becomes XPOS 118 (10 × 300 / 25.4 =
    // 118.1).
    const long xres = records[0].current.AsLong(), yres = records[1].current.AsLong();
    std::vector<std::pair<PROPID, PropValue>> area;
    auto add = [&](const std::optional<double>& mm, PROPID id, long resolution) {
        if (mm) area.push_back({id, PropValue::Long(static_cast<LONG>(MillimetresToPixels(*mm, resolution)))});
    };
    add(m_o.left, WIA_IPS_XPOS, xres);
    add(m_o.top, WIA_IPS_YPOS, yres);
    // The corner and the size go in two separate writes, corner first. Each write is skipped when
    // neither of its values was given.
    if (!Write(item, area, "the area's corner")) return false;
    area.clear();
    add(m_o.width, WIA_IPS_XEXTENT, xres);
    add(m_o.height, WIA_IPS_YEXTENT, yres);
    if (!Write(item, area, "the area's size")) return false;

    if (m_o.source == Source::Feeder) {
        // An explicit --pages is written as given. Without it, a batch asks for 0 (every sheet)
        // and a single file asks for 1, which matches PagesAtMost.
        const LONG pages = m_o.pages ? static_cast<LONG>(*m_o.pages) : m_o.batch ? 0 : 1;
        const LONG select = FRONT_ONLY | (m_o.duplex ? DUPLEX : 0);
        if (!Write(item, {{WIA_DPS_DOCUMENT_HANDLING_SELECT, PropValue::Long(select)}, {WIA_DPS_PAGES, PropValue::Long(pages)}},
                   "the feeder's settings"))
            return false;
    }
    return true;
}

std::string AcquireRun::PageName(size_t index) const { return PageFileName(m_o, static_cast<long>(index)); }

// Only the first page's name is checked, for the size of one page.
bool AcquireRun::CheckRoom(const QVTools::WiaHostItem& item) {
    std::vector<plat::wia::PropertyRecord> records;
    if (FAILED(m_host.ReadProperties(item, {WIA_IPA_BYTES_PER_LINE, WIA_IPA_NUMBER_OF_LINES}, records)) ||
        records.size() != 2) {
        Line("acquire: the item's page size cannot be read");
        return false;
    }
    const LONG stride = records[0].current.AsLong(), lines = records[1].current.AsLong();
    // Negative values are clamped to 0, and the product is taken in 64 bits so that a large page
    // cannot overflow LONG. For example, 7440 bytes × 3300 lines + 1078 gives 24553078 bytes.
    const uint64_t bytes = kMaxBmpHeaderBytes + uint64_t(std::max<LONG>(stride, 0)) * uint64_t(std::max<LONG>(lines, 0));
    std::string error;
    if (qvkit::CheckOutputSpace(PageName(0), bytes, error)) return true;
    Line("acquire: %s", error.c_str());
    return false;
}

// ended is set in every case, so the loop after the transfer does not end the same page a second
// time.
void AcquireRun::EndPage(Page& page, bool complete) {
    std::string error;
    if (!complete) {
        page.stream->Abandon();
    } else if (page.stream->Commit(error)) {
        ++m_written;
    } else {
        Line("acquire: %s", error.c_str());
        // Later pages are refused through openStream, and Acquire returns an error.
        m_writeFailed = true;
    }
    m_keeper.Forget(page.keeperPath);
    page.ended = true;
}

int AcquireRun::Acquire() {
    const std::u16string itemName = m_o.source == Source::Feeder ? u"Feeder" : u"Flatbed";
    const QVTools::WiaHostItem* item = m_host.FindItem(itemName);
    if (!item) {
        Line("acquire: the device has no %s item", Utf8(itemName).c_str());
        return kExitError;
    }
    // The room is checked after the properties are written, so that bytes per line and line count
    // reflect the mode, resolution and area just set.
    if (!SetProperties(*item) || !CheckRoom(*item)) return kExitError;

    // The minidriver asks for a page's stream once the page before it is complete (it moves on only
    // from a page that ended well): that page is renamed then, so that what came is kept whatever
    // ends the rest. The last page is complete when the acquisition ends well, or when its stream
    // holds every byte its header announces, whatever failed or was cancelled after its rows.
    std::vector<Page> pages;
    std::string openError;
    QVTools::WiaTransferScript script;
    script.openStream = [&](size_t index, IStream** stream) -> HRESULT {
        // A new page's request is taken as proof that the one before it was complete, so that page
        // is renamed before the next is opened. If the rename fails, E_FAIL is returned instead of
        // a stream.
        if (!pages.empty() && !pages.back().ended) {
            EndPage(pages.back(), true);
            if (m_writeFailed) return E_FAIL;
        }
        const std::string name = PageName(index);
        if (m_o.batch) Line("Scanning page %ld", static_cast<long>(index) + 1);
        HRESULT cause = E_FAIL;
        // On failure, the message waits in openError until after the transfer, and the HRESULT
        // Create gives is returned to the host.
        CPageStream* page = CPageStream::Create(name, openError, &cause);
        if (!page) return cause;
        std::error_code ec;
        // The absolute path is recorded with the keeper, so the .part file can be found whatever
        // the working directory is when the keeper acts.
        pages.push_back({page, fs::absolute(page->PartName(), ec).string()});
        m_keeper.Add(pages.back().keeperPath);
        // The Page keeps one reference, released after the transfer, while the reference passed
        // out through stream belongs to the caller.
        page->AddRef();
        *stream = page;
        return S_OK;
    };
    if (m_o.progress)
        script.onMessage = [](const WiaTransferParams& params) {
            if (params.lMessage == WIA_TRANSFER_MSG_STATUS) qvkit::Progress(params.lPercentComplete);
        };
    // The callback is installed before the Requested check, so a signal either arrives before the
    // check and is caught there, or arrives after and sends the cancel.
    m_interrupts.SetCancel([this] { m_host.NotifyPnpEvent(WIA_EVENT_CANCEL_IO); });
    if (qvkit::Interrupts::Requested()) {
        m_interrupts.SetCancel(nullptr);
        return kExitCancelled;
    }
    QVTools::WiaTransferResult result;
    m_host.Acquire(*item, script, result);
    m_interrupts.SetCancel(nullptr);

    // These three results count as the acquisition ending well. Any other result, including
    // S_FALSE, does not.
    const bool ended = result.hr == S_OK || result.hr == WIA_STATUS_END_OF_MEDIA || result.hr == WIA_STATUS_SKIP_ITEM;
    size_t keptAfterFailure = 0;  // the page counted from 1 that came whole before the failure
    for (size_t index = 0; index < pages.size(); ++index) {
        Page& page = pages[index];
        const std::string writeError = page.stream->WriteError();
        if (!writeError.empty()) Line("acquire: %s", writeError.c_str());
        if (!page.ended) {
            // After a good end, every unended page counts as complete. After a failure or a
            // cancel, a page is kept only if its stream holds every byte its header announces.
            const bool whole = ended || page.stream->Whole();
            const int written = m_written;
            EndPage(page, whole);
            // Only pages renamed here, after a failure, are recorded. For example, a paper jam
            // after page 2's rows all arrived whole gives 2.
            if (!ended && m_written > written) keptAfterFailure = index + 1;
        }
        page.stream->Release();
    }
    if (!openError.empty()) Line("acquire: %s", openError.c_str());
    // S_FALSE is a cancel, so it is not reported as a failure.
    if (keptAfterFailure > 0 && result.hr != S_FALSE)
        Line("acquire: page %zu was written, but the acquisition then failed: %s", keptAfterFailure,
             ResultText(result.hr).c_str());
    std::printf("drvAcquireItemData: %s\n", ResultText(result.hr).c_str());
    if (m_o.batch)
        Line("Batch terminated, %d page%s scanned", m_written, m_written == 1 ? "" : "s");
    else
        qvkit::EndProgress();
    // A signal that came once every page was written changes nothing: nothing was lost.
    if (result.hr == S_FALSE) return kExitCancelled;
    // Reaching the end of media without any page written is still an error. Any of these outcomes
    // counts as cancelled instead when a signal was requested.
    if (!ended || m_writeFailed || m_written == 0)
        return qvkit::Interrupts::Requested() ? kExitCancelled : kExitError;
    return kExitDone;
}

}  // namespace qvacquire
