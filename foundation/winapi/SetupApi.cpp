// The SetupAPI facade: forwarding to the Windows functions.
#include "foundation/winapi/SetupApi.h"

namespace QVWinApi {

// Success is CR_SUCCESS (zero) rather than a BOOL; a null pDeviceID locates the root of the device
// tree, and the DEVINST it writes is what the other CM_ calls take.
CONFIGRET CSetupApi::CM_Locate_DevNodeW(PDEVINST pdnDevInst, DEVINSTID_W pDeviceID, ULONG ulFlags) {
    return ::CM_Locate_DevNodeW(pdnDevInst, pDeviceID, ulFlags);
}

// Both outputs are written only on CR_SUCCESS; *pulProblemNumber is meaningful when the status has
// DN_HAS_PROBLEM set.
CONFIGRET CSetupApi::CM_Get_DevNode_Status(PULONG pulStatus, PULONG pulProblemNumber, DEVINST dnDevInst, ULONG ulFlags) {
    return ::CM_Get_DevNode_Status(pulStatus, pulProblemNumber, dnDevInst, ulFlags);
}

// BufferLen counts WCHARs, not bytes.
CONFIGRET CSetupApi::CM_Get_Device_IDW(DEVINST dnDevInst, PWSTR Buffer, ULONG BufferLen, ULONG ulFlags) {
    return ::CM_Get_Device_IDW(dnDevInst, Buffer, BufferLen, ulFlags);
}

// *pulLength is in and out, in bytes: when Buffer is too small, the call returns CR_BUFFER_SMALL
// and sets *pulLength to the size needed, so a second call with that size succeeds.
CONFIGRET CSetupApi::CM_Get_DevNode_Registry_PropertyW(DEVINST dnDevInst, ULONG ulProperty, PULONG pulRegDataType, PVOID Buffer, PULONG pulLength, ULONG ulFlags) {
    return ::CM_Get_DevNode_Registry_PropertyW(dnDevInst, ulProperty, pulRegDataType, Buffer, pulLength, ulFlags);
}

CONFIGRET CSetupApi::CM_Set_DevNode_Registry_PropertyW(DEVINST dnDevInst, ULONG ulProperty, PCVOID Buffer, ULONG ulLength, ULONG ulFlags) {
    return ::CM_Set_DevNode_Registry_PropertyW(dnDevInst, ulProperty, Buffer, ulLength, ulFlags);
}

CONFIGRET CSetupApi::CM_Disable_DevNode(DEVINST dnDevInst, ULONG ulFlags) {
    return ::CM_Disable_DevNode(dnDevInst, ulFlags);
}

// Failure returns INVALID_HANDLE_VALUE rather than null, so callers must compare against that
// value to detect it.
HDEVINFO CSetupApi::SetupDiGetClassDevsW(const GUID* ClassGuid, PCWSTR Enumerator, HWND hwndParent, DWORD Flags) {
    return ::SetupDiGetClassDevsW(ClassGuid, Enumerator, hwndParent, Flags);
}

HDEVINFO CSetupApi::SetupDiCreateDeviceInfoList(const GUID* ClassGuid, HWND hwndParent) {
    return ::SetupDiCreateDeviceInfoList(ClassGuid, hwndParent);
}

BOOL CSetupApi::SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet) {
    return ::SetupDiDestroyDeviceInfoList(DeviceInfoSet);
}

// Members are read by index from 0 upward until the call returns FALSE with ERROR_NO_MORE_ITEMS;
// DeviceInfoData->cbSize must be set to sizeof(SP_DEVINFO_DATA) first or the call fails.
BOOL CSetupApi::SetupDiEnumDeviceInfo(HDEVINFO DeviceInfoSet, DWORD MemberIndex, PSP_DEVINFO_DATA DeviceInfoData) {
    return ::SetupDiEnumDeviceInfo(DeviceInfoSet, MemberIndex, DeviceInfoData);
}

