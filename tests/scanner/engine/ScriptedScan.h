// Scripted stand-ins of the data model's scan service, job factory and scan job for the engine's
// tests: what they are asked is counted, what they answer is set by the test.
#pragma once

#include <windows.h>

#include "devicemodel/scan/IScanCapabilities.h"
#include "devicemodel/scan/IScanJob.h"
#include "devicemodel/scan/IScanJobFactory.h"
#include "devicemodel/scan/IScanService.h"
#include "devicemodel/scan/IWalkupScan.h"
#include "devicemodel/service/IServiceFactory.h"
#include "foundation/utils/IDisposableImpl.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace qvtest {

// What the scripted objects share with the test; outlives them.
struct ScanScript {
    // Service.
    std::atomic<int> services{0};        // live service objects
    // Counts every OpenSession on any service object, failed ones included, since the count is
    // raised before the scripted result is returned.
    std::atomic<int> openSessions{0};
    std::atomic<int> closeSessions{0};
    // Raised when OpenSession or CloseSession reaches a service object whose destructor has
    // already set its m_dead flag.
    std::atomic<int> callsOnDeadService{0};
    // Every OpenSession returns this value; it is atomic so a test can change it while the engine
    // runs on other threads.
    std::atomic<HRESULT> openResult{S_OK};
    // Jobs.
    std::atomic<int> jobs{0};            // live job objects
    // Only ever grows, unlike `jobs`, so it gives the total of jobs created rather than the live
    // ones.
    std::atomic<int> jobsMade{0};
    std::atomic<int> stopScans{0};
    // A subset of `stopScans`: only the StopScan calls made with waitForRemainder false.
    std::atomic<int> stopScansNoWait{0};
    std::atomic<int> abortScans{0};
    std::atomic<int> reads{0};
    std::atomic<int> setCancels{0};
    std::atomic<bool> jobCancel{false};  // the flag last given to a job's SetCancel
    // Format and input source are kept here rather than per job, so set_Format or
    // set_InputSourceType on one job changes what every job of this script reads.
    LONG format = 1;
    LONG inputSource = 1;
    HRESULT startResult = S_OK;
    HRESULT stopResult = S_OK;
    // Page data served by ReadScan, at most `maxChunk` bytes a call; S_FALSE with the last bytes.
    std::vector<BYTE> page;
    // All bits set means no chunk limit; with a 10-byte page and maxChunk 4, reads return 4, 4 and
    // then 2 bytes together with S_FALSE.
    ULONG maxChunk = 0xFFFFFFFF;
    HRESULT readFailure = S_OK;           // returned instead of data when set
    std::vector<ULONG> readSizes;         // the bytes asked for by every read
    ULONG imageWidth = 0, bytesPerLine = 0;  // the page's geometry as the job announces it
    // StartScan waits until the job's cancel flag is set (a device wait loop).
    bool startWaitsForCancel = false;
    // Returned by IsADFScanJobInProgress of every job.
    bool adfInProgress = false;
    // Capabilities: per source (1 platen, 2 feeder) extents in 1/300 inch and resolutions.
    bool hasAdf = true;
    LONG maxWidth = 2550, minWidth = 30, maxHeight = 3508, minHeight = 40;
    // Indexed by source number, so index 0 is never read: Known() only admits sources 1 and 2.
    // With these values the feeder answers 600 and 300.
    LONG maxXRes[3] = {0, 1200, 600}, maxYRes[3] = {0, 2400, 300};
    // Returned by GetMaxAdfPages whatever source is set.
    LONG adfPages = 35;
    std::atomic<int> capabilities{0};  // live capabilities objects
    // Walk-up objects.
    bool walkupFails = false;
    std::atomic<int> walkups{0};       // live walk-up objects
};

