// CGlyxoRestScanner: the implementation of the scanner object's interfaces. This part holds the
// sessions and the lock (OpenScannerSession, CloseScannerSession, LockScanner, UnlockScanner),
// the device's registry parameters, the front-panel properties, the application events, the
// inert lamp and gamma methods, and the HRESULT-to-driver-error mapping.
//
// Each scanner object drives its own REST scan engine: at the object's own first open of a
// device's session it reads the device's registry parameters, initialises its engine and opens
// the engine's walk-up session (also when another object of the process opened the session
// first), and at its own last close it gives both back. The session's I/O type stays that of the
// first open in the process.
//
// Thread-safe: the COM object may be called from several threads. The engine is driven under the
// object's engine critical section (the engine takes no lock of its own), apart from SetCancel,
// which the engine allows from any thread.
#pragma once

#include <windows.h>

#include "scanner/contract/DriverErrors.h"
#include "scanner/contract/ScannerInterfaces.h"
#include "scanner/engine/RestScanEngine.h"
#include "scanner/log2/Log2.h"
#include "scanner/object/ScannerSession.h"
#include "scanner/sti/BaseStiHandler.h"

#include <map>
#include <memory>
#include <string>

// The front-panel user timeout from the walk-up capabilities' value: rounded to a whole number
// in the device's unit (halves away from zero); NaN, a negative value or one beyond 32 bits gives 0.
ULONG FrontPanelUserTimeout(double value);