// Sizing takes two calls: with PropertyBuffer null and size 0, the call fails with
// ERROR_INSUFFICIENT_BUFFER and sets *RequiredSize, say to 42 bytes; a second call with a 42-byte
// buffer then fills it.
BOOL CSetupApi::SetupDiGetDeviceRegistryPropertyW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD Property, PDWORD PropertyRegDataType, PBYTE PropertyBuffer, DWORD PropertyBufferSize, PDWORD RequiredSize) {
    return ::SetupDiGetDeviceRegistryPropertyW(DeviceInfoSet, DeviceInfoData, Property, PropertyRegDataType, PropertyBuffer, PropertyBufferSize, RequiredSize);
}

BOOL CSetupApi::SetupDiOpenDeviceInfoW(HDEVINFO DeviceInfoSet, PCWSTR DeviceInstanceId, HWND hwndParent, DWORD OpenFlags, PSP_DEVINFO_DATA DeviceInfoData) {
    return ::SetupDiOpenDeviceInfoW(DeviceInfoSet, DeviceInstanceId, hwndParent, OpenFlags, DeviceInfoData);
}

BOOL CSetupApi::SetupDiCreateDeviceInfoW(HDEVINFO DeviceInfoSet, PCWSTR DeviceName, const GUID* ClassGuid, PCWSTR DeviceDescription, HWND hwndParent, DWORD CreationFlags, PSP_DEVINFO_DATA DeviceInfoData) {
    return ::SetupDiCreateDeviceInfoW(DeviceInfoSet, DeviceName, ClassGuid, DeviceDescription, hwndParent, CreationFlags, DeviceInfoData);
}

BOOL CSetupApi::SetupDiEnumDeviceInterfaces(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, const GUID* InterfaceClassGuid, DWORD MemberIndex, PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData) {
    return ::SetupDiEnumDeviceInterfaces(DeviceInfoSet, DeviceInfoData, InterfaceClassGuid, MemberIndex, DeviceInterfaceData);
}

// The detail struct's cbSize is sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W), the fixed part only,
// while DeviceInterfaceDetailDataSize is the whole buffer including the variable-length path; the
// buffer is sized by a first call as above.
BOOL CSetupApi::SetupDiGetDeviceInterfaceDetailW(HDEVINFO DeviceInfoSet, PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData, PSP_DEVICE_INTERFACE_DETAIL_DATA_W DeviceInterfaceDetailData, DWORD DeviceInterfaceDetailDataSize, PDWORD RequiredSize, PSP_DEVINFO_DATA DeviceInfoData) {
    return ::SetupDiGetDeviceInterfaceDetailW(DeviceInfoSet, DeviceInterfaceData, DeviceInterfaceDetailData, DeviceInterfaceDetailDataSize, RequiredSize, DeviceInfoData);
}

BOOL CSetupApi::SetupDiGetDeviceInstallParamsW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, PSP_DEVINSTALL_PARAMS_W DeviceInstallParams) {
    return ::SetupDiGetDeviceInstallParamsW(DeviceInfoSet, DeviceInfoData, DeviceInstallParams);
}

// Install params are changed by reading them with SetupDiGetDeviceInstallParamsW, editing the
// flags and writing them back here, so fields that were not touched keep their values.
BOOL CSetupApi::SetupDiSetDeviceInstallParamsW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, PSP_DEVINSTALL_PARAMS_W DeviceInstallParams) {
    return ::SetupDiSetDeviceInstallParamsW(DeviceInfoSet, DeviceInfoData, DeviceInstallParams);
}

// Runs the class installer for InstallFunction; for a code such as DIF_PROPERTYCHANGE it uses the
// params stored just before by SetupDiSetClassInstallParamsW.
BOOL CSetupApi::SetupDiCallClassInstaller(DI_FUNCTION InstallFunction, HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData) {
    return ::SetupDiCallClassInstaller(InstallFunction, DeviceInfoSet, DeviceInfoData);
}

HKEY CSetupApi::SetupDiOpenClassRegKey(const GUID* ClassGuid, REGSAM samDesired) {
    return ::SetupDiOpenClassRegKey(ClassGuid, samDesired);
}

HKEY CSetupApi::SetupDiCreateDevRegKeyW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD Scope, DWORD HwProfile, DWORD KeyType, HINF InfHandle, PCWSTR InfSectionName) {
    return ::SetupDiCreateDevRegKeyW(DeviceInfoSet, DeviceInfoData, Scope, HwProfile, KeyType, InfHandle, InfSectionName);
}

