// The scan job of the device's scan protocol: its settings, the start of a page, the page data,
// the end of a page and the abort of the device job.
#pragma once

#include <windows.h>

#include "foundation/utils/Disposable.h"

namespace QVDeviceModel {

// One scan job. The setters store the settings for the ScanSettings document of the next job
// creation (nothing checks them); the getters give back the value last set. StartScan announces
// a page (first page of a new device job, or the next page of a feeder job in progress),
// ReadScan delivers its data, StopScan ends it and AbortScan ends the device job. Reference
// counted through the virtual base IDisposable. Driven from one thread; SetCancel may be called
// from any thread.
class IScanJob : public virtual IDisposable {
public:
    virtual void get_XResolution(LONG* value) = 0;
    virtual void set_XResolution(LONG value) = 0;
    virtual void get_YResolution(LONG* value) = 0;
    virtual void set_YResolution(LONG value) = 0;
    virtual void get_XStart(LONG* value) = 0;
    virtual void set_XStart(LONG value) = 0;
    virtual void get_Width(LONG* value) = 0;
    virtual void set_Width(LONG value) = 0;
    virtual void get_YStart(LONG* value) = 0;
    virtual void set_YStart(LONG value) = 0;
    virtual void get_Height(LONG* value) = 0;
    virtual void set_Height(LONG value) = 0;
    virtual void get_Format(LONG* value) = 0;
    virtual void set_Format(LONG value) = 0;
    virtual void get_CompressionQFactor(LONG* value) = 0;
    virtual void set_CompressionQFactor(LONG value) = 0;
    virtual void get_ColorSpace(LONG* value) = 0;
    virtual void set_ColorSpace(LONG value) = 0;
    virtual void get_BitDepth(LONG* value) = 0;
    virtual void set_BitDepth(LONG value) = 0;
    virtual void get_InputSourceType(LONG* value) = 0;
    virtual void set_InputSourceType(LONG value) = 0;
    virtual void get_GrayRendering(LONG* value) = 0;
    virtual void set_GrayRendering(LONG value) = 0;
    virtual void get_ToneMapGamma(LONG* value) = 0;
    virtual void set_ToneMapGamma(LONG value) = 0;
    virtual void get_ToneMapBrightness(LONG* value) = 0;
    virtual void set_ToneMapBrightness(LONG value) = 0;
    virtual void get_ToneMapContrast(LONG* value) = 0;
    virtual void set_ToneMapContrast(LONG value) = 0;
    virtual void get_ToneMapHighlite(LONG* value) = 0;
    virtual void set_ToneMapHighlite(LONG value) = 0;
    virtual void get_ToneMapShadow(LONG* value) = 0;
    virtual void set_ToneMapShadow(LONG value) = 0;
    virtual void get_ToneMapThreshold(LONG* value) = 0;
    virtual void set_ToneMapThreshold(LONG value) = 0;
    virtual void get_SharpeningLevel(LONG* value) = 0;
    virtual void set_SharpeningLevel(LONG value) = 0;
    virtual void get_NoiseRemoval(LONG* value) = 0;
    virtual void set_NoiseRemoval(LONG value) = 0;
    virtual void get_ContentType(LONG* value) = 0;
    virtual void set_ContentType(LONG value) = 0;
    virtual void get_AdfOptions(bool* duplex, bool* singlePage) = 0;
    virtual void set_AdfOptions(bool duplex, bool singlePage) = 0;
    // Not offered: E_NOTIMPL.
    virtual HRESULT GetBufferInfo() = 0;
    // The geometry of the page announced last (0 before the first page): S_OK.
    virtual HRESULT get_ImageWidth(ULONG* width) = 0;
    virtual HRESULT get_ImageHeight(ULONG* height) = 0;
    virtual HRESULT get_BytesPerLine(ULONG* bytesPerLine) = 0;
    virtual HRESULT get_CanCookData(bool* cooked) = 0;
    // Starts the next feeder page when a feeder job is in progress, otherwise the first page of a
    // new device job. On failure the device job is cancelled and no job stays open.
    virtual HRESULT StartScan() = 0;
    // Ends the page: `cancelled` tells whether the device or the host cancelled it; with
    // `waitForRemainder` an unfinished transfer is drained, without it the device job is
    // cancelled. A job that is not open is ignored (S_OK).
    virtual HRESULT StopScan(bool* cancelled, bool waitForRemainder) = 0;
    // Fills `buffer` with up to `bytesRequested` bytes of the page: S_OK for a full buffer,
    // S_FALSE at the end of the page's data (possibly with fewer bytes), a failure otherwise.
    virtual HRESULT ReadScan(BYTE* buffer, ULONG bytesRequested, ULONG* bytesRead) = 0;
    // Ends the page and the device job.
    virtual void AbortScan() = 0;
    // The host's cancel flag, tested in the job's waits and between its requests.
    virtual void SetCancel(bool cancel) = 0;
    virtual HRESULT IsAdfReady(bool* ready) = 0;
    virtual bool IsADFScanJobInProgress() = 0;
    virtual LONG GetPageNumber() = 0;

protected:
    virtual ~IScanJob() = default;
};

}  // namespace QVDeviceModel
