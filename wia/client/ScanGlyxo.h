// CScanGlyxo: the WIA driver's client of one `imagelink` scanner object. It creates the object
// from the device's CLSID, opens a scanner session, asks for the optional interfaces, reads the
// capability records, answers the capability queries, and runs the page sequence (parameters,
// start, read through the read-ahead thread, stop) under the scanner lock, feeder jobs included.
//
//   closed --OpenSession--> open --SetScanParams--> parameters set --ScanStart--> page locked,
//   started --ScanRead...--> (read-ahead thread) --ScanStop--> parameters set / next feeder page
//   (the feeder job lock spans the pages of a job) --EndAcquisition--> parameters set, no job
//   (or, after an acquisition that took every page it asked for, the job held for the next
//   SetScanParams: continued with the same settings or another page count, else ended)
//   --CloseSession--> closed
//
// Threads: every method runs on the client's thread (one at a time), except ScanCancel, which
// may come from any thread. The page operations (SetScanParams, ScanStart, ScanRead, ScanStop,
// EndAcquisition, CloseSession) are serialised with the cancel's stop of a feeder job between
// pages: a cancel stops the job at once when no page operation runs, otherwise the running
// operation stops it when it ends, and the job's later pages do not start.
//
// Every method returns an HRESULT and, where it has one, the driver error code of the last scanner
// call through `error` (set to 0 first).
#pragma once

#include <windows.h>

#include "scanner/contract/OptionalInterfaces.h"
#include "scanner/contract/ScannerInterfaces.h"
#include "wia/client/GlyxoClientRecords.h"
#include "wia/client/ScanThreadGlyxo.h"
#include "wia/client/ScannerLockGuard.h"

#include "win/atlcomptr.h"

#include <atomic>
#include <string>
#include <vector>

namespace Glyxo {

// States of GetNetworkState and SetNetworkState.
constexpr DWORD NETWORK_SCAN_READY = 1;
constexpr DWORD NETWORK_SCAN_WAITING = 2;
constexpr DWORD NETWORK_CANCEL = 3;
constexpr DWORD NETWORK_SCAN_ERROR = 4;

// Sources of the queries: 1 the feeder, anything else the flatbed.
constexpr WORD kSourceFlatbed = 0;
constexpr WORD kSourceFeeder = 1;

class CScanGlyxo {
public:
    CScanGlyxo();
    ~CScanGlyxo();
    CScanGlyxo(const CScanGlyxo&) = delete;
    CScanGlyxo& operator=(const CScanGlyxo&) = delete;

    // Creates the scanner object of info->clsidGlyxo: through the private class factory for a
    // model string when the class object offers one, else CoCreateInstance. One reference out.
    static HRESULT CreateScanner(const GLYXO_DEV_INFO* info, IScanner** scanner);

    // ---- session (ScanGlyxo.cpp) ----
    HRESULT OpenSession(const GLYXO_DEV_INFO* info, DWORD* error);
    HRESULT CloseSession(DWORD* error);
    HRESULT GetADFReady(BYTE* ready, DWORD* error);
    HRESULT GetLampStatus(WORD source, BYTE* on, DWORD* error);
    HRESULT LampOn(WORD source, DWORD* error);
    HRESULT SetGammaTable(DWORD size, BYTE* red, BYTE* green, BYTE* blue, DWORD* error);
    // *value comes from the scanner's CoTaskMemAlloc; the caller frees it.
    HRESULT GetHWPropString(LPCWSTR tag, LPWSTR* value, DWORD* error);
    HRESULT GetHWPropValue(LPCWSTR tag, DWORD* value, DWORD* error);
    HRESULT GetHWPropStringBstr(LPCWSTR tag, BSTR* value, DWORD* error);
    HRESULT GetHWPropStringText(LPCWSTR tag, std::u16string& value, DWORD* error);
    HRESULT ReserveScanner(DWORD* error);
    HRESULT UnreserveScanner(DWORD* error);
    HRESULT GetNetworkState(DWORD* state, DWORD* error);
    HRESULT SetNetworkState(DWORD state, DWORD* error);
    HRESULT VerifyScannerReady(DWORD* error);
    void GetScannerCapabilitiesCopy(SCANNER_CAPABILITIES* caps) const { *caps = m_scannerCaps; }
    void GetADF2CapabilitiesCopy(ADF2_CAPABILITIES* caps) const { *caps = m_adf2Caps; }
    void GetCompressionCapabilitiesCopy(COMPRESSION_CAPABILITIES* caps) const { *caps = m_compressionCaps; }

