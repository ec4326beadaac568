// SetupAPI: device information sets, device interfaces, driver lists, class installers and INF
// files. Stood in over the device tree of the registry (platform/devseed.h): device-information
// sets (SetupDiGetClassDevsW with a class or DIGCF_ALLCLASSES, an enumerator or, for interfaces, a
// device instance ID, DIGCF_PRESENT, DIGCF_DEVICEINTERFACE; SetupDiCreateDeviceInfoList,
// SetupDiOpenDeviceInfoW, SetupDiEnumDeviceInfo, SetupDiDestroyDeviceInfoList), device properties,
// device interfaces and their paths, install parameters, and the class installer's DIF_REMOVE.
// Driver lists, INF files, device creation and device or class registry keys fail with
// ERROR_CALL_NOT_IMPLEMENTED (INVALID_HANDLE_VALUE for the keys and INF handles they would open).
#pragma once

#include "win/types.h"
#include "win/cfgmgr32.h"
#include "win/registry.h"
#include "win/user.h"

// An opaque handle to a device information set. SetupDiGetClassDevsW and
// SetupDiCreateDeviceInfoList give one out, every SetupDi call that takes a DeviceInfoSet reads
// it, and SetupDiDestroyDeviceInfoList ends it.
typedef PVOID HDEVINFO;
typedef PVOID HINF;
typedef UINT* PUINT;
typedef UINT DI_FUNCTION;
#define LINE_LEN 256
// These two codes have the high bits set, as SetupAPI's own errors do, so they never collide with
// the plain Win32 codes defined nearby.
#define ERROR_NO_SUCH_DEVINST 0xE000020Bu
#define ERROR_INVALID_CLASS 0xE0000209u
#ifndef ERROR_INVALID_USER_BUFFER
#define ERROR_INVALID_USER_BUFFER 1784u
#endif

// This describes one member of a set. DevInst is the device node that the cfgmgr32 calls take, and
// SetupDiEnumDeviceInfo and SetupDiOpenDeviceInfoW fill it in.
typedef struct _SP_DEVINFO_DATA {
    DWORD cbSize;
    GUID ClassGuid;
    DWORD DevInst;
    ULONG_PTR Reserved;
} SP_DEVINFO_DATA, *PSP_DEVINFO_DATA;

// This describes one device interface found by SetupDiEnumDeviceInterfaces. Pass it back to
// SetupDiGetDeviceInterfaceDetailW to get the interface's path.
typedef struct _SP_DEVICE_INTERFACE_DATA {
    DWORD cbSize;
    GUID InterfaceClassGuid;
    DWORD Flags;
    ULONG_PTR Reserved;
} SP_DEVICE_INTERFACE_DATA, *PSP_DEVICE_INTERFACE_DATA;

// The structure has a variable length: DevicePath is declared with one character but runs on past
// the end of the struct. Callers allocate the RequiredSize that a first call reports and set
// cbSize to sizeof this struct, not to the size of the buffer.
typedef struct _SP_DEVICE_INTERFACE_DETAIL_DATA_W {
    DWORD cbSize;
    WCHAR DevicePath[1];
} SP_DEVICE_INTERFACE_DETAIL_DATA_W, *PSP_DEVICE_INTERFACE_DETAIL_DATA_W;

// These are read and written as a pair by SetupDiGetDeviceInstallParamsW and
// SetupDiSetDeviceInstallParamsW. Flags may carry DI_NEEDREBOOT or DI_NEEDRESTART back to the
// caller.
typedef struct _SP_DEVINSTALL_PARAMS_W {
    DWORD cbSize;
    DWORD Flags;
    DWORD FlagsEx;
    HWND hwndParent;
    PVOID InstallMsgHandler;
    PVOID InstallMsgHandlerContext;
    PVOID FileQueue;
    ULONG_PTR ClassInstallReserved;
    DWORD Reserved;
    WCHAR DriverPath[MAX_PATH];
} SP_DEVINSTALL_PARAMS_W, *PSP_DEVINSTALL_PARAMS_W;

// This header opens every set of class-installer parameters. InstallFunction names the DIF code
// that the parameters belong to.
typedef struct _SP_CLASSINSTALL_HEADER {
    DWORD cbSize;
    DI_FUNCTION InstallFunction;
} SP_CLASSINSTALL_HEADER, *PSP_CLASSINSTALL_HEADER;

// Because the header comes first, a pointer to this struct can be passed as the
// PSP_CLASSINSTALL_HEADER of SetupDiSetClassInstallParamsW before calling DIF_REMOVE. Scope is
// DI_REMOVEDEVICE_GLOBAL or a configuration-specific scope.
typedef struct _SP_REMOVEDEVICE_PARAMS {
    SP_CLASSINSTALL_HEADER ClassInstallHeader;
    DWORD Scope;
    DWORD HwProfile;
} SP_REMOVEDEVICE_PARAMS, *PSP_REMOVEDEVICE_PARAMS;

