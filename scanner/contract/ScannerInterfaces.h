// The Glyxo scanner interfaces of the type library DRIVERLib: GUIDs, method order and parameters
// exactly as `imagelink`'s scanner object implements them and its clients call them.
//
// The type library itself (LIBID below, version 1.0) is not produced on this platform: the
// registration keys of the COM server stand in for it. Every method returns an HRESULT; all but
// six IStiHandler methods end with [out] ULONG* pdwErrorCode, the driver error code
// (scanner/contract/DriverErrors.h).
#pragma once

#include <windows.h>

#include "scanner/contract/ScannerRecords.h"

// The type library and the coclass `scanner` (ProgID "GLYXODriver.scanner").
DEFINE_GUID(LIBID_DRIVERLib, 0x4D012A8B, 0xF67F, 0x4FCB, 0x88, 0xC3, 0xF6, 0x01, 0x19, 0xF2, 0x93, 0x78);
// The class id clients pass to CoCreateInstance for the scanner object; a changed value makes the
// request of every existing client fail.
DEFINE_GUID(CLSID_scanner, 0x56B53965, 0x9A6B, 0x49AE, 0xAD, 0x9C, 0x7D, 0x3F, 0x4C, 0xB4, 0x70, 0x74);

// Each IID pairs with the struct of the same name below; the values and the method order are the
// binary contract, so moving, inserting or removing a method shifts every later slot under clients
// compiled against this order.
DEFINE_GUID(IID_IScanner, 0x26955994, 0x8038, 0x444B, 0x82, 0xFD, 0x79, 0x4A, 0x41, 0x36, 0x7D, 0xD7);
DEFINE_GUID(IID_IADF, 0xF0FE1A19, 0x9C93, 0x4418, 0xBB, 0xBD, 0xBF, 0x87, 0x48, 0x2F, 0x5F, 0xE9);
DEFINE_GUID(IID_IADF2, 0xD6F31B83, 0x3EFC, 0x4B12, 0xA7, 0xBE, 0x1D, 0xE7, 0x6C, 0x60, 0x69, 0x81);
DEFINE_GUID(IID_IADF3, 0xAB85970A, 0x0581, 0x43B2, 0xAF, 0x3A, 0x45, 0xE9, 0xDF, 0x56, 0x2B, 0xF0);
DEFINE_GUID(IID_IHWProperty, 0x0A5CFEE1, 0x21F4, 0x4811, 0xA5, 0x2B, 0xC8, 0xE5, 0xA3, 0x98, 0xB1, 0x5B);
DEFINE_GUID(IID_ILampInstantWarmup, 0x3A877B0E, 0xE5C5, 0x42CA, 0xBB, 0x7F, 0xC9, 0x7C, 0xBF, 0x5B, 0x0B, 0x49);
DEFINE_GUID(IID_ICompression, 0xE13D2DFA, 0xD08C, 0x4BF0, 0xA9, 0x64, 0x21, 0xFC, 0x0E, 0xDE, 0x10, 0x17);
DEFINE_GUID(IID_IResCCD, 0x214523F8, 0x82B0, 0x45E1, 0xBB, 0x0B, 0x14, 0x48, 0xD5, 0x6A, 0xD4, 0x45);
DEFINE_GUID(IID_IStiHandler, 0x7BB06C8F, 0x677E, 0x4960, 0xAD, 0xF2, 0x61, 0x88, 0x49, 0x81, 0x7E, 0x70);
DEFINE_GUID(IID_IEventNotify, 0x5A71BAA9, 0x220B, 0x4AAF, 0x9C, 0xBB, 0xD3, 0xB9, 0xCD, 0x5A, 0xF1, 0xD7);
DEFINE_GUID(IID_IEventCallback, 0x32C839B1, 0xF56A, 0x4EE9, 0xBA, 0x13, 0x0A, 0x52, 0x04, 0x3D, 0xA0, 0x7E);

