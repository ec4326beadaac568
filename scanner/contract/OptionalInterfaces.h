// The scanner interfaces that clients ask for and `imagelink` does not implement: the private
// class factory, the feeder's fourth interface, network reservation, resolution capabilities and
// the interfaces a client only holds or calls once, with the parts of their records a client reads.
//
// Other scanner drivers of the family answer them; `imagelink` answers E_NOINTERFACE, so a client
// switches the features off. Method order and parameters as the clients call them; a slot nobody
// calls is declared only to keep the later slots in place. Plain declarations, no behaviour.
#pragma once

#include <windows.h>

#include "scanner/contract/ScannerInterfaces.h"

#include <cstddef>

DEFINE_GUID(IID_IScannerClassFactory, 0xA147D0E8, 0x0CCA, 0x4CE1, 0x8B, 0x88, 0xB9, 0x91, 0xB9, 0xA9, 0xED, 0x53);
DEFINE_GUID(IID_IADF4, 0xC81F89FA, 0x6C88, 0x49A8, 0xB7, 0x01, 0xE6, 0xB3, 0xB2, 0xBF, 0x86, 0x4F);
DEFINE_GUID(IID_INetworkScanReserve, 0xDB27523C, 0x5AD3, 0x4A7C, 0x9B, 0x46, 0x3A, 0x48, 0x8E, 0x79, 0x6F, 0xC0);
DEFINE_GUID(IID_IResolution, 0xEADCA2A6, 0x336C, 0x48D1, 0xB0, 0x12, 0xDF, 0xC1, 0xB5, 0x24, 0x57, 0xAF);
// Held only.
DEFINE_GUID(IID_IOptionalF2F5586B, 0xF2F5586B, 0x2D9A, 0x4BD1, 0x92, 0x68, 0x42, 0x03, 0x76, 0x9C, 0x8F, 0xE4);
DEFINE_GUID(IID_IOptionalB70D71A5, 0xB70D71A5, 0xC304, 0x4C38, 0xA7, 0xB8, 0x1C, 0x81, 0x67, 0x98, 0x13, 0xAC);
DEFINE_GUID(IID_IOptionalE383AAD9, 0xE383AAD9, 0xAEBB, 0x452D, 0x9E, 0x70, 0x62, 0xB7, 0x47, 0xBD, 0x7D, 0x9D);
DEFINE_GUID(IID_IOptional9CB47BBF, 0x9CB47BBF, 0x467E, 0x4E2C, 0x99, 0xCB, 0x7C, 0xBB, 0xF3, 0x80, 0x70, 0x6D);
// One capability call when a session opens.
DEFINE_GUID(IID_IOptional73C93BB4, 0x73C93BB4, 0x2F62, 0x4DB2, 0xAF, 0xA3, 0xC5, 0xA7, 0x45, 0x84, 0xBE, 0xB4);
DEFINE_GUID(IID_IOptional46D00E3B, 0x46D00E3B, 0xDE6D, 0x40D5, 0xB3, 0x81, 0xFE, 0xC9, 0x24, 0x96, 0x61, 0xC8);
DEFINE_GUID(IID_IOptional00A3981B, 0x00A3981B, 0xB71D, 0x4304, 0x9A, 0x10, 0x15, 0xF8, 0xFC, 0x39, 0x54, 0xB8);
DEFINE_GUID(IID_IOptional4D623AE3, 0x4D623AE3, 0x4781, 0x4EC0, 0xB8, 0x5B, 0x0F, 0xD8, 0x22, 0x3E, 0xA8, 0x7E);
DEFINE_GUID(IID_IOptional3198F15C, 0x3198F15C, 0x234B, 0x43E0, 0x86, 0xC2, 0x94, 0xF0, 0xBF, 0xF4, 0x96, 0xBC);

#pragma pack(push, 4)

// IADF4's capabilities (108 bytes); only these fields are read.
typedef struct ADF4_CAPABILITIES {
    BYTE byHasADF;
    BYTE byReserved1[19];
    USHORT wLampWarmupTime;  // seconds
    BYTE byReserved2[86];
} ADF4_CAPABILITIES;