    // ---- page sequence (ScanGlyxoPages.cpp) ----
    HRESULT SetScanParams(const GLYXO_SCAN_PARAMS* params, BUFFER_INFO* bufferInfo, DWORD* error);
    HRESULT ScanStart(DWORD* error);
    // S_FALSE: no data arrived within the wait; error code 15: the page ended.
    HRESULT ScanRead(BYTE* buffer, LONG requested, LONG* bytesRead, DWORD* error);
    // *morePages (may be null): 1 when the feeder holds another sheet of the job or no feeder job
    // runs.
    HRESULT ScanStop(DWORD* error, LONG* morePages);
    void ScanCancel();
    // The acquisition that the pages since the last SetScanParams belong to has ended: a page still
    // running is stopped (as cancelled, which ends its feeder job). A feeder job it leaves with
    // sides or sheets is kept, with its lock and reservation, when the acquisition took every page
    // it asked for (`completed`): the next SetScanParams continues it with the same settings (with
    // another page count only for the job's own pages, in its own flow) and ends it first for
    // others. After a cancel or a failure (`completed` false) the job is ended
    // here (ADFEndJob, ADFEjectMedia, the job's unlock). CloseSession and ScanCancel end it too.
    HRESULT EndAcquisition(bool completed, DWORD* error);

    // ---- capability queries (ScanGlyxoQueries.cpp); lengths in 1/300 inch ----
    bool IsFlatbedAvailable();
    bool IsADFAvailable();
    bool IsADFDuplexAvailable();
    DWORD GetMaxFeederPages();
    WORD GetFeederKind();
    WORD GetFeederLeftOffset();
    WORD GetOpticalResolution(WORD source);
    bool SupportsScanModeAndBitsPerChannel(WORD source, DWORD mode, BYTE bits);
    WORD ChooseGreyChannel(WORD source, WORD requested, WORD resolution);
    void GetExtents(WORD source, DWORD* minX, DWORD* maxX, DWORD* minY, DWORD* maxY, DWORD* longPageMaxY);
    void GetADFDuplexExtents(DWORD* minX, DWORD* maxX, DWORD* minY, DWORD* maxY, DWORD* longPageMaxY);
    void GetExtentsInInches(WORD source, double* minX, double* maxX, double* minY, double* maxY,
                            double* longPageMaxY);
    void GetDiscreteXYCommonResolutions(WORD source, std::vector<DWORD>& resolutions);

private:
    // One page operation's hold of the gate (see BeginPageOperation).
    class PageOperation {
    public:
        explicit PageOperation(CScanGlyxo& client) : m_client(client) { client.BeginPageOperation(); }
        ~PageOperation() { End(); }
        PageOperation(const PageOperation&) = delete;
        PageOperation& operator=(const PageOperation&) = delete;
        // Ends the operation early; true when a cancel's stop ran at its end.
        bool End() {
            if (m_ended) return false;
            m_ended = true;
            return m_client.EndPageOperation();
        }

    private:
        CScanGlyxo& m_client;
        bool m_ended = false;
    };

    // Runs `call` under the scanner lock; a failed lock is the result, with its error code.
    template <class Call>
    HRESULT Locked(DWORD* error, Call call) {
        CScannerLockGuard guard(m_pScanner, m_hSession);
        if (!guard.Locked()) {
            *error = guard.Error();
            return guard.Result();
        }
        return call();
    }
    // The common part of the two property reads: the tag's log line, the interface, the arguments
    // and the lock around `call`.
    template <class Call>
    HRESULT HWPropCall(const WCHAR* name, LPCWSTR tag, const void* out, DWORD* error, Call call);

    HRESULT InitGlyxoCapabilities(DWORD* error);
    void ReleaseInterfaces();
    bool HasFeederInterface() const { return m_pADF2 || m_pADF3 || m_pADF4; }
    bool UsesADFLamp(WORD source) const;