// Every event query reports that no scan event arrived, and subscription calls succeed. Settings,
// clients and caps queries give E_NOTIMPL. The object's only trace in the script is its count of
// live walk-ups.
class ScriptedWalkup : public IDisposableImpl, public QVDeviceModel::IWalkupScan {
public:
    QV_IMPLEMENT_IDISPOSABLE
    explicit ScriptedWalkup(ScanScript* s) : m_s(s) { ++m_s->walkups; }
    ~ScriptedWalkup() override { --m_s->walkups; }
    HRESULT Subscribe(QVUtils::IProgress*) override { return S_OK; }
    HRESULT Unsubscribe(QVUtils::IProgress*) override { return S_OK; }
    // The comma operator stores the out value and then returns S_OK; the other one-line answers
    // use the same form.
    HRESULT IsSubscribed(bool& subscribed, QVUtils::IProgress*) override { return subscribed = true, S_OK; }
    HRESULT WaitForScanEvent(bool& received, ULONG, LONG&, QVUtils::IProgress*) override {
        return received = false, S_OK;
    }
    HRESULT IsNewScanEventReceived(bool& received, LONG&) override { return received = false, S_OK; }
    HRESULT IsScanEventReceived(bool& received, LONG&) override { return received = false, S_OK; }
    HRESULT GetSubscriptionInfo(QVDeviceModel::WalkupScanClientInfo&, QVUtils::IProgress*) override { return E_NOTIMPL; }
    HRESULT GetWalkupScanSettings(QVDeviceModel::WalkupScanSettingsInfo&, QVUtils::IProgress*) override {
        return E_NOTIMPL;
    }
    HRESULT GetWalkupScanClients(QVDeviceModel::WalkupScanClients&, QVUtils::IProgress*) override { return E_NOTIMPL; }
    HRESULT GetWalkupScanCaps(QVDeviceModel::WalkupScanCapsInfo&, QVUtils::IProgress*) override { return E_NOTIMPL; }
    HRESULT OpenSession(ULONG, ULONG, ULONG, QVUtils::IProgress*) override { return S_OK; }
    HRESULT CloseSession() override { return S_OK; }

private:
    ScanScript* m_s;
};

// Source-dependent answers follow the source given last to SetInputSource; until a known source is
// set, each getter gated by Known() returns kMissing.
class ScriptedCapabilities : public IDisposableImpl, public QVDeviceModel::IScanCapabilities {
public:
    QV_IMPLEMENT_IDISPOSABLE
    explicit ScriptedCapabilities(ScanScript* s) : m_s(s) { ++m_s->capabilities; }
    ~ScriptedCapabilities() override { --m_s->capabilities; }
    HRESULT GetCapabilitiesType(LONG* type) override { return *type = 2, S_OK; }
    // The source is stored even when it is unknown, so the later gated getters fail as well.
    HRESULT SetInputSource(LONG source) override {
        m_source = source;
        return Known() ? S_OK : kMissing;
    }
    HRESULT GetModelName(std::u16string* name) override { return *name = u"QV-4400", S_OK; }
    HRESULT GetDerivative(LONG* d) override { return *d = 0, S_OK; }
    HRESULT GetMaxXRes(LONG* v) override { return Answer(v, Known() ? m_s->maxXRes[m_source] : 0); }
    HRESULT GetMaxYRes(LONG* v) override { return Answer(v, Known() ? m_s->maxYRes[m_source] : 0); }
    HRESULT GetMinXRes(LONG* v) override { return Answer(v, 75); }
    HRESULT GetMinYRes(LONG* v) override { return Answer(v, 75); }
    HRESULT GetMaxWidth(LONG* v) override { return Answer(v, m_s->maxWidth); }
    HRESULT GetMinWidth(LONG* v) override { return Answer(v, m_s->minWidth); }
    HRESULT GetMaxHeight(LONG* v) override { return Answer(v, m_s->maxHeight); }
    HRESULT GetMinHeight(LONG* v) override { return Answer(v, m_s->minHeight); }
    HRESULT GetResolutions(std::vector<QVDeviceModel::ResolutionInfo>* list) override {
        if (!Known()) return kMissing;
        QVDeviceModel::ResolutionInfo r;
        // A single entry whose two axes both equal the source's maximum X resolution, for example
        // 1200 by 1200 on the platen.
        r.XResolution = r.YResolution = m_s->maxXRes[m_source];
        list->push_back(r);
        return S_OK;
    }
    HRESULT GetInputSourceOptions(std::vector<LONG>*) override { return kMissing; }
    HRESULT GetColorEntries(std::vector<QVDeviceModel::ColorEntryInfo>*) override { return kMissing; }
    HRESULT IsColorTypeSupported(LONG, bool* s) override { return *s = true, S_OK; }
    // Only color type 4 reports JPEG support.
    HRESULT IsJPEGSupported(LONG colorType, bool* s) override { return *s = colorType == 4, S_OK; }
    // Not gated by Known(), unlike the extent and resolution getters.
    HRESULT GetMaxAdfPages(LONG* v) override { return *v = m_s->adfPages, S_OK; }
    HRESULT IsDuplexSupported(bool* s) override { return *s = true, S_OK; }
    HRESULT IsSinglePageSupported(bool* s) override { return *s = false, S_OK; }

private:
    // The failure every gated query returns while the source is unknown.
    static constexpr HRESULT kMissing = static_cast<HRESULT>(0x83E8E8EA);
    // The platen is always known and the feeder only when the script has a feeder; any other
    // value, including the initial 0, is unknown.
    bool Known() const { return m_source == 1 || (m_source == 2 && m_s->hasAdf); }
    HRESULT Answer(LONG* v, LONG value) {
        if (!Known()) return kMissing;
        *v = value;
        return S_OK;
    }
    ScanScript* m_s;
    LONG m_source = 0;
};

