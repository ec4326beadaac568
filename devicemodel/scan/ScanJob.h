// CScanJob: one scan job over the device's XML-over-HTTP scan protocol.
#pragma once

#include <windows.h>

#include "devicemodel/scan/IScanJob.h"
#include "devicemodel/scan/ScanJobAdaptor.h"
#include "devicemodel/service/IServiceJob.h"
#include "foundation/utils/IDisposableImpl.h"
#include "iostack/BufferedHTTPTransaction.h"
#include "iostack/HTTPNavigateParams.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace QVDeviceManager {
class IDevice;
}

namespace QVDeviceModel {

// Positions of the scan schema's enumerations that the job acts on (0: unknown).
enum ScanJobState : LONG {
    JobState_Processing = 1,
    JobState_ProcessingError = 2,
    JobState_Blocked = 3,
    JobState_Suspended = 4,
    JobState_Canceled = 5,
    JobState_Completed = 6,
};
enum ScanPageState : LONG {
    PageState_CanceledByClient = 1,
    PageState_CanceledByDevice = 2,
    PageState_PreparingScan = 3,
    PageState_ReadyToUpload = 4,
    PageState_UploadCompleted = 5,
    PageState_Uploading = 6,
};
enum ScanScannerState : LONG {
    ScannerState_Idle = 1,
    ScannerState_BusyWithScanJob = 2,
    ScannerState_Calibrating = 3,
    ScannerState_CalibrationFailure = 4,
    ScannerState_MotorFailure = 5,
    ScannerState_AdfError = 6,
    ScannerState_BusyWithPrintJob = 7,
    ScannerState_BusyWithCopyJob = 8,
    ScannerState_BusyWithFaxJob = 9,
    ScannerState_BusyWithNonScanJob = 10,
};
enum ScanAdfState : LONG {
    AdfState_CoverOpen = 1,
    AdfState_Empty = 2,
    AdfState_Loaded = 3,
    AdfState_Jammed = 4,
    AdfState_FeedingPaper = 5,
    AdfState_PickFailure = 6,
    AdfState_Scanning = 7,
};

// The job: settings, the device job's creation (ScanSettings POSTed to "/Scan/Jobs"), the start
// of the first and of every further feeder page, the page data through a buffered transaction
// (25 buffers of 131064 bytes), the end of the page and the abort of the device job. Waits poll
// every 500 ms against a deadline and look at the host's cancel flag in every round.
//
// Threads: driven from one thread (the engine's scan thread); SetCancel may come from any thread:
// it ends the waits at their next round and a page read waiting for the device at once.
class CScanJob : public IServiceJobImpl, public IDisposableImpl, public IScanJob {
public:
    QV_IMPLEMENT_IDISPOSABLE

    // Makes the job's view of the scan documents over the cache and the client.
    using AdaptorMaker = std::function<HRESULT(IXmlDocumentCache*, QVIOStack::IHTTPClient*,
                                               std::unique_ptr<IScanJobAdaptor>&)>;

    static constexpr DWORD kPollMs = 500;
    static constexpr ULONG kBufferSize = 0x1FFF8;
    static constexpr ULONG kBufferCount = 25;
    static constexpr ULONG kReadTimeoutMs = 60000;
    static constexpr DWORD kBusyWaitMs = 30000;
    static constexpr DWORD kPostScanWaitMs = 10000;
    static constexpr DWORD kPreScanWaitMs = 4000;
    static constexpr DWORD kRetryWindowMs = 5000;
    static constexpr ULONG kPostReadTimeoutMs = 30000;
    // How long a page may stay PreparingScan before its data is asked for, and how long StopScan
    // waits for the rest of a page it flushes: the page read's own timeout.
    static constexpr DWORD kPreparingWaitMs = kReadTimeoutMs;
    static constexpr DWORD kRemainderWaitMs = kReadTimeoutMs;

