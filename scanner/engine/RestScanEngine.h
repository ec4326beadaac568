// The REST scan engine: the scanner object's one way into the device data model.
#pragma once

#include <windows.h>

#include <memory>
#include <vector>

namespace QVDeviceModel {
class IScanCapabilities;
class IScanJob;
class IWalkupScan;
struct ResolutionInfo;
}  // namespace QVDeviceModel

namespace QVRestScan {

// The engine of one scanner object. It creates the service model factory and the scan service of
// the device named by SetFriendlyName (Init/Deinit, paired by the caller), answers capability and
// geometry queries (dots per inch, inches), drives the current scan job page by page (StartScan,
// ReadScan, StopScan; JPEG pages come back decoded as raw rows) and keeps the scan service's I/O
// session open while the scanner is locked (Lock/Unlock), closing it from its idle thread after
// 30 s without Lock or ReadScan.
//
// Thread rules: one caller thread at a time drives the engine; SetCancel may also be called from
// any other thread while a StartScan, ReadScan or StopScan runs. The idle thread touches only the
// I/O session state and the scan service, under the engine's own lock.
//
// Reference rules: GetCapabilities hands out a reference of its own (the caller Disposes it);
// GetScanJob hands out a job the caller gives back with ReleaseScanJob, never with Dispose;
// OpenWalkupScanSession(out) hands out the walk-up object without a further reference.
class IRestScan2 {
public:
    // E_FAIL unless the scan service factory was registered; else acquires (or adds one
    // reference to) the factory and the scan service. A failed Init leaves every count as it was.
    virtual HRESULT Init() = 0;
    // Releases the scan session pieces, closes an open I/O session and gives back one reference
    // of the device model.
    virtual void Deinit() = 0;
    virtual HRESULT GetMaxXRes(LONG* resolution) = 0;
    virtual HRESULT GetMaxYRes(LONG* resolution) = 0;
    virtual HRESULT GetMinRes(LONG* resolution) = 0;
    // Starts the current page (creating the job when there is none). S_FALSE: the page was
    // cancelled (or a cancel was seen earlier in an application feeder job).
    virtual HRESULT StartScan() = 0;
    // Reads page data: raw rows for raw and JPEG jobs alike. S_FALSE marks the end of the page's
    // data; 0x83E8EBFC a host cancel seen while a JPEG page is read.
    virtual HRESULT ReadScan(BYTE* buffer, ULONG bytesRequested, ULONG* bytesRead) = 0;
    // Ends the page; frontPanelCancel is set to 1 when the device or the host cancelled it.
    virtual HRESULT StopScan(BYTE* frontPanelCancel, BOOL waitForFlush) = 0;
    virtual HRESULT SetFriendlyName(const WCHAR* friendlyName) = 0;
    virtual HRESULT GetCapabilities(QVDeviceModel::IScanCapabilities** capabilities) = 0;
    virtual HRESULT GetScanJob(QVDeviceModel::IScanJob** job) = 0;
    virtual void ReleaseScanJob() = 0;
    // Extents of an input source in inches.
    virtual HRESULT GetExtents(LONG inputSource, double* maxWidth, double* maxHeight, double* minWidth,
                               double* minHeight) = 0;
    virtual HRESULT GetMaxOpticalResolution(LONG inputSource, LONG* resolution) = 0;
    // Appends the input source's resolutions to the list.
    virtual HRESULT GetResolutions(LONG inputSource, std::vector<QVDeviceModel::ResolutionInfo>& resolutions) = 0;
    virtual HRESULT IsJPEGSupported(LONG colorType, BYTE* supported) = 0;
    virtual HRESULT IsAdfSupported(BYTE* supported) = 0;
    virtual HRESULT IsAdfReady(BYTE* ready) = 0;
    virtual LONG GetPageNumber() = 0;
    virtual HRESULT GetMaxAdfPages(LONG* pages) = 0;
    virtual HRESULT IsDuplexSupported(BYTE* supported) = 0;
    virtual HRESULT IsSinglePageSupported(BYTE* supported) = 0;
    virtual void StartAdfJob() = 0;
    virtual void EndAdfJob() = 0;
    // Safe from any thread: reaches the current job without waiting for a running read or start.
    virtual void SetCancel(BYTE cancel) = 0;
    virtual HRESULT OpenWalkupScanSession() = 0;
    virtual HRESULT OpenWalkupScanSession(QVDeviceModel::IWalkupScan** walkupScan) = 0;
    virtual void CloseWalkupScanSession() = 0;
    virtual void Lock() = 0;
    virtual void Unlock() = 0;
    // Ends the idle thread; releases neither the job nor the device model (Deinit first).
    virtual ~IRestScan2() = default;
    virtual HRESULT InitDeviceModel() = 0;
    virtual HRESULT LazyGetScanCapabilitiesInterface() = 0;
    virtual HRESULT LazyGetScanJobFactory() = 0;
    virtual void UninitDeviceModel() = 0;
    virtual void UninitScanSession() = 0;
    virtual HRESULT CreateScanJob() = 0;
    virtual HRESULT SetUpImagePipeLine(LONG inputSource) = 0;
    virtual void DeleteImagePipeLine() = 0;
    virtual HRESULT IsScanJobPresent() = 0;
};

// A new engine (CRestScan2) owned by the caller.
std::unique_ptr<IRestScan2> CreateRestScan2();

}  // namespace QVRestScan