// Each job keeps its own scan settings, except Format and InputSourceType, which live in the
// script. StartScan rewinds the read position, and ReadScan then serves the script's page from it.
class ScriptedJob : public IDisposableImpl, public QVDeviceModel::IScanJob {
public:
    QV_IMPLEMENT_IDISPOSABLE
    explicit ScriptedJob(ScanScript* s) : m_s(s) {
        ++m_s->jobs;
        ++m_s->jobsMade;
    }
    ~ScriptedJob() override { --m_s->jobs; }

// Generates a getter and setter pair for each setting, backed by a member named m_ plus the
// setting name.
#define QVTEST_SETTING(name)                              \
    void get_##name(LONG* v) override { *v = m_##name; } \
    void set_##name(LONG v) override { m_##name = v; }
    QVTEST_SETTING(XResolution)
    QVTEST_SETTING(YResolution)
    QVTEST_SETTING(XStart)
    QVTEST_SETTING(Width)
    QVTEST_SETTING(YStart)
    QVTEST_SETTING(Height)
    QVTEST_SETTING(CompressionQFactor)
    QVTEST_SETTING(ColorSpace)
    QVTEST_SETTING(BitDepth)
    QVTEST_SETTING(GrayRendering)
    QVTEST_SETTING(ToneMapGamma)
    QVTEST_SETTING(ToneMapBrightness)
    QVTEST_SETTING(ToneMapContrast)
    QVTEST_SETTING(ToneMapHighlite)
    QVTEST_SETTING(ToneMapShadow)
    QVTEST_SETTING(ToneMapThreshold)
    QVTEST_SETTING(SharpeningLevel)
    QVTEST_SETTING(NoiseRemoval)
    QVTEST_SETTING(ContentType)
#undef QVTEST_SETTING
    void get_Format(LONG* v) override { *v = m_s->format; }
    void set_Format(LONG v) override { m_s->format = v; }
    void get_InputSourceType(LONG* v) override { *v = m_s->inputSource; }
    void set_InputSourceType(LONG v) override { m_s->inputSource = v; }
    // Both options always read false, and set_AdfOptions ignores what it is given.
    void get_AdfOptions(bool* d, bool* s) override { *d = *s = false; }
    void set_AdfOptions(bool, bool) override {}
    HRESULT GetBufferInfo() override { return E_NOTIMPL; }
    HRESULT get_ImageWidth(ULONG* v) override { return *v = m_s->imageWidth, S_OK; }
    // The height is always announced as 0; only the width and line length come from the script.
    HRESULT get_ImageHeight(ULONG* v) override { return *v = 0, S_OK; }
    HRESULT get_BytesPerLine(ULONG* v) override { return *v = m_s->bytesPerLine, S_OK; }
    HRESULT get_CanCookData(bool* v) override { return *v = false, S_OK; }