// IADF4's extended capabilities (160 bytes). Lengths in 1/300 inch.
typedef struct ADF4_EXTENDED_CAPABILITIES {
    BYTE byReserved1[8];
    BYTE byDuplex;  // bit 0: the feeder scans duplex
    BYTE byReserved2[5];
    USHORT wHasADFLamp;  // not 0: the feeder has its own lamp
    BYTE byReserved3[8];
    ULONG dwMaximumWidth;
    ULONG dwMinimumWidth;
    ULONG dwMaximumHeight;
    ULONG dwMinimumHeight;
    ULONG dwDuplexMaximumWidth;
    ULONG dwDuplexMinimumWidth;
    ULONG dwDuplexMaximumHeight;
    ULONG dwDuplexMinimumHeight;
    BYTE byReserved4[60];
    USHORT wFeederKind;   // paper registration: 1, 3 left, 2 right, else centred
    USHORT wLeftOffset;   // added to the left edge for feeder kind 3
    ULONG dwLongPageMaximumHeight;
    ULONG dwDuplexLongPageMaximumHeight;
    BYTE byReserved5[32];
} ADF4_EXTENDED_CAPABILITIES;

constexpr size_t kResolutionEntries = 30;

typedef struct RESOLUTION_DISCRETE_ENTRY {
    USHORT wXMinRes;
    USHORT wXMaxRes;
    USHORT wYMinRes;
    USHORT wYMaxRes;
    USHORT wMultiplier;
    BYTE byReserved[26];
} RESOLUTION_DISCRETE_ENTRY;

typedef struct RESOLUTION_CONTINUOUS_ENTRY {
    USHORT wXMinRes;
    USHORT wXMaxRes;
    USHORT wYMinRes;
    USHORT wYMaxRes;
    BYTE byReserved[28];
} RESOLUTION_CONTINUOUS_ENTRY;

// IResolution's capabilities of one source (2216 bytes).
typedef struct RESOLUTION_CAPABILITIES {
    ULONG bUseLegacyValues;  // not 0: the client uses IResCCD instead
    USHORT wDiscreteResCount;
    USHORT wContinuousResCount;
    BYTE byReserved1[8];
    RESOLUTION_DISCRETE_ENTRY discreteResList[kResolutionEntries];
    RESOLUTION_CONTINUOUS_ENTRY continuousResList[kResolutionEntries];
    BYTE byReserved2[40];
} RESOLUTION_CAPABILITIES;

#pragma pack(pop)

// INetworkScanReserve's user-ready-to-scan states.
constexpr ULONG T_URS_DEFAULT = 1;
constexpr ULONG T_URS_START = 3;

// The private class factory: makes the scanner object for a model string.
struct IScannerClassFactory : public IUnknown {
    STDMETHOD(CreateScanner)(LPCWSTR pszModelString, IScanner** ppScanner) PURE;
};

struct IADF4 : public IADF3 {
    STDMETHOD(GetADF4Capabilities)(ULONG hSession, ADF4_CAPABILITIES* pCaps, ULONG* pdwErrorCode) PURE;
    // pReserved is null.
    STDMETHOD(GetADF4ExtendedCapabilities)(ULONG hSession, void* pReserved, ADF4_EXTENDED_CAPABILITIES* pCaps,
                                           ULONG* pdwErrorCode) PURE;
    STDMETHOD(ADF4Reserved1)() PURE;
    STDMETHOD(ADF4Reserved2)() PURE;
    STDMETHOD(ADF4Reserved3)() PURE;
    STDMETHOD(GetADFLampStatus)(ULONG hSession, BYTE* pbLampOn, ULONG* pdwErrorCode) PURE;
    STDMETHOD(ADFLampOn)(ULONG hSession, ULONG* pdwErrorCode) PURE;
};

struct INetworkScanReserve : public IUnknown {
    STDMETHOD(JobReserveHW)(ULONG hSession, ULONG dwReserved, ULONG* pdwErrorCode) PURE;
    STDMETHOD(JobReleaseHW)(ULONG hSession, ULONG* pdwErrorCode) PURE;
    STDMETHOD(GetUserReadyToScanState)(ULONG hSession, ULONG* pdwState, ULONG* pdwErrorCode) PURE;
    STDMETHOD(SetUserReadyToScanState)(ULONG hSession, ULONG dwState, ULONG* pdwErrorCode) PURE;
};

struct IResolution : public IUnknown {
    // wSource 0 platen, 1 feeder.
    STDMETHOD(GetResolutionCapabilities)(ULONG hSession, USHORT wSource, RESOLUTION_CAPABILITIES* pCaps,
                                         ULONG* pdwErrorCode) PURE;
};

// The interfaces whose first method reads a record of RecordBytes bytes once.
template <size_t RecordBytes>
struct IOptionalCapsT : public IUnknown {
    static constexpr size_t kRecordBytes = RecordBytes;
    STDMETHOD(GetCapabilities)(ULONG hSession, BYTE* pRecord, ULONG* pdwErrorCode) PURE;
};
typedef IOptionalCapsT<40> IOptional73C93BB4;
typedef IOptionalCapsT<52> IOptional46D00E3B;
typedef IOptionalCapsT<8> IOptional4D623AE3;
typedef IOptionalCapsT<64> IOptional3198F15C;