    explicit CScanJob(QVDeviceManager::IDevice* device);
    // With another maker of the adaptor (a scripted device in tests).
    CScanJob(QVDeviceManager::IDevice* device, AdaptorMaker maker);
    ~CScanJob() override;
    CScanJob(const CScanJob&) = delete;
    CScanJob& operator=(const CScanJob&) = delete;

    // Whether the page's bytes handed out so far make the whole page the device announced
    // (height times bytes per line, in 64 bits).
    static bool IsPageComplete(ULONG imageHeight, ULONG bytesPerLine, ULONGLONG totalBytesRead);
    // The slowest rate, in bytes per second, at which a page's raw size may arrive (far below any
    // real device), and the bound of a page's body: the read timeout plus the page's raw size
    // (height times bytes per line, also for JPEG pages) at that rate, in milliseconds.
    static constexpr ULONGLONG kSlowestPageRate = 32 * 1024;
    static ULONG PageBodyTimeout(ULONG readTimeout, ULONG imageHeight, ULONG bytesPerLine);

    // IServiceJob
    HRESULT Initialize(IXmlDocumentFactory* documentFactory, IXmlDocumentCache* documentCache,
                       QVIOStack::IHTTPClient* client) override;
    HRESULT Start(QVUtils::IProgress* progress) override;
    HRESULT Terminate() override;