    // Resetting m_pos makes each start serve the page again from its first byte.
    HRESULT StartScan() override {
        m_pos = 0;
        // Polls every millisecond until another thread calls SetCancel(true). It then returns this
        // fixed failure instead of startResult.
        if (m_s->startWaitsForCancel) {
            while (!m_cancel.load()) Sleep(1);
            return static_cast<HRESULT>(0x83E8EBFC);
        }
        return m_s->startResult;
    }
    // Each call is counted. The `cancelled` out value reports the job's cancel flag, whatever
    // waitForRemainder says.
    HRESULT StopScan(bool* cancelled, bool waitForRemainder) override {
        ++m_s->stopScans;
        if (!waitForRemainder) ++m_s->stopScansNoWait;
        *cancelled = m_cancel.load();
        return m_s->stopResult;
    }
    HRESULT ReadScan(BYTE* buffer, ULONG requested, ULONG* read) override {
        ++m_s->reads;
        // The size is recorded before the failure check, so failed reads also appear in readSizes.
        m_s->readSizes.push_back(requested);
        if (FAILED(m_s->readFailure)) return m_s->readFailure;
        // n is the least of the request, the chunk limit and the bytes left. With 4096 asked,
        // maxChunk 4 and 2 bytes left, n is 2.
        const size_t n = std::min<size_t>({requested, m_s->maxChunk, m_s->page.size() - m_pos});
        // n is 0 when the page is empty or already fully served, and then nothing is copied.
        if (n) std::memcpy(buffer, m_s->page.data() + m_pos, n);
        m_pos += n;
        *read = static_cast<ULONG>(n);
        // S_FALSE comes with the last bytes. It also comes on an empty page's first read and on
        // every read after the end, each with 0 bytes.
        return m_pos == m_s->page.size() ? S_FALSE : S_OK;
    }
    // Only counted; the read position and cancel flag are left as they are.
    void AbortScan() override { ++m_s->abortScans; }
    // The flag is written both to the script, for the test to inspect, and to the job, where
    // StartScan polls it and StopScan reports it.
    void SetCancel(bool cancel) override {
        ++m_s->setCancels;
        m_s->jobCancel.store(cancel);
        m_cancel.store(cancel);
    }
    HRESULT IsAdfReady(bool* ready) override { return *ready = true, S_OK; }
    bool IsADFScanJobInProgress() override { return m_s->adfInProgress; }
    // Always page 1.
    LONG GetPageNumber() override { return 1; }

private:
    ScanScript* m_s;
    size_t m_pos = 0;
    // Atomic because SetCancel may write it from another thread while StartScan is polling it.
    std::atomic<bool> m_cancel{false};
    LONG m_XResolution = 0, m_YResolution = 0, m_XStart = 0, m_Width = 0, m_YStart = 0, m_Height = 0,
         m_CompressionQFactor = 0, m_ColorSpace = 0, m_BitDepth = 0, m_GrayRendering = 0, m_ToneMapGamma = 0,
         m_ToneMapBrightness = 0, m_ToneMapContrast = 0, m_ToneMapHighlite = 0, m_ToneMapShadow = 0,
         m_ToneMapThreshold = 0, m_SharpeningLevel = 0, m_NoiseRemoval = 0, m_ContentType = 0;
};