// Its eighth method reads a 248-byte record once.
struct IOptional00A3981B : public IUnknown {
    STDMETHOD(Reserved1)() PURE;
    STDMETHOD(Reserved2)() PURE;
    STDMETHOD(Reserved3)() PURE;
    STDMETHOD(Reserved4)() PURE;
    STDMETHOD(Reserved5)() PURE;
    STDMETHOD(Reserved6)() PURE;
    STDMETHOD(Reserved7)() PURE;
    static constexpr size_t kRecordBytes = 248;
    STDMETHOD(GetCapabilities)(ULONG hSession, BYTE* pRecord, ULONG* pdwErrorCode) PURE;
};

// ---- the byte layouts, checked ----
#define QV_FIELD_AT(record, field, offset) static_assert(offsetof(record, field) == (offset), #record "." #field)

static_assert(sizeof(ADF4_CAPABILITIES) == 108);
QV_FIELD_AT(ADF4_CAPABILITIES, byHasADF, 0);
QV_FIELD_AT(ADF4_CAPABILITIES, wLampWarmupTime, 20);

static_assert(sizeof(ADF4_EXTENDED_CAPABILITIES) == 160);
QV_FIELD_AT(ADF4_EXTENDED_CAPABILITIES, byDuplex, 8);
QV_FIELD_AT(ADF4_EXTENDED_CAPABILITIES, wHasADFLamp, 14);
QV_FIELD_AT(ADF4_EXTENDED_CAPABILITIES, dwMaximumWidth, 24);
QV_FIELD_AT(ADF4_EXTENDED_CAPABILITIES, dwMinimumWidth, 28);
QV_FIELD_AT(ADF4_EXTENDED_CAPABILITIES, dwMaximumHeight, 32);
QV_FIELD_AT(ADF4_EXTENDED_CAPABILITIES, dwMinimumHeight, 36);
QV_FIELD_AT(ADF4_EXTENDED_CAPABILITIES, dwDuplexMaximumWidth, 40);
QV_FIELD_AT(ADF4_EXTENDED_CAPABILITIES, dwDuplexMinimumWidth, 44);
QV_FIELD_AT(ADF4_EXTENDED_CAPABILITIES, dwDuplexMaximumHeight, 48);
QV_FIELD_AT(ADF4_EXTENDED_CAPABILITIES, dwDuplexMinimumHeight, 52);
QV_FIELD_AT(ADF4_EXTENDED_CAPABILITIES, wFeederKind, 116);
QV_FIELD_AT(ADF4_EXTENDED_CAPABILITIES, wLeftOffset, 118);
QV_FIELD_AT(ADF4_EXTENDED_CAPABILITIES, dwLongPageMaximumHeight, 120);
QV_FIELD_AT(ADF4_EXTENDED_CAPABILITIES, dwDuplexLongPageMaximumHeight, 124);

static_assert(sizeof(RESOLUTION_DISCRETE_ENTRY) == 36 && sizeof(RESOLUTION_CONTINUOUS_ENTRY) == 36);
QV_FIELD_AT(RESOLUTION_DISCRETE_ENTRY, wXMinRes, 0);
QV_FIELD_AT(RESOLUTION_DISCRETE_ENTRY, wXMaxRes, 2);
QV_FIELD_AT(RESOLUTION_DISCRETE_ENTRY, wYMinRes, 4);
QV_FIELD_AT(RESOLUTION_DISCRETE_ENTRY, wYMaxRes, 6);
QV_FIELD_AT(RESOLUTION_DISCRETE_ENTRY, wMultiplier, 8);
QV_FIELD_AT(RESOLUTION_CONTINUOUS_ENTRY, wXMinRes, 0);
QV_FIELD_AT(RESOLUTION_CONTINUOUS_ENTRY, wXMaxRes, 2);
QV_FIELD_AT(RESOLUTION_CONTINUOUS_ENTRY, wYMinRes, 4);
QV_FIELD_AT(RESOLUTION_CONTINUOUS_ENTRY, wYMaxRes, 6);
static_assert(sizeof(RESOLUTION_CAPABILITIES) == 2216);
QV_FIELD_AT(RESOLUTION_CAPABILITIES, bUseLegacyValues, 0);
QV_FIELD_AT(RESOLUTION_CAPABILITIES, wDiscreteResCount, 4);
QV_FIELD_AT(RESOLUTION_CAPABILITIES, wContinuousResCount, 6);
QV_FIELD_AT(RESOLUTION_CAPABILITIES, discreteResList, 16);
QV_FIELD_AT(RESOLUTION_CAPABILITIES, continuousResList, 1096);

#undef QV_FIELD_AT
