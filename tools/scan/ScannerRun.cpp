// One run of the scan command through the scanner object: settings, pages, feeder job.
#include "tools/scan/ScannerRun.h"

#include "scanner/contract/DriverErrors.h"
#include "tools/commandkit/OutputFile.h"
#include "tools/scan/PageFile.h"

#include "platform/text.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

namespace qvscan {

namespace fs = std::filesystem;

namespace {

// Passed to LockScanner as its wait, in milliseconds: 30000 is thirty seconds before the lock
// attempt fails.
constexpr ULONG kLockTimeoutMs = 30000;
constexpr ULONG kNetworkIo = 5;
// Lines asked for at once: at most this many, and no more bytes than kReadBytes (at least a line).
constexpr ULONG kReadLines = 64;
// Four MiB. With the line count of kReadLines this bounds one ReadScanEx buffer (see the block
// size in ScanPage).
constexpr uint64_t kReadBytes = uint64_t(4) << 20;
// Answers in a row with neither data nor an end before the page is given up.
constexpr int kMaxEmptyReads = 1000;
// StartScan and the read loop take this result as a cancel. The host variant below is only checked
// in the read loop.
constexpr HRESULT kScanCancelled = static_cast<HRESULT>(0x83E8EBFC);
constexpr HRESULT kScanCancelledHost = static_cast<HRESULT>(0x83E8EBFB);

// A null name gives an empty string, so Failure then leaves out the parenthesised error name.
std::string Utf8(const WCHAR* text) { return text ? plat::Utf16ToUtf8(text) : std::string(); }

// The step a scanner object call stands for, for messages.
const char* StepOf(const char* call) {
    // Linear search over a fixed table. A call not listed returns its own name, so messages still
    // name something.
    static const struct {
        const char* call;
        const char* step;
    } kSteps[] = {
        {"OpenScannerSession", "opening the scanner session"},
        {"LockScanner", "locking the scanner"},
        {"GetScannerCapabilities", "reading the scanner's capabilities"},
        {"GetADF3Capabilities", "reading the feeder's capabilities"},
        {"GetCompressionCapabilities", "reading the compression capabilities"},
        {"SetCompressionType", "choosing the compression"},
        {"SetADFOptions", "setting the feeder's options"},
        {"SetScannerParameters", "setting the scan parameters"},
        {"GetBufferInfo", "reading the page's size"},
        {"ADFIsReady", "checking the feeder"},
        {"StartScan", "starting the page"},
        {"ReadScanEx", "reading the page"},
        {"StopScan", "ending the page"},
    };
    for (const auto& entry : kSteps)
        if (std::strcmp(entry.call, call) == 0) return entry.step;
    return call;
}

// The HTTP status a result of FACILITY_HTTP carries (0x8019xxxx), as "404 Not Found"; empty for
// any other result.
std::string HttpStatusOf(HRESULT hr) {
    // Only the top 16 bits decide. For example, 0x80190194 gives code 0x194 = 404, and the table
    // below adds "Not Found". A code the table lacks, such as 418, yields just "418".
    if (static_cast<uint32_t>(hr) >> 16 != 0x8019) return std::string();
    const unsigned code = static_cast<uint32_t>(hr) & 0xFFFF;
    static const struct {
        unsigned code;
        const char* reason;
    } kReasons[] = {
        {400, "Bad Request"},        {401, "Unauthorized"},
        {403, "Forbidden"},          {404, "Not Found"},
        {405, "Method Not Allowed"}, {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"}, {408, "Request Timeout"},
        {409, "Conflict"},           {410, "Gone"},
        {411, "Length Required"},    {412, "Precondition Failed"},
        {413, "Content Too Large"},  {414, "URI Too Long"},
        {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"},
        {417, "Expectation Failed"}, {500, "Internal Server Error"},
        {501, "Not Implemented"},    {502, "Bad Gateway"},
        {503, "Service Unavailable"}, {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"},
    };
    std::string text = std::to_string(code);
    for (const auto& entry : kReasons)
        if (entry.code == code) text += std::string(" ") + entry.reason;
    return text;
}

// "StartScan failed with 0x83E8EBF8, driver error 101 (GERR_ADF_EMPTY)"; a result that carries an
// HTTP status names it and the step first: "opening the scanner session failed, the device
// answered 404 Not Found: OpenScannerSession failed with 0x80190194, ...".
std::string Failure(const char* call, HRESULT hr, ULONG error) {
    // The step prefix appears only when an HTTP status was found. Otherwise the message starts
    // with the call name.
    std::string out;
    const std::string http = HttpStatusOf(hr);
    if (!http.empty()) out = std::string(StepOf(call)) + " failed, the device answered " + http + ": ";
    char text[96];
    std::snprintf(text, sizeof text, "%s failed with 0x%08X", call, static_cast<unsigned>(hr));
    out += text;
    // The driver error is appended only when the call reported one. Its name is added only when
    // the lookup returns text.
    if (error != GERR_NONE) {
        out += ", driver error " + std::to_string(error);
        const std::string name = Utf8(GetGlyxoErrorName(error));
        if (!name.empty()) out += " (" + name + ")";
    }
    return out;
}

// The source names used in the command's warnings and failures.
const char* SourceName(Source source) {
    return source == Source::Flatbed ? "Flatbed" : source == Source::Adf ? "ADF" : "ADF Duplex";
}
// Maps a mode to the device's mode bit. Settle uses the same bit both to test the capability masks
// and as the requested dwScanMode.
ULONG ModeBit(Mode mode) {
    return mode == Mode::Color ? SCAN_MODE_COLOR : mode == Mode::Gray ? SCAN_MODE_GREYSCALE : SCAN_MODE_BW;
}

// Names each offered mode in Color, Gray, Lineart order, joined by "|". A mask with none of the
// three bits gives "none".
std::string ModeList(ULONG modes) {
    std::string out;
    for (Mode mode : {Mode::Color, Mode::Gray, Mode::Lineart})
        if (modes & ModeBit(mode)) out += std::string(out.empty() ? "" : "|") + ModeName(mode);
    return out.empty() ? "none" : out;
}

// For example {75, 150, 300} gives "75|150|300dpi". An empty list, when the device gave none,
// prints "any".
std::string ResolutionList(const std::vector<unsigned>& list) {
    std::string out;
    for (unsigned r : list) {
        if (!out.empty()) out += '|';
        out += std::to_string(r);
    }
    return out.empty() ? "any" : out + "dpi";
}

// Nulls the pointer after releasing, so a second Close, from the destructor after an explicit one,
// releases nothing twice.
template <typename T>
void Release(T*& pointer) {
    if (pointer) pointer->Release();
    pointer = nullptr;
}

}  // namespace

ScannerRun::ScannerRun(const ScanOptions& options, Interrupts& interrupts, CleanupKeeper& keeper)
    : m_o(options), m_interrupts(interrupts), m_keeper(keeper) {}

// Close also runs here, so an early return from a failed Open still ends the session and releases
// whatever interfaces were obtained.
ScannerRun::~ScannerRun() { Close(); }

// Prints the message and hands back the error status, so callers can write `return Fail(...)`.
int ScannerRun::Fail(const std::string& what) {
    Line("scan: %s", what.c_str());
    return kExitError;
}

int ScannerRun::Fail(const std::string& what, const char* call, HRESULT hr, ULONG error) {
    return Fail(what + ": " + Failure(call, hr, error));
}

// Ends any progress display before the cancelled status goes back up.
int ScannerRun::Cancelled() {
    EndProgress();
    return kExitCancelled;
}

int ScannerRun::Open(const std::string& device, const std::string& label, bool listing) {
    CLSID clsid = GUID_NULL;
    if (FAILED(CLSIDFromProgID(u"GLYXODriver.scanner", &clsid)) ||
        FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IScanner, reinterpret_cast<void**>(&m_scanner))) ||
        FAILED(m_scanner->QueryInterface(IID_IADF3, reinterpret_cast<void**>(&m_adf))) ||
        FAILED(m_scanner->QueryInterface(IID_ICompression, reinterpret_cast<void**>(&m_compression))))
        return Fail("the scanner object cannot be created (is imagelink registered?)");
    // Optional: without them the device's own resolution list and the host cancel are missing.
    if (FAILED(m_scanner->QueryInterface(IID_IResCCD, reinterpret_cast<void**>(&m_resolutions)))) m_resolutions = nullptr;
    // These two are optional, so a failed query leaves them null. Resolutions and Scan test for
    // null before using them.
    if (FAILED(m_scanner->QueryInterface(IID_IEventNotify, reinterpret_cast<void**>(&m_events)))) m_events = nullptr;
    ULONG err = 0;
    std::u16string name = plat::Utf8ToUtf16(device);
    // On success the session handle lands in m_session, which every later call on the device
    // takes.
    HRESULT hr = m_scanner->OpenScannerSession(name.data(), kNetworkIo, &m_session, &err);
    // When listing, `label` is already the whole message (List builds it), so no hint about -L is
    // added.
    if (FAILED(hr) && listing) return Fail(label, "OpenScannerSession", hr, err);
    if (FAILED(hr))
        return Fail(label + " cannot be opened (scan -L lists the built-in devices; a device on the network is "
                            "named host[:port])",
                    "OpenScannerSession", hr, err);
    // The flags are set only after each step succeeds, so Close undoes only what was actually
    // done.
    m_open = true;
    if (FAILED(hr = m_scanner->LockScanner(m_session, PROCESS, kLockTimeoutMs, &err)))
        return Fail("the scanner cannot be locked", "LockScanner", hr, err);
    m_locked = true;
    if (FAILED(hr = m_scanner->GetScannerCapabilities(m_session, &m_flatbed, &err)))
        return Fail(listing ? label : std::string("the scanner's capabilities cannot be read"), "GetScannerCapabilities",
                    hr, err);
    // Listing needs only the scanner record, so the feeder and compression records stay zeroed.
    if (listing) return kExitDone;
    if (FAILED(hr = m_adf->GetADF3Capabilities(m_session, &m_feeder, &err)))
        return Fail("the feeder's capabilities cannot be read", "GetADF3Capabilities", hr, err);
    if (FAILED(hr = m_compression->GetCompressionCapabilities(m_session, &m_compressionCaps, &err)))
        return Fail("the compression capabilities cannot be read", "GetCompressionCapabilities", hr, err);
    return kExitDone;
}

// Method 0 is the flatbed and 1 the feeder, as Settle and Describe pass them. The loop is bounded
// by both the reported count and kResCCDEntries. Zero and repeated x resolutions are skipped. The
// list is empty when the optional interface is missing or the call fails.
std::vector<unsigned> ScannerRun::Resolutions(USHORT method) {
    std::vector<unsigned> list;
    if (!m_resolutions) return list;
    RESCCD_CAPABILITIES caps = {};
    ULONG err = 0;
    if (FAILED(m_resolutions->GetResCCDCapabilities(m_session, method, &caps, &err))) return list;
    for (USHORT i = 0; i < caps.wDiscreteResCount && i < kResCCDEntries; ++i)
        if (caps.wDiscreteRes[i].wXRes && std::find(list.begin(), list.end(), caps.wDiscreteRes[i].wXRes) == list.end())
            list.push_back(caps.wDiscreteRes[i].wXRes);
    // Ascending order, which also keeps Describe's printed list ordered.
    std::sort(list.begin(), list.end());
    return list;
}

// Every check against the capability records and the output space comes before anything is sent to
// the device. Only then are compression, feeder options and parameters set, and the device's
// buffer geometry compared with the command's own.
int ScannerRun::Settle() {
    m_feederScan = m_o.source != Source::Flatbed;
    m_duplex = m_o.source == Source::AdfDuplex;
    // A flatbed maximum width of zero is how a device without a flatbed shows.
    if (!m_feederScan && m_flatbed.dwMaximumWidth == 0) return Fail("the device has no flatbed");
    if (m_feederScan && !m_feeder.byHasADF) return Fail("the device has no feeder");
    if (m_duplex && !(m_feeder.dwADFOptionsSupported & T_ADF_DUPLEX))
        return Fail("the device's feeder does not scan both sides");
    const ULONG modes = m_feederScan ? m_feeder.dwScanModesSupported : m_flatbed.dwScanModesSupported;
    if (!(modes & ModeBit(m_o.mode)))
        return Fail(std::string("the device does not scan in ") + ModeName(m_o.mode) + " from its " +
                    SourceName(m_o.source) + " (it offers " + ModeList(modes) + ")");

    // The method number matches the one passed in params.wScanMethod below. A differing result is
    // kept and announced, not refused.
    m_resolution = NearestResolution(Resolutions(m_feederScan ? 1 : 0), m_o.resolution);
    if (m_resolution != m_o.resolution)
        Line("scan: warning: the device offers no %u dpi from its %s: scanning at %u dpi", m_o.resolution,
             SourceName(m_o.source), m_resolution);

    // Duplex jobs are bounded by the feeder's duplex limits, which may differ from its simplex
    // ones.
    const uint64_t maxWidth = m_feederScan ? (m_duplex ? m_feeder.dwDuplexMaximumWidth : m_feeder.dwMaximumWidth)
                                           : m_flatbed.dwMaximumWidth;
    const uint64_t maxLength = m_feederScan ? (m_duplex ? m_feeder.dwDuplexMaximumHeight : m_feeder.dwMaximumHeight)
                                            : m_flatbed.dwMaximumHeight;
    Area area;
    bool clipped = false;
    std::string error;
    // FitArea turns the options' millimetres into the area and may clip it to these limits,
    // setting `clipped` for the warning below.
    if (!FitArea(m_o, maxWidth, maxLength, area, clipped, error)) return Fail(error);
    if (clipped)
        Line("scan: warning: the scan area reaches beyond the %s (%s x %s mm): clipped to %s x %s mm from %s, %s mm",
             SourceName(m_o.source), Millimetres(maxWidth).c_str(), Millimetres(maxLength).c_str(),
             Millimetres(area.width).c_str(), Millimetres(area.length).c_str(), Millimetres(area.left).c_str(),
             Millimetres(area.top).c_str());
    const PageSize page = PageSizeOf(area, m_resolution, m_o.mode);
    // A duplex job's back sides are read whole by the scanner (the feeder's duplex height).
    const uint64_t backSide = m_duplex ? uint64_t(m_resolution) * m_feeder.dwDuplexMaximumHeight / 300 : 0;
    if (!CheckPageSize(page, backSide, m_o.format, error)) return Fail(error);
    // Only the first page's file is checked for space: the batch number defaults to 1, and without
    // --batch the single output name is used.
    const std::string firstName = m_o.batch ? BatchFileName(m_o.batchPattern, m_o.batchStart.value_or(1)) : m_o.outputFile;
    // The space needed is one page's bytes, lineBytes times lines. With -n nothing is written, so
    // the check is skipped.
    if (!m_o.dontScan && !qvkit::CheckOutputSpace(firstName, page.lineBytes * page.lines, error)) return Fail(error);

    ULONG err = 0;
    HRESULT hr = S_OK;
    // Compression is only changed when JPEG was asked for. Otherwise the device keeps its own
    // choice.
    if (m_o.jpeg && FAILED(hr = m_compression->SetCompressionType(m_session, T_COMPRESS_JPEG, &err)))
        return Fail("the device does not send JPEG", "SetCompressionType", hr, err);
    if (m_feederScan) {
        // Multipage flow is always requested for the feeder; duplex is added only for the duplex
        // source.
        const ULONG options = (m_duplex ? T_ADF_DUPLEX : 0) | T_ADF_MULTIPAGE_FLOW;
        if (FAILED(hr = m_adf->SetADFOptions(m_session, options, &err)))
            return Fail("the feeder options cannot be set", "SetADFOptions", hr, err);
    }
    SCANNER_PARAMETERS params = {};
    // The area from FitArea already fits the source, so these narrowing casts take values within
    // the device's ULONG limits.
    params.dwLeft = static_cast<ULONG>(area.left);
    params.dwTop = static_cast<ULONG>(area.top);
    params.dwWidth = static_cast<ULONG>(area.width);
    params.dwLength = static_cast<ULONG>(area.length);
    params.dwScanMode = ModeBit(m_o.mode);
    // Lineart is one bit per channel and the other modes eight, matching the shape ScanPage gives
    // its PageFile.
    params.byBitsPerChannel = m_o.mode == Mode::Lineart ? 1 : 8;
    params.wXResolution = params.wYResolution = static_cast<USHORT>(m_resolution);
    params.wScanMethod = m_feederScan ? 1 : 0;
    if (FAILED(hr = m_scanner->SetScannerParameters(m_session, &params, &err)))
        return Fail("the scan settings were refused", "SetScannerParameters", hr, err);
    // The device fills m_info with its own page geometry for these parameters. ScanPage sizes its
    // reads and file from m_info.
    if (FAILED(hr = m_scanner->GetBufferInfo(m_session, &params, &m_info, &err)))
        return Fail("the scan settings were refused", "GetBufferInfo", hr, err);
    // The scanner's own arithmetic must come to the page the command checked.
    if (m_info.dwPixelWidth != page.pixels || m_info.dwPixelHeight != page.lines || m_info.dwBytesPerLine != page.lineBytes)
        return Fail("the scanner makes a page of " + std::to_string(m_info.dwPixelWidth) + " x " +
                    std::to_string(m_info.dwPixelHeight) + " pixels of this area, not " + std::to_string(page.pixels) +
                    " x " + std::to_string(page.lines) + ": scan a smaller area");
    return kExitDone;
}

int ScannerRun::Scan(const std::string& device, const std::string& label) {
    int status = Open(device, label);
    if (status == kExitDone) status = Settle();
    // A failure that arrives while an interrupt is pending is reported as a cancel, not as an
    // error.
    if (status != kExitDone) return Interrupts::Requested() ? Cancelled() : status;
    // -n ends once the settings have been checked against the device.
    if (m_o.dontScan) {
        Close();
        return kExitDone;
    }
    // The cancel runs on the Interrupts thread and uses m_session, so Close clears it before the
    // session ends.
    if (m_events)
        m_interrupts.SetCancel([this] {
            ULONG err = 0;
            m_events->SendAppEvent(m_session, T_EVENT_SW_CANCEL, &err);
        });
    // Checked again after the cancel is installed, so a signal that came before it was in place
    // still stops the run.
    if (Interrupts::Requested()) return Cancelled();

    ULONG err = 0;
    if (m_feederScan) {
        // m_adfJob is set so Close ends the feeder job on every way out of the loop.
        m_adf->ADFStartJob(m_session, &err);
        m_adfJob = true;
    }
    const long first = m_o.batchStart.value_or(1);
    // The pages whose names were checked before the scan.
    const long limit = PagesAtMost(m_o);
    long done = 0;
    bool ranOut = false;
    status = kExitDone;
    // The loop stops at the first status other than done, including a cancel.
    for (long index = 0; index < limit && status == kExitDone; ++index) {
        // In duplex, even indexes are front sides and odd ones back sides. Index 0 is sheet 1's
        // front, 1 its back, 2 sheet 2's front. Only front sides get the ready check.
        const bool backSide = m_duplex && index % 2 == 1;
        if (m_feederScan && !backSide) {
            // Each sheet, the first too: an empty feeder ends the batch, a failed check is an error.
            BYTE ready = 0;
            const HRESULT hr = m_adf->ADFIsReady(m_session, &ready, &err);
            // An interrupt during the ready check wins over that check's result.
            if (Interrupts::Requested()) {
                status = Cancelled();
                break;
            }
            if (FAILED(hr)) {
                status = Fail("the feeder is not ready for page " + std::to_string(first + index), "ADFIsReady", hr, err);
                break;
            }
            // An empty feeder is not an error here. It ends the loop, and the status is decided
            // after it.
            if (!ready) {
                ranOut = true;
                break;
            }
        }
        // Page numbers start at --batch-start: with 5, the pages are 5, 6, 7 and so on.
        if (m_o.batch) Line("Scanning page %ld", first + index);
        switch (ScanPage(first + index)) {
        case PageEnd::Written:
            ++done;
            break;
        case PageEnd::WrittenThenFailed:
            ++done;
            status = kExitError;
            break;
        case PageEnd::Failed:
            status = kExitError;
            break;
        case PageEnd::Cancelled:
            status = Cancelled();
            break;
        }
    }
    // Fewer sheets than --batch-count asked for, or none at all: scanimage's end for an empty feeder.
    if (status == kExitDone && ranOut && m_o.batchCount) {
        Line("scan: Document feeder out of documents: %ld of the %ld pages asked for were scanned", done,
             *m_o.batchCount);
        status = kExitNoDocs;
    } else if (status == kExitDone && ranOut && done == 0) {
        Line("scan: Document feeder out of documents: no page was scanned");
        status = kExitNoDocs;
    }
    // The batch summary is printed on every way out of the loop, failure and cancel included.
    if (m_o.batch) Line("Batch terminated, %ld page%s scanned", done, done == 1 ? "" : "s");
    // Every page is written: a signal from here on has nothing left to cancel.
    Close();
    return status;
}

int ScannerRun::List(const std::string& device, const std::string& listed) {
    const int status = Open(device, "no device answered at " + listed, true);
    if (status != kExitDone) return Interrupts::Requested() ? Cancelled() : status;
    // The buffer is one byte longer and zero-filled, so a model field that fills every byte still
    // ends in a NUL. An empty model prints as "network".
    char model[sizeof m_flatbed.byModelNumber + 1] = {};
    std::memcpy(model, m_flatbed.byModelNumber, sizeof m_flatbed.byModelNumber);
    std::printf("device `%s' is a %s scanner\n", listed.c_str(), model[0] ? model : "network");
    Close();
    return kExitDone;
}

// Its own err variable keeps the caller's err, and its result is ignored, so the first failure's
// codes stay for the message.
void ScannerRun::StopPage() {
    ULONG err = 0;
    m_scanner->StopScan(m_session, &err);
}

ScannerRun::PageEnd ScannerRun::ScanPage(long number) {
    // The same name is printed by --batch-print after the commit.
    const std::string name = m_o.batch ? BatchFileName(m_o.batchPattern, number) : m_o.outputFile;
    PageShape shape;
    shape.width = m_info.dwPixelWidth;
    shape.channels = m_o.mode == Mode::Color ? 3 : 1;
    shape.bits = m_o.mode == Mode::Lineart ? 1 : 8;
    PageFile file(name, m_o.format, shape);
    std::string error;
    if (!file.Open(error)) {
        Fail(error);
        return PageEnd::Failed;
    }
    // Should the command be killed, the keeper removes the .part file; once the page is renamed
    // or abandoned, it forgets it.
    std::error_code ec;
    // With an error, absolute() returns an empty path, so the part file is simply not registered
    // with the keeper.
    const std::string part = file.PartName().empty() ? std::string() : fs::absolute(file.PartName(), ec).string();
    if (!part.empty()) m_keeper.Add(part);
    // The destructor runs on every return, after a Commit too. It abandons the file and
    // unregisters the part path.
    struct Forget {
        PageFile& file;
        CleanupKeeper& keeper;
        // `part` is declared before `forget`, so it outlives the guard that refers to it.
        const std::string& part;
        ~Forget() {
            file.Abandon();
            if (!part.empty()) keeper.Forget(part);
        }
    } forget{file, m_keeper, part};

    ULONG err = 0;
    HRESULT hr = m_scanner->StartScan(m_session, &err);
    // If the start succeeded but a cancel is seen, the page is stopped so the device is not left
    // mid-page.
    if (Interrupts::Requested() || err == GERR_CANCEL_PRESSED || hr == kScanCancelled) {
        if (SUCCEEDED(hr)) StopPage();
        return PageEnd::Cancelled;
    }
    if (FAILED(hr)) {
        // The feeder's end shows in the ready check before each sheet's first side: a page that
        // fails to start after it, even as an empty feeder, is an error.
        Fail("page " + std::to_string(number) + " did not start", "StartScan", hr, err);
        return PageEnd::Failed;
    }

    const ULONG D = m_info.dwBytesPerLine;
    const uint64_t expected = m_info.dwPixelHeight;
    // For example, D = 10200 bytes gives 4194304 / 10200 = 411 lines, clamped to 64. A line over 4
    // MiB gives 0, raised to 1.
    const ULONG block = static_cast<ULONG>(std::clamp<uint64_t>(kReadBytes / D, 1, kReadLines));
    std::unique_ptr<BYTE[]> buffer(new BYTE[size_t(block) * D]);
    bool ended = false;
    int empty = 0;
    double shown = -1;
    // Bounded: every call but the last delivers lines or counts as empty, and no more lines are
    // taken than the page holds.
    while (!ended) {
        ULONG got = 0;
        err = 0;
        hr = m_scanner->ReadScanEx(m_session, buffer.get(), block * D, &got, &err);
        // Only whole lines count: got is capped at the buffer size and divided by D. For example,
        // 25000 bytes with D = 10200 makes 2 lines.
        const ULONG lines = std::min(got, block * D) / D;
        // Lines still missing from the page. For example, expected 3300 with 3290 written lets
        // only 10 of 64 new lines be written.
        const uint64_t room = expected - std::min<uint64_t>(expected, file.Lines());
        // An answer's lines are written before its result is judged, so a last answer that carries
        // both lines and the page's end keeps them.
        if (lines > 0 && !file.Write(buffer.get(), std::min<uint64_t>(lines, room), D, error)) {
            StopPage();
            Fail("page " + std::to_string(number) + " could not be written: " + error);
            return PageEnd::Failed;
        }
        if (Interrupts::Requested() || err == GERR_CANCEL_PRESSED || hr == kScanCancelled || hr == kScanCancelledHost) {
            StopPage();
            return PageEnd::Cancelled;
        }
        // Either S_FALSE, or E_FAIL with the end-of-page driver error, ends the page normally.
        if (hr == S_FALSE || (hr == E_FAIL && err == GERR_SCANNER_END_OF_PAGE)) {
            ended = true;
        } else if (FAILED(hr)) {
            // The read's codes are kept for the message, apart from anything StopPage does.
            const HRESULT readHr = hr;
            const ULONG readErr = err;
            StopPage();
            Fail("page " + std::to_string(number) + " could not be read", "ReadScanEx", readHr, readErr);
            return PageEnd::Failed;
        } else if (lines == 0 && ++empty > kMaxEmptyReads) {
            StopPage();
            Fail("page " + std::to_string(number) + ": the device sends no data");
            return PageEnd::Failed;
        }
        if (lines > 0) empty = 0;
        // A full page ends the loop even if the device has not yet reported an end.
        if (file.Lines() >= expected) ended = true;
        if (m_o.progress) {
            // A zero-line page counts as complete. The display updates when it advances by 0.1
            // points or at the end. With 3300 lines, 0.1 % is 3.3 lines, so each 64-line read
            // shows.
            const double percent = expected ? 100.0 * double(file.Lines()) / double(expected) : 100.0;
            if (percent - shown >= 0.1 || ended) {
                Progress(ended ? 100.0 : percent);
                shown = percent;
            }
        }
    }
    err = 0;
    hr = m_scanner->StopScan(m_session, &err);
    // A cancel seen at the stop abandons the page, even with all lines received.
    if (Interrupts::Requested() || err == GERR_CANCEL_PRESSED) return PageEnd::Cancelled;
    const uint64_t received = file.Lines();
    // With no lines, a failed stop is reported with its codes. Otherwise the page is simply empty.
    // Either way nothing is committed.
    if (received == 0) {
        if (FAILED(hr)) Fail("page " + std::to_string(number) + " could not be ended", "StopScan", hr, err);
        else Fail("page " + std::to_string(number) + " holds no line: nothing was written");
        return PageEnd::Failed;
    }
    // The rows came to their end: the page stands, whatever the device's job does after them.
    const HRESULT stopped = hr;
    const ULONG stopError = err;
    // A feeder page ends where the sheet does; a platen page should fill its area.
    if (!m_feederScan && received < expected)
        Line("scan: warning: page %ld: %llu of its %llu lines received; written as received", number,
             static_cast<unsigned long long>(received), static_cast<unsigned long long>(expected));
    if (!file.Commit(error)) {
        Fail("page " + std::to_string(number) + " could not be written: " + error);
        return PageEnd::Failed;
    }
    if (m_o.progress) Line("Scanned page %ld to %s", number, file.Label().c_str());
    // Flushed so a program reading standard output sees each name as soon as its file is complete.
    if (m_o.batchPrint) {
        std::printf("%s\n", name.c_str());
        std::fflush(stdout);
    }
    // The stop's failure is reported only after the page is committed, so the page counts as done
    // while the command fails.
    if (FAILED(stopped)) {
        Fail("page " + std::to_string(number) + " was written, but the scan could not be ended", "StopScan", stopped,
             stopError);
        return PageEnd::WrittenThenFailed;
    }
    return PageEnd::Written;
}

// Order matters: the cancel is cleared first, then the feeder job ends, then the unlock and the
// session close. The interfaces are released last. Resetting the flags makes a second Close touch
// nothing on the device.
void ScannerRun::Close() {
    // No host cancel into a session that is going.
    m_interrupts.SetCancel(nullptr);
    ULONG err = 0;
    if (m_adfJob) m_adf->ADFEndJob(m_session, &err);
    if (m_locked) m_scanner->UnlockScanner(m_session, &err);
    if (m_open) m_scanner->CloseScannerSession(m_session, &err);
    m_adfJob = m_locked = m_open = false;
    Release(m_events);
    Release(m_resolutions);
    Release(m_compression);
    Release(m_adf);
    Release(m_scanner);
}

int ScannerRun::Describe(const std::string& device, const std::string& label) {
    const int status = Open(device, label);
    if (status != kExitDone) return status;
    std::string sources = "Flatbed";
    // A zero flatbed width means no flatbed, so the list starts empty.
    if (m_flatbed.dwMaximumWidth == 0) sources.clear();
    if (m_feeder.byHasADF) sources += std::string(sources.empty() ? "" : "|") + "ADF";
    // Quoted because the name holds a space. Duplex gets no section of its own below.
    if (m_feeder.byHasADF && (m_feeder.dwADFOptionsSupported & T_ADF_DUPLEX)) sources += "|\"ADF Duplex\"";
    std::printf("\nOptions specific to %s:\n", label.c_str());
    std::printf("    --source %s\n", sources.c_str());
    // Prints one source's modes, offered resolutions and the area ranges in millimetres, the
    // values -l, -t, -x and -y accept.
    auto source = [this](const char* name, USHORT method, ULONG modes, ULONG width, ULONG height) {
        std::printf("  %s:\n    --mode %s\n    --resolution %s\n    -l -x 0..%smm\n    -t -y 0..%smm\n", name,
                    ModeList(modes).c_str(), ResolutionList(Resolutions(method)).c_str(), Millimetres(width).c_str(),
                    Millimetres(height).c_str());
    };
    if (m_flatbed.dwMaximumWidth)
        source("Flatbed", 0, m_flatbed.dwScanModesSupported, m_flatbed.dwMaximumWidth, m_flatbed.dwMaximumHeight);
    if (m_feeder.byHasADF)
        source("ADF", 1, m_feeder.dwScanModesSupported, m_feeder.dwMaximumWidth, m_feeder.dwMaximumHeight);
    // Open read the compression record, so JPEG is listed only when the device's mask includes it.
    const bool jpeg = m_compressionCaps.dwTypesOfCompression & T_COMPRESS_JPEG;
    std::printf("    --compression None%s\n", jpeg ? "|JPEG" : "");
    Close();
    return kExitDone;
}

}  // namespace qvscan