// Interface version 1.2.
struct IScanner : public IUnknown {
    // The handle written to *phSession is the hSession the other methods take; pszDevName and
    // dwDevIOType are the same pair StiInitialize takes.
    STDMETHOD(OpenScannerSession)(LPWSTR pszDevName, ULONG dwDevIOType, ULONG* phSession, ULONG* pdwErrorCode) PURE;
    STDMETHOD(CloseScannerSession)(ULONG hSession, ULONG* pdwErrorCode) PURE;
    STDMETHOD(LockScanner)(ULONG hSession, USHORT wLockType, ULONG dwTimeout, ULONG* pdwErrorCode) PURE;
    STDMETHOD(UnlockScanner)(ULONG hSession, ULONG* pdwErrorCode) PURE;
    STDMETHOD(GetLampStatus)(ULONG hSession, BYTE* pbLampOn, ULONG* pdwErrorCode) PURE;
    STDMETHOD(LampOn)(ULONG hSession, ULONG* pdwErrorCode) PURE;
    STDMETHOD(LampOff)(ULONG hSession, ULONG* pdwErrorCode) PURE;
    // The driver fills the caller's record, whose layout is in ScannerRecords.h.
    STDMETHOD(GetScannerCapabilities)(ULONG hSession, SCANNER_CAPABILITIES* pScannerCapabilities,
                                      ULONG* pdwErrorCode) PURE;
    STDMETHOD(GetBufferInfo)(ULONG hSession, SCANNER_PARAMETERS* pScanParam, BUFFER_INFO* pBufferInfo,
                             ULONG* pdwErrorCode) PURE;
    STDMETHOD(InitializeScanner)(ULONG hSession, ULONG* pdwErrorCode) PURE;
    STDMETHOD(ResetScanner)(ULONG hSession, ULONG* pdwErrorCode) PURE;
    // Takes the same SCANNER_PARAMETERS record that GetBufferInfo takes.
    STDMETHOD(SetScannerParameters)(ULONG hSession, SCANNER_PARAMETERS* pScanParam, ULONG* pdwErrorCode) PURE;
    STDMETHOD(SetGammaTable)(ULONG hSession, ULONG uSz, BYTE* pbyRed, BYTE* pbyGreen, BYTE* pbyBlue,
                             ULONG* pdwErrorCode) PURE;
    STDMETHOD(StartScan)(ULONG hSession, ULONG* pdwErrorCode) PURE;
    STDMETHOD(StopScan)(ULONG hSession, ULONG* pdwErrorCode) PURE;
    STDMETHOD(ReadScan)(ULONG hSession, BYTE* pbyBuffer, ULONG dwBytes, ULONG* pdwErrorCode) PURE;
    // Like ReadScan with one more out value, the count written to *pdwBytesRead.
    STDMETHOD(ReadScanEx)(ULONG hSession, BYTE* pbyBuffer, ULONG dwBytes, ULONG* pdwBytesRead,
                          ULONG* pdwErrorCode) PURE;
};

// The first feeder interface; IADF2, IADF3 and OptionalInterfaces.h's IADF4 each extend the
// previous one, so their vtables start with these three methods.
struct IADF : public IUnknown {
    STDMETHOD(GetADFCapabilities)(ULONG hSession, ADF_CAPABILITIES* pADFCapabilities, ULONG* pdwErrorCode) PURE;
    // This feed answers no length; IADF2's ADF2PaperFeed adds one through pdwLength.
    STDMETHOD(ADFPaperFeed)(ULONG hSession, ULONG* pdwErrorCode) PURE;
    STDMETHOD(ADFIsReady)(ULONG hSession, BYTE* pbIsReady, ULONG* pdwErrorCode) PURE;
};

struct IADF2 : public IADF {
    STDMETHOD(GetADF2Capabilities)(ULONG hSession, ADF2_CAPABILITIES* pADF2Capabilities, ULONG* pdwErrorCode) PURE;
    STDMETHOD(SetADFOptions)(ULONG hSession, ULONG dwADFOptionsSelected, ULONG* pdwErrorCode) PURE;
    STDMETHOD(ADFEjectMedia)(ULONG hSession, ULONG* pdwErrorCode) PURE;
    STDMETHOD(ADF2PaperFeed)(ULONG hSession, ULONG* pdwLength, ULONG* pdwErrorCode) PURE;
};

struct IADF3 : public IADF2 {
    STDMETHOD(GetADF3Capabilities)(ULONG hSession, ADF3_CAPABILITIES* pADF3Capabilities, ULONG* pdwErrorCode) PURE;
    STDMETHOD(GetHWDuplexToggleState)(ULONG hSession, BYTE* pbyState, ULONG* pdwErrorCode) PURE;
    STDMETHOD(SetHWDuplexToggleState)(ULONG hSession, BYTE byState, ULONG* pdwErrorCode) PURE;
    STDMETHOD(ADFStartJob)(ULONG hSession, ULONG* pdwErrorCode) PURE;
    STDMETHOD(ADFEndJob)(ULONG hSession, ULONG* pdwErrorCode) PURE;
};