    HRESULT SetCompression(const GLYXO_SCAN_PARAMS& params, DWORD* error);
    HRESULT DoSetScanParams(const GLYXO_SCAN_PARAMS* params, BUFFER_INFO* bufferInfo, DWORD* error);
    // IADF2::SetADFOptions (E_NOTIMPL, error 10, without it); kept in m_dwADFOptions.
    HRESULT SetADFOptions(DWORD options, DWORD* error);
    HRESULT ScanInit(DWORD* error);
    HRESULT DoScanStart(DWORD* error);
    // The end of SetScanParams and ScanStart: a failure marks the client cancelled and stops the
    // page; a cancel's stop at the end of the operation turns a success into error 16.
    HRESULT EndParametersOrStart(PageOperation& operation, HRESULT hr, DWORD* error);
    HRESULT DoScanStop(DWORD* error, LONG* morePages);
    HRESULT ADFJobBegin(DWORD* error);
    HRESULT ADFJobEnd(DWORD* error);
    // Ends a feeder job that an acquisition left and gives back its reservation.
    HRESULT EndFeederJob(DWORD* error);
    bool FeederJobCancelled(DWORD* error) const;

    // The page-operation gate: Begin waits while another operation (or a cancel's stop) runs;
    // End runs a stop that a cancel left to it and reports whether it did.
    void BeginPageOperation();
    bool EndPageOperation();
    bool ClaimForCancel();

    // The read-ahead thread comes first: it is destroyed last.
    CScanThreadGlyxo m_thread;

    // Interfaces, in the order of their release.
    CComPtr<IScanner> m_pScanner;
    CComPtr<IADF2> m_pADF2;
    CComPtr<IADF3> m_pADF3;
    CComPtr<IADF4> m_pADF4;
    CComPtr<IUnknown> m_pOptionalF2F5586B;
    CComPtr<ICompression> m_pCompression;
    CComPtr<IUnknown> m_pOptionalB70D71A5;
    CComPtr<ILampInstantWarmup> m_pLampInstantWarmup;
    CComPtr<INetworkScanReserve> m_pNetworkScanReserve;
    CComPtr<IResCCD> m_pResCCD;
    CComPtr<IResolution> m_pResolution;
    CComPtr<IOptional73C93BB4> m_pOptional73C93BB4;
    CComPtr<IHWProperty> m_pHWProperty;
    CComPtr<IOptional46D00E3B> m_pOptional46D00E3B;
    CComPtr<IUnknown> m_pOptionalE383AAD9;
    CComPtr<IOptional00A3981B> m_pOptional00A3981B;
    CComPtr<IOptional4D623AE3> m_pOptional4D623AE3;
    CComPtr<IUnknown> m_pOptional9CB47BBF;
    CComPtr<IOptional3198F15C> m_pOptional3198F15C;
    CComPtr<IEventNotify> m_pEventNotify;

    ULONG m_hSession = 0;
    WORD m_wIOType = 0;

    SCANNER_CAPABILITIES m_scannerCaps = {};
    ADF2_CAPABILITIES m_adf2Caps = {};
    ADF3_CAPABILITIES m_adf3Caps = {};
    ADF4_CAPABILITIES m_adf4Caps = {};
    ADF4_EXTENDED_CAPABILITIES m_adf4ExtendedCaps = {};
    COMPRESSION_CAPABILITIES m_compressionCaps = {};
    RESCCD_CAPABILITIES m_resCCDCaps[2] = {};          // platen, feeder
    RESOLUTION_CAPABILITIES m_resolutionCaps[2] = {};  // platen, feeder
    EVENT_CAPABILITIES m_eventCaps = {};

    GLYXO_SCAN_PARAMS m_scanParams = {};
    // The feeder options the scanner was last given: a feeder job's own, also while a job held from
    // an earlier acquisition takes its side for one that asks for another page count.
    DWORD m_dwADFOptions = 0;
    BUFFER_INFO m_bufferInfo = {};
    LONG m_lPageHeight = 0;
    LONG m_lBytesPerLine = 0;

    bool m_bLampReady = false;
    bool m_bReserved = false;
    std::atomic<bool> m_bScanLock{false};    // read by ScanCancel
    std::atomic<bool> m_bADFJobLock{false};  // read by ScanCancel
    bool m_bStartSent = false;
    bool m_bClosing = false;
    bool m_bSessionOpen = true;
    LONG m_lADFPageCount = 0;
    LONG m_lSidesToScan = 0;
    std::atomic<LONG> m_lCancelled{0};
    // Set by the first cancel of a feeder job; the job's later pages do not start. Cleared by the
    // next parameters (a new acquisition).
    std::atomic<bool> m_bFeederJobCancelled{false};

    // The gate, under m_gateSection; m_hGateIdle is set while no operation runs.
    CRITICAL_SECTION m_gateSection;
    HANDLE m_hGateIdle = nullptr;
    bool m_bOperationRunning = false;
    bool m_bStopPending = false;
};

}  // namespace Glyxo