// Each CreateScanJob makes a new job, which counts itself in jobs and jobsMade. The reference
// taken by AddRef goes to the caller.
class ScriptedJobFactory : public IDisposableImpl, public QVDeviceModel::IScanJobFactory {
public:
    QV_IMPLEMENT_IDISPOSABLE
    explicit ScriptedJobFactory(ScanScript* s) : m_s(s) {}
    HRESULT Initialize(QVDeviceModel::IXmlDocumentFactory*, QVDeviceModel::IXmlDocumentCache*,
                       QVIOStack::IHTTPClient*) override {
        return S_OK;
    }
    HRESULT CreateScanJob(QVDeviceModel::IScanJob** job) override {
        auto* j = new ScriptedJob(m_s);
        j->AddRef();
        *job = j;
        return S_OK;
    }
    // Walk-up objects are not made by the factory; the out pointer is cleared before E_NOTIMPL is
    // returned.
    HRESULT CreateWalkupScanInterface(QVDeviceModel::IWalkupScan** walkup) override {
        *walkup = nullptr;
        return E_NOTIMPL;
    }

private:
    ScanScript* m_s;
};

class ScriptedScanService : public IDisposableImpl, public QVDeviceModel::IScanService {
public:
    QV_IMPLEMENT_IDISPOSABLE
    explicit ScriptedScanService(ScanScript* s) : m_s(s) { ++m_s->services; }
    // m_dead is set first, so Touch can count session calls that reach the object from this point
    // on.
    ~ScriptedScanService() override {
        m_dead = true;
        --m_s->services;
    }
    HRESULT Initialize(QVDeviceManager::IDevice*, QVUtils::IProgress*, QVIOStack::FunctionTypeList) override {
        return S_OK;
    }
    HRESULT OpenSession(QVUtils::IProgress*, ULONG) override {
        Touch();
        ++m_s->openSessions;
        return m_s->openResult.load();
    }
    HRESULT CloseSession() override {
        Touch();
        ++m_s->closeSessions;
        return S_OK;
    }
    HRESULT GetDevice(QVDeviceManager::IDevice** device) override { return *device = nullptr, S_OK; }
    HRESULT GetHTTPClient(QVIOStack::IHTTPClient** client) override { return *client = nullptr, S_OK; }
    // The friendly name is always returned empty.
    HRESULT GetFriendlyName(std::u16string* name) override { return name->clear(), S_OK; }
    HRESULT GetFunctionTypes(QVIOStack::FunctionTypeList*) override { return S_OK; }
    HRESULT PurgeXmlFileCache() override { return S_OK; }
    // Each call makes a new capabilities object, counted in `capabilities`, with its source unset.
    // So the caller must call SetInputSource before any gated query succeeds.
    HRESULT GetCapabilities(QVDeviceModel::IScanCapabilities** caps) override {
        auto* c = new ScriptedCapabilities(m_s);
        c->AddRef();
        *caps = c;
        return S_OK;
    }
    HRESULT GetJobFactory(QVDeviceModel::IScanJobFactory** factory) override {
        auto* f = new ScriptedJobFactory(m_s);
        f->AddRef();
        *factory = f;
        return S_OK;
    }
    // The out pointer is cleared first, so the scripted failure leaves the caller with null.
    HRESULT CreateWalkupScanInterface(QVDeviceModel::IWalkupScan** walkup) override {
        *walkup = nullptr;
        if (m_s->walkupFails) return E_FAIL;
        auto* w = new ScriptedWalkup(m_s);
        w->AddRef();
        *walkup = w;
        return S_OK;
    }

private:
    // Shared by OpenSession and CloseSession; it counts a call only once the destructor has run.
    void Touch() {
        if (m_dead) ++m_s->callsOnDeadService;
    }
    ScanScript* m_s;
    std::atomic<bool> m_dead{false};
};

// The factory registered under service type 1 in place of the scan service's.
class ScriptedServiceFactory : public IDisposableImpl, public QVDeviceModel::IServiceFactory {
public:
    QV_IMPLEMENT_IDISPOSABLE
    explicit ScriptedServiceFactory(ScanScript* s) : m_s(s) {}
    // Each Create gives a new service object, which counts itself in `services`. The reference
    // taken by AddRef goes to the caller.
    HRESULT Create(QVDeviceModel::IServiceModelBase** service) override {
        auto* s = new ScriptedScanService(m_s);
        s->AddRef();
        *service = s;
        return S_OK;
    }

private:
    ScanScript* m_s;
};

}  // namespace qvtest