struct IHWProperty : public IUnknown {
    // *ppszString comes from CoTaskMemAlloc; the caller frees it.
    STDMETHOD(GetHWPropString)(ULONG hSession, LPWSTR pszTagString, LPWSTR* ppszString, ULONG* pdwErrorCode) PURE;
    // The numeric counterpart of GetHWPropString, keyed by the same tag string, with no memory for
    // the caller to free.
    STDMETHOD(GetHWPropValue)(ULONG hSession, LPWSTR pszTagString, ULONG* pdwValue, ULONG* pdwErrorCode) PURE;
};

struct ILampInstantWarmup : public IUnknown {
    STDMETHOD(GetLampInstantWarmupState)(ULONG hSession, BYTE* pbyState, ULONG* pdwErrorCode) PURE;
    STDMETHOD(SetLampInstantWarmupState)(ULONG hSession, BYTE byState, ULONG* pdwErrorCode) PURE;
};

struct ICompression : public IUnknown {
    STDMETHOD(GetCompressionCapabilities)(ULONG hSession, COMPRESSION_CAPABILITIES* pCompressionCapabilities,
                                          ULONG* pdwErrorCode) PURE;
    STDMETHOD(SetCompressionType)(ULONG hSession, ULONG dwType, ULONG* pdwErrorCode) PURE;
    STDMETHOD(SetCompressionLongevity)(ULONG hSession, ULONG dwLongevity, ULONG* pdwErrorCode) PURE;
    // Takes an option and its value, where the other setters take one value each.
    STDMETHOD(SetCompressionOption)(ULONG hSession, ULONG dwCompOption, ULONG dwValue, ULONG* pdwErrorCode) PURE;
};

struct IResCCD : public IUnknown {
    // wScanMethod selects the capabilities answered; a non-zero
    // RESOLUTION_CAPABILITIES.bUseLegacyValues in OptionalInterfaces.h makes clients read this
    // interface instead of IResolution.
    STDMETHOD(GetResCCDCapabilities)(ULONG hSession, USHORT wScanMethod, RESCCD_CAPABILITIES* pResCCDcaps,
                                     ULONG* pdwErrorCode) PURE;
};

// Only StiInitialize carries the driver error code.
struct IStiHandler : public IUnknown {
    // Takes the same device name and I/O type as OpenScannerSession, plus capability flags and a
    // parameters key handle.
    STDMETHOD(StiInitialize)(LPWSTR pszDevName, ULONG dwDevIOType, ULONG dwStiCapabilities, HANDLE hParametersKey,
                             ULONG* pdwErrorCode) PURE;
    STDMETHOD(GetNumStiEvents)(ULONG* pdwNumEvents) PURE;
    // dwEventIndex selects one of the events that GetNumStiEvents counts; the driver fills
    // *pEventInfo.
    STDMETHOD(GetStiEventInfo)(ULONG dwEventIndex, STI_EVENT_INFO* pEventInfo) PURE;
    // None of the STI event methods take a session handle; they act on the scanner object itself.
    STDMETHOD(SetStiEventHandle)(HANDLE hEvent) PURE;
    STDMETHOD(GetStiEventGuid)(GUID* pEventGUID) PURE;
    STDMETHOD(EnableStiEventMonitoring)() PURE;
    STDMETHOD(DisableStiEventMonitoring)(LONG IsDeviceDisconnected) PURE;
};

// Declared for clients; the scanner object does not implement it.
struct IEventCallback : public IUnknown {
    // Implemented on the client's side and passed to SubscribeDriverEvents; each call carries the
    // session, the event and one LONG of event data.
    STDMETHOD(EventCallback)(ULONG hSession, GLYXO_EVENT event, LONG lEventData, ULONG* pdwErrorCode) PURE;
};

struct IEventNotify : public IUnknown {
    STDMETHOD(GetEventCapabilities)(ULONG dwSession, EVENT_CAPABILITIES* pEventCaps, ULONG* pdwErrorCode) PURE;
    STDMETHOD(SendAppEvent)(ULONG dwSession, GLYXO_EVENT event, ULONG* pdwErrorCode) PURE;
    // pIEvent receives the events named by the GLYXO_EVENT value; UnsubscribeDriverEvents takes
    // the same kind of value to stop them.
    STDMETHOD(SubscribeDriverEvents)(ULONG dwSession, IEventCallback* pIEvent, GLYXO_EVENT events,
                                     ULONG* pdwErrorCode) PURE;
    STDMETHOD(UnsubscribeDriverEvents)(ULONG dwSession, GLYXO_EVENT events, ULONG* pdwErrorCode) PURE;
};