// Driver lists fail with ERROR_CALL_NOT_IMPLEMENTED, so no call here fills this layout or the
// detail layout below. They exist to complete the signatures.
typedef struct _SP_DRVINFO_DATA_W {
    DWORD cbSize;
    DWORD DriverType;
    ULONG_PTR Reserved;
    WCHAR Description[LINE_LEN];
    WCHAR MfgName[LINE_LEN];
    WCHAR ProviderName[LINE_LEN];
    FILETIME DriverDate;
    ULONGLONG DriverVersion;
} SP_DRVINFO_DATA_W, *PSP_DRVINFO_DATA_W;

typedef struct _SP_DRVINFO_DETAIL_DATA_W {
    DWORD cbSize;
    FILETIME InfDate;
    DWORD CompatIDsOffset;
    DWORD CompatIDsLength;
    ULONG_PTR Reserved;
    WCHAR SectionName[LINE_LEN];
    WCHAR InfFileName[MAX_PATH];
    WCHAR DrvDescription[LINE_LEN];
    WCHAR HardwareID[1];
} SP_DRVINFO_DETAIL_DATA_W, *PSP_DRVINFO_DETAIL_DATA_W;

typedef struct _INFCONTEXT {
    PVOID Inf;
    PVOID CurrentInf;
    UINT Section;
    UINT Line;
} INFCONTEXT, *PINFCONTEXT;

// These are bit flags and may be combined. With DIGCF_DEVICEINTERFACE, ClassGuid names an
// interface class and Enumerator may be a device instance ID.
#define DIGCF_DEFAULT 0x00000001u
#define DIGCF_PRESENT 0x00000002u
#define DIGCF_ALLCLASSES 0x00000004u
#define DIGCF_PROFILE 0x00000008u
#define DIGCF_DEVICEINTERFACE 0x00000010u
#define DIOD_INHERIT_CLASSDRVS 0x00000002u
#define DIOD_CANCEL_REMOVE 0x00000004u
#define DICD_GENERATE_ID 0x00000001u
#define DICS_FLAG_GLOBAL 0x00000001u
#define DICS_FLAG_CONFIGSPECIFIC 0x00000002u
#define DIREG_DEV 0x00000001u
#define DIREG_DRV 0x00000002u
// These are DI_FUNCTION values for SetupDiCallClassInstaller. Of them, only DIF_REMOVE is carried
// out.
#define DIF_REGISTERDEVICE 0x00000019u
#define DIF_REMOVE 0x00000005u
#define DIF_SELECTBESTCOMPATDRV 0x00000017u
#define DIF_INSTALLDEVICE 0x00000002u
#define SPDIT_NODRIVER 0x00000000u
#define SPDIT_CLASSDRIVER 0x00000001u
#define SPDIT_COMPATDRIVER 0x00000002u
#define DI_REMOVEDEVICE_GLOBAL 0x00000001u
#define DI_NEEDREBOOT 0x00000100u
#define DI_NEEDRESTART 0x00000080u
#define DI_FLAGSEX_ALLOWEXCLUDEDDRVS 0x00000800u
#define INF_STYLE_WIN4 0x00000002u
// These are property indexes for SetupDiGetDeviceRegistryPropertyW, not bits, so they cannot be
// combined.
#define SPDRP_DEVICEDESC 0x00000000u
#define SPDRP_HARDWAREID 0x00000001u
#define SPDRP_COMPATIBLEIDS 0x00000002u
#define SPDRP_SERVICE 0x00000004u
#define SPDRP_CLASS 0x00000007u
#define SPDRP_CLASSGUID 0x00000008u
#define SPDRP_DRIVER 0x00000009u
#define SPDRP_CONFIGFLAGS 0x0000000Au
#define SPDRP_MFG 0x0000000Bu
#define SPDRP_FRIENDLYNAME 0x0000000Cu
#define SPDRP_LOCATION_INFORMATION 0x0000000Du
#define SPDRP_ENUMERATOR_NAME 0x00000016u