    // IScanJob
    void get_XResolution(LONG* value) override { Get(m_settings.XResolution, value); }
    void set_XResolution(LONG value) override { Set(m_settings.XResolution, value, u"XResolution = %ld"); }
    void get_YResolution(LONG* value) override { Get(m_settings.YResolution, value); }
    void set_YResolution(LONG value) override { Set(m_settings.YResolution, value, u"YResolution = %ld"); }
    void get_XStart(LONG* value) override { Get(m_settings.XStart, value); }
    void set_XStart(LONG value) override { Set(m_settings.XStart, value, u"XStart = %ld"); }
    void get_Width(LONG* value) override { Get(m_settings.Width, value); }
    void set_Width(LONG value) override { Set(m_settings.Width, value, u"Width = %ld"); }
    void get_YStart(LONG* value) override { Get(m_settings.YStart, value); }
    void set_YStart(LONG value) override { Set(m_settings.YStart, value, u"YStart = %ld"); }
    void get_Height(LONG* value) override { Get(m_settings.Height, value); }
    void set_Height(LONG value) override { Set(m_settings.Height, value, u"Height = %ld"); }
    void get_Format(LONG* value) override { Get(m_settings.Format, value); }
    void set_Format(LONG value) override { Set(m_settings.Format, value, u"Format = %ld"); }
    void get_CompressionQFactor(LONG* value) override { Get(m_settings.CompressionQFactor, value); }
    void set_CompressionQFactor(LONG value) override {
        Set(m_settings.CompressionQFactor, value, u"CompressionQFactor = %ld");
    }
    void get_ColorSpace(LONG* value) override { Get(m_settings.ColorSpace, value); }
    void set_ColorSpace(LONG value) override { Set(m_settings.ColorSpace, value, u"ColorSpace = %ld"); }
    void get_BitDepth(LONG* value) override { Get(m_settings.BitDepth, value); }
    void set_BitDepth(LONG value) override { Set(m_settings.BitDepth, value, u"BitDepth = %ld"); }
    void get_InputSourceType(LONG* value) override { Get(m_settings.InputSourceType, value); }
    void set_InputSourceType(LONG value) override {
        Set(m_settings.InputSourceType, value, u"InputSourceType = %ld");
    }
    void get_GrayRendering(LONG* value) override { Get(m_settings.GrayRendering, value); }
    void set_GrayRendering(LONG value) override { Set(m_settings.GrayRendering, value, u"GrayRendering = %ld"); }
    void get_ToneMapGamma(LONG* value) override { Get(m_settings.ToneMapGamma, value); }
    void set_ToneMapGamma(LONG value) override { Set(m_settings.ToneMapGamma, value, u"ToneMapGamma = %ld"); }
    void get_ToneMapBrightness(LONG* value) override { Get(m_settings.ToneMapBrightness, value); }
    void set_ToneMapBrightness(LONG value) override {
        Set(m_settings.ToneMapBrightness, value, u"ToneMapBrightness = %ld");
    }
    void get_ToneMapContrast(LONG* value) override { Get(m_settings.ToneMapContrast, value); }
    void set_ToneMapContrast(LONG value) override {
        Set(m_settings.ToneMapContrast, value, u"ToneMapContrast = %ld");
    }
    void get_ToneMapHighlite(LONG* value) override { Get(m_settings.ToneMapHighlite, value); }
    void set_ToneMapHighlite(LONG value) override {
        Set(m_settings.ToneMapHighlite, value, u"ToneMapHighlite = %ld");
    }
    void get_ToneMapShadow(LONG* value) override { Get(m_settings.ToneMapShadow, value); }
    void set_ToneMapShadow(LONG value) override { Set(m_settings.ToneMapShadow, value, u"ToneMapShadow = %ld"); }
    void get_ToneMapThreshold(LONG* value) override { Get(m_settings.ToneMapThreshold, value); }
    void set_ToneMapThreshold(LONG value) override {
        Set(m_settings.ToneMapThreshold, value, u"ToneMapThreshold = %ld");
    }
    void get_SharpeningLevel(LONG* value) override { Get(m_settings.SharpeningLevel, value); }
    void set_SharpeningLevel(LONG value) override {
        Set(m_settings.SharpeningLevel, value, u"SharpeningLevel = %ld");
    }
    void get_NoiseRemoval(LONG* value) override { Get(m_settings.NoiseRemoval, value); }
    void set_NoiseRemoval(LONG value) override { Set(m_settings.NoiseRemoval, value, u"NoiseRemoval = %ld"); }
    void get_ContentType(LONG* value) override { Get(m_settings.ContentType, value); }
    void set_ContentType(LONG value) override { Set(m_settings.ContentType, value, u"ContentType = %ld"); }
    void get_AdfOptions(bool* duplex, bool* singlePage) override;
    void set_AdfOptions(bool duplex, bool singlePage) override;
    HRESULT GetBufferInfo() override { return E_NOTIMPL; }
    HRESULT get_ImageWidth(ULONG* width) override;
    HRESULT get_ImageHeight(ULONG* height) override;
    HRESULT get_BytesPerLine(ULONG* bytesPerLine) override;
    HRESULT get_CanCookData(bool* cooked) override;
    HRESULT StartScan() override;
    HRESULT StopScan(bool* cancelled, bool waitForRemainder) override;
    HRESULT ReadScan(BYTE* buffer, ULONG bytesRequested, ULONG* bytesRead) override;
    void AbortScan() override;
    void SetCancel(bool cancel) override;
    HRESULT IsAdfReady(bool* ready) override;
    bool IsADFScanJobInProgress() override;
    LONG GetPageNumber() override { return m_pageNumber; }

    // The path of the open device job (empty when none), for tests and logs.
    const std::u16string& JobUrl() const { return m_wsJobUrl; }
    // Page bytes handed out since the page's transfer started.
    ULONGLONG TotalBytesRead() const { return m_lTotalBytesRead; }
    // Milliseconds the job has spent in its poll pauses since it was made.
    ULONGLONG PausedMs() const { return m_pausedMs; }

protected:
    // Test seams, never changed in the system: the read timeout of page data, and the count a
    // page's transfer starts from (so that a test reaches counts past 2^31 and 2^32 without
    // moving gigabytes).
    ULONG m_ulReadTimeout = kReadTimeoutMs;
    ULONGLONG m_pageCountStart = 0;
    // Whether the worker of the page's transfer has ended (its IsComplete); a test seam too, so
    // that a test meets the worker still returning after it handed over the end of the data.
    virtual bool TransferWorkerEnded();

private:
    // The settings as set, in the order of the ScanSettings writer's record.
    struct Settings {
        LONG XResolution = 0, YResolution = 0, XStart = 0, Width = 0, YStart = 0, Height = 0, Format = 0,
             CompressionQFactor = 0, ColorSpace = 0, BitDepth = 0, InputSourceType = 0, GrayRendering = 0,
             ToneMapGamma = 0, ToneMapBrightness = 0, ToneMapContrast = 0, ToneMapHighlite = 0,
             ToneMapShadow = 0, ToneMapThreshold = 0, SharpeningLevel = 0, NoiseRemoval = 0, ContentType = 0;
        bool Duplex = false;
        bool SinglePage = false;
    };
    ScanJobSettings SettingsRecord() const;
    static void Get(LONG field, LONG* value) {
        if (value) *value = field;
    }
    void Set(LONG& field, LONG value, const WCHAR* format);