class CGlyxoRestScanner : public IScanner,
                          public IADF3,
                          public IResCCD,
                          public ILampInstantWarmup,
                          public IEventNotify,
                          public IStiHandler,
                          public ICompression,
                          public IHWProperty {
public:
    CGlyxoRestScanner();
    virtual ~CGlyxoRestScanner();
    CGlyxoRestScanner(const CGlyxoRestScanner&) = delete;
    CGlyxoRestScanner& operator=(const CGlyxoRestScanner&) = delete;

    // Hands over the log, the engine and the STI handler (null for none), owned by the caller.
    void SetParts(CLog2* log, QVRestScan::IRestScan2* engine, CBaseStiHandler* stiHandler);
    // Gives back what this object still holds of its engine for sessions it opened and did not
    // close (the sessions themselves stay: they belong to the process).
    void ReleaseEngineSessions();

    // IScanner
    STDMETHOD(OpenScannerSession)(LPWSTR pszDevName, ULONG dwDevIOType, ULONG* phSession, ULONG* pdwErrorCode) override;
    STDMETHOD(CloseScannerSession)(ULONG hSession, ULONG* pdwErrorCode) override;
    STDMETHOD(LockScanner)(ULONG hSession, USHORT wLockType, ULONG dwTimeout, ULONG* pdwErrorCode) override;
    STDMETHOD(UnlockScanner)(ULONG hSession, ULONG* pdwErrorCode) override;
    STDMETHOD(GetLampStatus)(ULONG hSession, BYTE* pbLampOn, ULONG* pdwErrorCode) override;
    STDMETHOD(LampOn)(ULONG hSession, ULONG* pdwErrorCode) override;
    STDMETHOD(LampOff)(ULONG hSession, ULONG* pdwErrorCode) override;
    STDMETHOD(GetScannerCapabilities)(ULONG hSession, SCANNER_CAPABILITIES* pScannerCapabilities,
                                      ULONG* pdwErrorCode) override;
    STDMETHOD(GetBufferInfo)(ULONG hSession, SCANNER_PARAMETERS* pScanParam, BUFFER_INFO* pBufferInfo,
                             ULONG* pdwErrorCode) override;
    STDMETHOD(InitializeScanner)(ULONG hSession, ULONG* pdwErrorCode) override;
    STDMETHOD(ResetScanner)(ULONG hSession, ULONG* pdwErrorCode) override;
    STDMETHOD(SetScannerParameters)(ULONG hSession, SCANNER_PARAMETERS* pScanParam, ULONG* pdwErrorCode) override;
    STDMETHOD(SetGammaTable)(ULONG hSession, ULONG uSz, BYTE* pbyRed, BYTE* pbyGreen, BYTE* pbyBlue,
                             ULONG* pdwErrorCode) override;
    STDMETHOD(StartScan)(ULONG hSession, ULONG* pdwErrorCode) override;
    STDMETHOD(StopScan)(ULONG hSession, ULONG* pdwErrorCode) override;
    STDMETHOD(ReadScan)(ULONG hSession, BYTE* pbyBuffer, ULONG dwBytes, ULONG* pdwErrorCode) override;
    STDMETHOD(ReadScanEx)(ULONG hSession, BYTE* pbyBuffer, ULONG dwBytes, ULONG* pdwBytesRead,
                          ULONG* pdwErrorCode) override;

    // IADF, IADF2, IADF3
    STDMETHOD(GetADFCapabilities)(ULONG hSession, ADF_CAPABILITIES* pADFCapabilities, ULONG* pdwErrorCode) override;
    STDMETHOD(ADFPaperFeed)(ULONG hSession, ULONG* pdwErrorCode) override;
    STDMETHOD(ADFIsReady)(ULONG hSession, BYTE* pbIsReady, ULONG* pdwErrorCode) override;
    STDMETHOD(GetADF2Capabilities)(ULONG hSession, ADF2_CAPABILITIES* pADF2Capabilities, ULONG* pdwErrorCode) override;
    STDMETHOD(SetADFOptions)(ULONG hSession, ULONG dwADFOptionsSelected, ULONG* pdwErrorCode) override;
    STDMETHOD(ADFEjectMedia)(ULONG hSession, ULONG* pdwErrorCode) override;
    STDMETHOD(ADF2PaperFeed)(ULONG hSession, ULONG* pdwLength, ULONG* pdwErrorCode) override;
    STDMETHOD(GetADF3Capabilities)(ULONG hSession, ADF3_CAPABILITIES* pADF3Capabilities, ULONG* pdwErrorCode) override;
    STDMETHOD(GetHWDuplexToggleState)(ULONG hSession, BYTE* pbyState, ULONG* pdwErrorCode) override;
    STDMETHOD(SetHWDuplexToggleState)(ULONG hSession, BYTE byState, ULONG* pdwErrorCode) override;
    STDMETHOD(ADFStartJob)(ULONG hSession, ULONG* pdwErrorCode) override;
    STDMETHOD(ADFEndJob)(ULONG hSession, ULONG* pdwErrorCode) override;

    // IResCCD
    STDMETHOD(GetResCCDCapabilities)(ULONG hSession, USHORT wScanMethod, RESCCD_CAPABILITIES* pResCCDcaps,
                                     ULONG* pdwErrorCode) override;

    // ILampInstantWarmup
    STDMETHOD(GetLampInstantWarmupState)(ULONG hSession, BYTE* pbyState, ULONG* pdwErrorCode) override;
    STDMETHOD(SetLampInstantWarmupState)(ULONG hSession, BYTE byState, ULONG* pdwErrorCode) override;

    // IEventNotify
    STDMETHOD(GetEventCapabilities)(ULONG dwSession, EVENT_CAPABILITIES* pEventCaps, ULONG* pdwErrorCode) override;
    STDMETHOD(SendAppEvent)(ULONG dwSession, GLYXO_EVENT event, ULONG* pdwErrorCode) override;
    STDMETHOD(SubscribeDriverEvents)(ULONG dwSession, IEventCallback* pIEvent, GLYXO_EVENT events,
                                     ULONG* pdwErrorCode) override;
    STDMETHOD(UnsubscribeDriverEvents)(ULONG dwSession, GLYXO_EVENT events, ULONG* pdwErrorCode) override;

    // IStiHandler
    STDMETHOD(StiInitialize)(LPWSTR pszDevName, ULONG dwDevIOType, ULONG dwStiCapabilities, HANDLE hParametersKey,
                             ULONG* pdwErrorCode) override;
    STDMETHOD(GetNumStiEvents)(ULONG* pdwNumEvents) override;
    STDMETHOD(GetStiEventInfo)(ULONG dwEventIndex, STI_EVENT_INFO* pEventInfo) override;
    STDMETHOD(SetStiEventHandle)(HANDLE hEvent) override;
    STDMETHOD(GetStiEventGuid)(GUID* pEventGUID) override;
    STDMETHOD(EnableStiEventMonitoring)() override;
    STDMETHOD(DisableStiEventMonitoring)(LONG IsDeviceDisconnected) override;

    // ICompression
    STDMETHOD(GetCompressionCapabilities)(ULONG hSession, COMPRESSION_CAPABILITIES* pCompressionCapabilities,
                                          ULONG* pdwErrorCode) override;
    STDMETHOD(SetCompressionType)(ULONG hSession, ULONG dwType, ULONG* pdwErrorCode) override;
    STDMETHOD(SetCompressionLongevity)(ULONG hSession, ULONG dwLongevity, ULONG* pdwErrorCode) override;
    STDMETHOD(SetCompressionOption)(ULONG hSession, ULONG dwCompOption, ULONG dwValue, ULONG* pdwErrorCode) override;

    // IHWProperty
    STDMETHOD(GetHWPropString)(ULONG hSession, LPWSTR pszTagString, LPWSTR* ppszString, ULONG* pdwErrorCode) override;
    STDMETHOD(GetHWPropValue)(ULONG hSession, LPWSTR pszTagString, ULONG* pdwValue, ULONG* pdwErrorCode) override;

    // Reads the device's FriendlyName, CreateFileName and DeviceData\ProductFolder from its
    // registry key, sets the product folder and gives the friendly name to the engine.
    HRESULT InitForRestScan(HKEY deviceKey);
    // Sets the driver error code for a failing engine result, with its log line.
    void MapHResultToError(HRESULT hr, ULONG* pdwErrorCode);

    // The values read last (for the log and for tests).
    const std::u16string& GetFriendlyName() const { return m_friendlyName; }
    const std::u16string& GetPortName() const { return m_portName; }
    const std::u16string& GetProductFolder() const { return m_productFolder; }
    // The whole back-side buffer of the page being read (its lines before the page's start
    // included), or null when the page has none (for tests).
    const BYTE* GetBackSideBuffer(size_t* bytes) const {
        if (bytes) *bytes = m_pBackSideBuffer ? m_backSideBytes : 0;
        return m_pBackSideBuffer;
    }

protected:
    // The session check of the session methods: error 1 without a valid session, error 4 when
    // `needLock` and the caller does not hold the session's lock. Null on failure.
    ScannerSessionRef CheckSession(ULONG hSession, bool needLock, ULONG* pdwErrorCode);
    // The section the engine is driven under; the STI handler's engine calls take it too.
    CCriticalSection2& EngineSection() { return m_engineSection; }

private:
    HRESULT GatherDeviceParameters(HKEY deviceKey);
    // The device index for a device name: a subkey of the image class key, or the subkey whose
    // CreateFileName equals the name. Empty when there is none.
    std::u16string ResolveDeviceIndex(const WCHAR* deviceName);
    std::u16string FindMatchingIndex(const WCHAR* deviceName);
    // The object's own part of opening a session: registry parameters, engine and walk-up
    // session; the result and the error code of a failure.
    HRESULT InitEngineForSession(const ScannerSessionRef& session, ULONG* pdwErrorCode);
    // Gives one session open back: the object's own engine part at its own last close, then
    // the session's open count.
    void CloseSessionOpen(const ScannerSessionRef& session);
    HRESULT GetFrontPanelSettings(std::u16string& shortcut);
    HRESULT NotImplemented(ULONG* pdwErrorCode);

    // ---- the scan path (GlyxoRestScannerCaps.cpp, GlyxoRestScannerScan.cpp); under the engine
    // section and the session's state section ----
    void GatherFeederValues(SessionState& state);
    HRESULT SendRestParams(const SessionState& state);
    HRESULT ReadBackSideAhead(SessionState& state, QVDeviceModel::IScanJob* job, ULONG* pdwErrorCode);
    // Whether the page's announced line length can hold its rows: not 0, and for a raw page at
    // least its own width at the mode's bits per pixel (rounded up to bytes). Logs why not.
    bool DeviceLineHoldsItsPixels(const SCANNER_PARAMETERS& params, QVDeviceModel::IScanJob* job, ULONG bytesPerLine);
    // Ends the page's use of the back-side buffer; its memory stays for the next back side.
    void FreeBackSide();
    // Gives the memory of the back-side buffer and of its transfer buffer back (the feeder job's
    // end, the object's end).
    void ReleaseBackSideMemory();
    size_t m_backSideBytes = 0;
    // Memory kept from one back side to the next, so that a job does not pay for fresh pages of
    // memory (and their first touch) at every sheet; grown when a back side needs more.
    struct KeptBuffer {
        std::unique_ptr<BYTE[]> data;
        size_t size = 0;
        // At least `bytes` bytes (their content is left as it is), or null when they cannot be had.
        BYTE* Reserve(size_t bytes);
        void Release();
    };
    KeptBuffer m_backSideMemory;
    KeptBuffer m_backSideTransfer;

    CLog2* m_pLog = nullptr;
    int m_iAdfCapsGathered = 0;
    int m_iFeederScan = 0;
    bool m_bBackSideBuffered = false;
    BYTE* m_pBackSideBuffer = nullptr;  // the page's back side in m_backSideMemory, or null
    bool m_bSinglePageFlow = false;
    volatile bool m_bCancelRequested = false;
    QVRestScan::IRestScan2* m_pEngine = nullptr;
    CBaseStiHandler* m_pStiHandler = nullptr;
    std::u16string m_friendlyName;
    std::u16string m_portName;
    std::u16string m_productFolder;
    ULONG m_dwFrontPanelDuplex = 0;
    ULONG m_dwFrontPanelScanCaps = 0;
    ULONG m_dwFrontPanelUserTimeout = 0;

    // The engine and the object's own opens of each session (by device index).
    CCriticalSection2 m_engineSection;
    std::map<std::u16string, LONG> m_ownOpens;
};