// Call SetupDiEnumDeviceInfo on the returned set with MemberIndex 0, 1, 2 and so on, until the
// call fails.
HDEVINFO SetupDiGetClassDevsW(const GUID* ClassGuid, PCWSTR Enumerator, HWND hwndParent, DWORD Flags);
HDEVINFO SetupDiCreateDeviceInfoList(const GUID* ClassGuid, HWND hwndParent);
BOOL SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet);
BOOL SetupDiEnumDeviceInfo(HDEVINFO DeviceInfoSet, DWORD MemberIndex, PSP_DEVINFO_DATA DeviceInfoData);
// To learn the size, call first with a null or short buffer, which gives RequiredSize, then call
// again with that many bytes.
BOOL SetupDiGetDeviceRegistryPropertyW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD Property,
                                       PDWORD PropertyRegDataType, PBYTE PropertyBuffer, DWORD PropertyBufferSize,
                                       PDWORD RequiredSize);
BOOL SetupDiOpenDeviceInfoW(HDEVINFO DeviceInfoSet, PCWSTR DeviceInstanceId, HWND hwndParent, DWORD OpenFlags,
                            PSP_DEVINFO_DATA DeviceInfoData);
BOOL SetupDiCreateDeviceInfoW(HDEVINFO DeviceInfoSet, PCWSTR DeviceName, const GUID* ClassGuid,
                              PCWSTR DeviceDescription, HWND hwndParent, DWORD CreationFlags,
                              PSP_DEVINFO_DATA DeviceInfoData);
BOOL SetupDiEnumDeviceInterfaces(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                 const GUID* InterfaceClassGuid, DWORD MemberIndex,
                                 PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData);
// This follows the same two-call pattern: a null detail with size 0 first, to get RequiredSize.
// DeviceInfoData, when it is not null, also receives the device that owns the interface.
BOOL SetupDiGetDeviceInterfaceDetailW(HDEVINFO DeviceInfoSet, PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData,
                                      PSP_DEVICE_INTERFACE_DETAIL_DATA_W DeviceInterfaceDetailData,
                                      DWORD DeviceInterfaceDetailDataSize, PDWORD RequiredSize,
                                      PSP_DEVINFO_DATA DeviceInfoData);
BOOL SetupDiGetDeviceInstallParamsW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                    PSP_DEVINSTALL_PARAMS_W DeviceInstallParams);
BOOL SetupDiSetDeviceInstallParamsW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                    PSP_DEVINSTALL_PARAMS_W DeviceInstallParams);
// Only DIF_REMOVE is carried out here. It acts on the parameters set beforehand with
// SetupDiSetClassInstallParamsW.
BOOL SetupDiCallClassInstaller(DI_FUNCTION InstallFunction, HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData);
// The class key HKLM\System\CurrentControlSet\Control\Class\{class} (the Class key itself for a null
// GUID), opened with `samDesired`; a missing one gives INVALID_HANDLE_VALUE and ERROR_INVALID_CLASS.
HKEY SetupDiOpenClassRegKey(const GUID* ClassGuid, REGSAM samDesired);
// Device registry keys fail, giving INVALID_HANDLE_VALUE with ERROR_CALL_NOT_IMPLEMENTED, so
// callers must check for that value and not for null.
HKEY SetupDiCreateDevRegKeyW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD Scope, DWORD HwProfile,
                             DWORD KeyType, HINF InfHandle, PCWSTR InfSectionName);
HKEY SetupDiOpenDevRegKey(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD Scope, DWORD HwProfile,
                          DWORD KeyType, REGSAM samDesired);
// This call and the driver calls that follow fail with ERROR_CALL_NOT_IMPLEMENTED.
BOOL SetupDiBuildDriverInfoList(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD DriverType);
BOOL SetupDiDestroyDriverInfoList(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD DriverType);
BOOL SetupDiRemoveDevice(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData);
BOOL SetupDiGetSelectedDriverW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                               PSP_DRVINFO_DATA_W DriverInfoData);
BOOL SetupDiGetDriverInfoDetailW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                 PSP_DRVINFO_DATA_W DriverInfoData, PSP_DRVINFO_DETAIL_DATA_W DriverInfoDetailData,
                                 DWORD DriverInfoDetailDataSize, PDWORD RequiredSize);
// INF files are not read here. This gives INVALID_HANDLE_VALUE, and the other Setup INF calls fail
// in the same way.
HINF SetupOpenInfFileW(PCWSTR FileName, PCWSTR InfClass, DWORD InfStyle, PUINT ErrorLine);
BOOL SetupFindFirstLineW(HINF InfHandle, PCWSTR Section, PCWSTR Key, PINFCONTEXT Context);
BOOL SetupGetLineTextW(PINFCONTEXT Context, HINF InfHandle, PCWSTR Section, PCWSTR Key, PWSTR ReturnBuffer,
                       DWORD ReturnBufferSize, PDWORD RequiredSize);
void SetupCloseInfFile(HINF InfHandle);
BOOL SetupDiSetClassInstallParamsW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                   PSP_CLASSINSTALL_HEADER ClassInstallParams, DWORD ClassInstallParamsSize);