    HRESULT StartFirstPage();
    HRESULT StartNextPage();
    HRESULT GetPreScanPageInfo(const std::u16string& jobUrl);
    HRESULT PostJob(IXmlDocument* settings);
    HRESULT CheckScannerState();
    HRESULT GetErrorFromAdfState(LONG adfState);
    HRESULT GetAdfState(LONG& state);
    HRESULT CheckPageCancelForErrors();
    HRESULT StartScanTransaction();
    HRESULT StopScanInternal(bool abort, bool& cancelled, bool waitForRemainder);
    void CancelFWJob();
    void ClearJobUrl();
    void SetConnectionReadTimeout(ULONG timeout);
    // Puts `transfer` in place of the page's transfer (under the lock); the one it replaces is
    // destroyed after the lock is released.
    void ReplaceTransfer(std::unique_ptr<QVIOStack::CBufferedHTTPTransaction> transfer);
    // One poll period's sleep, counted in m_pausedMs.
    void Pause();
    // Waits at most one poll period for the page's transfer to end (as soon as it has), counted
    // in m_pausedMs; whether it has ended.
    bool WaitForTransferEnd();
    bool Cancelled() const { return m_bPCCancel.load(std::memory_order_acquire); }

    [[maybe_unused]] QVDeviceManager::IDevice* m_device;  // the device the job belongs to
    AdaptorMaker m_maker;
    IXmlDocumentFactory* m_pIXmlDocumentFactory = nullptr;
    IXmlDocumentCache* m_pIXmlDocumentCache = nullptr;
    QVIOStack::IHTTPClient* m_pIHTTPClient = nullptr;
    Settings m_settings;
    ULONG m_ulImageWidth = 0;
    ULONG m_ulImageHeight = 0;
    ULONG m_ulBytesPerLine = 0;
    bool m_cooked = false;
    ULONGLONG m_lTotalBytesRead = 0;  // 64 bits: a page may pass 2 GiB
    LONG m_ePageState = 0;
    std::u16string m_wstrBinaryUrl;
    std::u16string m_wsJobUrl;
    LONG m_pageNumber = 0;
    LONG m_lastPageDelivered = 0;    // the highest page number of this device job whose transfer started
    bool m_pageOfferedAgain = false;  // the last pre-scan wait ended on a page offered again
    bool m_bufferedHttpTransactionStarted = false;
    // The transfer handed over the end of the page's data (ReadData's S_FALSE): the device sent
    // the whole answer, however short, and only the transfer's worker may still be returning.
    bool m_transferDataEnded = false;
    // Replaced only under m_transferLock, so that SetCancel on another thread can stop it.
    std::unique_ptr<QVIOStack::CBufferedHTTPTransaction> m_bufferedHttpTransaction;
    std::mutex m_transferLock;
    QVIOStack::CHTTPNavigateParams m_navigateParams;
    std::unique_ptr<IScanJobAdaptor> m_pScanDataAdaptor;
    bool m_ioSessionOpen = false;
    std::atomic<bool> m_bPCCancel{false};
    ULONGLONG m_pausedMs = 0;
};

}  // namespace QVDeviceModel