HKEY CSetupApi::SetupDiOpenDevRegKey(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD Scope, DWORD HwProfile, DWORD KeyType, REGSAM samDesired) {
    return ::SetupDiOpenDevRegKey(DeviceInfoSet, DeviceInfoData, Scope, HwProfile, KeyType, samDesired);
}

BOOL CSetupApi::SetupDiBuildDriverInfoList(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD DriverType) {
    return ::SetupDiBuildDriverInfoList(DeviceInfoSet, DeviceInfoData, DriverType);
}

BOOL CSetupApi::SetupDiDestroyDriverInfoList(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD DriverType) {
    return ::SetupDiDestroyDriverInfoList(DeviceInfoSet, DeviceInfoData, DriverType);
}

BOOL CSetupApi::SetupDiRemoveDevice(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData) {
    return ::SetupDiRemoveDevice(DeviceInfoSet, DeviceInfoData);
}

BOOL CSetupApi::SetupDiGetSelectedDriverW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, PSP_DRVINFO_DATA_W DriverInfoData) {
    return ::SetupDiGetSelectedDriverW(DeviceInfoSet, DeviceInfoData, DriverInfoData);
}

BOOL CSetupApi::SetupDiGetDriverInfoDetailW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, PSP_DRVINFO_DATA_W DriverInfoData, PSP_DRVINFO_DETAIL_DATA_W DriverInfoDetailData, DWORD DriverInfoDetailDataSize, PDWORD RequiredSize) {
    return ::SetupDiGetDriverInfoDetailW(DeviceInfoSet, DeviceInfoData, DriverInfoData, DriverInfoDetailData, DriverInfoDetailDataSize, RequiredSize);
}

// Failure returns INVALID_HANDLE_VALUE, and *ErrorLine, when non-null, receives the line at which
// parsing failed.
HINF CSetupApi::SetupOpenInfFileW(PCWSTR FileName, PCWSTR InfClass, DWORD InfStyle, PUINT ErrorLine) {
    return ::SetupOpenInfFileW(FileName, InfClass, InfStyle, ErrorLine);
}

BOOL CSetupApi::SetupFindFirstLineW(HINF InfHandle, PCWSTR Section, PCWSTR Key, PINFCONTEXT Context) {
    return ::SetupFindFirstLineW(InfHandle, Section, Key, Context);
}

// ReturnBufferSize and *RequiredSize count characters, including the terminating null.
BOOL CSetupApi::SetupGetLineTextW(PINFCONTEXT Context, HINF InfHandle, PCWSTR Section, PCWSTR Key, PWSTR ReturnBuffer, DWORD ReturnBufferSize, PDWORD RequiredSize) {
    return ::SetupGetLineTextW(Context, InfHandle, Section, Key, ReturnBuffer, ReturnBufferSize, RequiredSize);
}

void CSetupApi::SetupCloseInfFile(HINF InfHandle) {
    ::SetupCloseInfFile(InfHandle);
}

// Returns WAIT_OBJECT_0 when no installs are pending, WAIT_TIMEOUT if dwTimeout milliseconds pass
// first, or WAIT_FAILED.
DWORD CSetupApi::CMP_WaitNoPendingInstallEvents(DWORD dwTimeout) {
    return ::CMP_WaitNoPendingInstallEvents(dwTimeout);
}

// ClassInstallParams->cbSize is sizeof(SP_CLASSINSTALL_HEADER) and its InstallFunction names the
// DIF code, while ClassInstallParamsSize is the size of the whole enclosing struct, for example
// SP_PROPCHANGE_PARAMS.
BOOL CSetupApi::SetupDiSetClassInstallParamsW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, PSP_CLASSINSTALL_HEADER ClassInstallParams, DWORD ClassInstallParamsSize) {
    return ::SetupDiSetClassInstallParamsW(DeviceInfoSet, DeviceInfoData, ClassInstallParams, ClassInstallParamsSize);
}

namespace {
// Internal linkage keeps this object private to the file; it has static storage and lives for the
// whole program, so the pointer below stays valid.
CSetupApi g_instance;
}  // namespace

// Set by constant initialization, so the pointer already holds the real instance before any
// dynamic initializer in the program runs.
ISetupApi* g_pSetupApi = &g_instance;

}  // namespace QVWinApi
