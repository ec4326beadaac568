// CRestScan2: the REST scan engine over the data model's scan service and scan job.
#pragma once

#include <windows.h>

#include "scanner/engine/RestScanEngine.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace QVImagePipeline {
class CImagePipe;
}

namespace QVDeviceModel {
class IServiceModelFactory;
class IScanService;
class IScanJobFactory;
}  // namespace QVDeviceModel

namespace QVRestScan {

// Result codes of the scan job that the engine looks at.
constexpr HRESULT kScanCancelled = static_cast<HRESULT>(0x83E8EBFC);      // E_SCAN_CANCELLED
constexpr HRESULT kScanCancelledHost = static_cast<HRESULT>(0x83E8EBFB);  // E_SCAN_CANCELLED_HOST
constexpr HRESULT kScanBusy = static_cast<HRESULT>(0x83E8EBFF);           // E_SCAN_BUSY
constexpr HRESULT kScanAdfEmpty = static_cast<HRESULT>(0x83E8EBF8);       // E_SCAN_ADF_EMPTY
constexpr HRESULT kDeviceNotFound = static_cast<HRESULT>(0x83E8E8FA);     // E_SM_DEVICENOTFOUND
constexpr HRESULT kInformationNotSupplied = static_cast<HRESULT>(0x83E8E8EA);

// The idle delay after which the I/O session is closed.
constexpr DWORD kIOSessionIdleDelayMs = 30000;

// Thread rules (see IRestScan2): one driving thread; SetCancel from any thread; the idle thread.
// Shared state and its guards:
//   m_ioLock   - m_bIOSessionOpen, m_lIOSessionLockCount and every change of m_pIScanService, and
//                the service's OpenSession/CloseSession calls made for the I/O session: the idle
//                close, Lock's open and the release of the scan service exclude each other.
//   m_jobLock  - every change of m_pIScanJob and m_lJobRefs; SetCancel takes a reference to the
//                job under it and calls the job outside it, so a cancel never waits for a running
//                start, read or stop.
//   m_bPCCancel is atomic.
// The driving thread reads the pointers it alone changes without a lock.
class CRestScan2 : public IRestScan2 {
public:
    CRestScan2();
    ~CRestScan2() override;
    CRestScan2(const CRestScan2&) = delete;
    CRestScan2& operator=(const CRestScan2&) = delete;

    HRESULT Init() override;
    void Deinit() override;
    HRESULT GetMaxXRes(LONG* resolution) override;
    HRESULT GetMaxYRes(LONG* resolution) override;
    HRESULT GetMinRes(LONG* resolution) override;
    HRESULT StartScan() override;
    HRESULT ReadScan(BYTE* buffer, ULONG bytesRequested, ULONG* bytesRead) override;
    HRESULT StopScan(BYTE* frontPanelCancel, BOOL waitForFlush) override;
    HRESULT SetFriendlyName(const WCHAR* friendlyName) override;
    HRESULT GetCapabilities(QVDeviceModel::IScanCapabilities** capabilities) override;
    HRESULT GetScanJob(QVDeviceModel::IScanJob** job) override;
    void ReleaseScanJob() override;
    HRESULT GetExtents(LONG inputSource, double* maxWidth, double* maxHeight, double* minWidth,
                       double* minHeight) override;
    HRESULT GetMaxOpticalResolution(LONG inputSource, LONG* resolution) override;
    HRESULT GetResolutions(LONG inputSource, std::vector<QVDeviceModel::ResolutionInfo>& resolutions) override;
    HRESULT IsJPEGSupported(LONG colorType, BYTE* supported) override;
    HRESULT IsAdfSupported(BYTE* supported) override;
    HRESULT IsAdfReady(BYTE* ready) override;
    LONG GetPageNumber() override;
    HRESULT GetMaxAdfPages(LONG* pages) override;
    HRESULT IsDuplexSupported(BYTE* supported) override;
    HRESULT IsSinglePageSupported(BYTE* supported) override;
    void StartAdfJob() override;
    void EndAdfJob() override;
    void SetCancel(BYTE cancel) override;
    HRESULT OpenWalkupScanSession() override;
    HRESULT OpenWalkupScanSession(QVDeviceModel::IWalkupScan** walkupScan) override;
    void CloseWalkupScanSession() override;
    void Lock() override;
    void Unlock() override;
    HRESULT InitDeviceModel() override;
    HRESULT LazyGetScanCapabilitiesInterface() override;
    HRESULT LazyGetScanJobFactory() override;
    void UninitDeviceModel() override;
    void UninitScanSession() override;
    HRESULT CreateScanJob() override;
    HRESULT SetUpImagePipeLine(LONG inputSource) override;
    void DeleteImagePipeLine() override;
    HRESULT IsScanJobPresent() override;

    void Delete_pInBuffer();
    HRESULT UseImagePipeLine(BYTE* buffer, ULONG bytesRequested, ULONG* bytesReturned);
    // Once the pipe has the JPEG frame: whether it matches the job's page (checked once a page).
    bool FrameMatchesJob();
    // The idle thread's loop.
    void LazyIOSessionUnlock();
    void LogScanJobSettings();

    // For tests: the I/O session's state.
    bool IsIOSessionOpen();
    LONG IOSessionLockCount();

private:
    // Gives back one of the job references the engine accounts for (its own and those handed out
    // by GetScanJob); the last one clears m_pIScanJob before the job is released.
    void ReleaseJobReference();
    // Stores a new current job holding one reference.
    void SetNewJob(QVDeviceModel::IScanJob* job);
    // The device-model release under the I/O lock.
    void ReleaseScanService();
    bool StartIOSessionThread();

    double m_dBaseResolution;
    std::u16string _wstrFriendlyName;
    QVDeviceModel::IServiceModelFactory* m_pIServiceModelFactory;
    QVDeviceModel::IScanService* m_pIScanService;
    QVDeviceModel::IScanCapabilities* m_pIScanCapabilities;
    QVDeviceModel::IScanJobFactory* m_pIScanJobFactory;
    QVDeviceModel::IScanJob* m_pIScanJob;
    LONG m_lJobRefs;  // references of m_pIScanJob the engine accounts for
    LONG m_eFormat;
    std::unique_ptr<QVImagePipeline::CImagePipe> m_pImagePipe;
    BYTE* m_pInBuffer;
    ULONG m_ulInBufferOffset;
    ULONG m_ulInBufferBytes;
    bool m_ReadDone;
    bool m_IP_DONEreached;
    // The JPEG page's frame against the job's page (its width and line length, the device's own
    // figures): 0 not yet seen, 1 matches, -1 refused (every later read fails too).
    int m_frameChecked = 0;
    std::atomic<bool> m_bPCCancel;
    QVDeviceModel::IWalkupScan* m_pIWalkupScan;
    LONG m_lIOSessionLockCount;
    bool m_bIOSessionOpen;
    HANDLE m_hIOSessionStopEvent;
    HANDLE m_hIOSessionActivityEvent;
    HANDLE m_hIOSessionThread;
    bool m_bAppAdfJob;
    bool m_bFPCancelDetected;

    std::mutex m_ioLock;
    std::mutex m_jobLock;
};

}  // namespace QVRestScan
