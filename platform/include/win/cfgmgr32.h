// The configuration manager (device nodes: CM_*), stood in over the device tree of the registry
// (platform/devseed.h): locating nodes (present, or also phantom), their instance IDs, status and
// problem, and their properties (CM_Set_DevNode_Registry_PropertyW writes them into the node's Enum
// key). CM_Disable_DevNode returns CR_CALL_NOT_IMPLEMENTED.
#pragma once

#include "win/types.h"

// Results of the CM_* calls form their own code space, not Windows error codes or HRESULTs, so
// callers compare them against CR_SUCCESS, which is zero.
typedef DWORD CONFIGRET;
// A DEVINST is a node number that CM_Locate_DevNodeW fills in; the other CM_* calls take it back
// as dnDevInst.
typedef DWORD DEVINST;
typedef DWORD DEVNODE;
typedef DEVINST* PDEVINST;
typedef WCHAR* DEVINSTID_W;
typedef const void* PCVOID;

#define CR_SUCCESS 0x00000000u
#define CR_DEFAULT 0x00000001u
#define CR_OUT_OF_MEMORY 0x00000002u
#define CR_INVALID_POINTER 0x00000003u
#define CR_INVALID_FLAG 0x00000004u
#define CR_INVALID_DEVNODE 0x00000005u
#define CR_NO_SUCH_DEVNODE 0x0000000Du
#define CR_REGISTRY_ERROR 0x00000014u
#define CR_BUFFER_SMALL 0x0000001Au
#define CR_INVALID_DATA 0x0000001Fu
#define CR_NO_SUCH_VALUE 0x00000025u
#define CR_CALL_NOT_IMPLEMENTED 0x00000034u
#define CR_ACCESS_DENIED 0x00000033u
#define CR_INVALID_PROPERTY 0x00000035u

// Passing zero for ulFlags is the same as CM_LOCATE_DEVNODE_NORMAL.
#define CM_LOCATE_DEVNODE_NORMAL 0x00000000u
#define CM_LOCATE_DEVNODE_PHANTOM 0x00000001u
#define CM_DISABLE_POLITE 0x00000000u
#define CM_DISABLE_ABSOLUTE 0x00000001u
// These values select the property for the Get and Set registry property calls; numbers 4, 6 and 7
// are not defined here.
#define CM_DRP_DEVICEDESC 0x00000001u
#define CM_DRP_HARDWAREID 0x00000002u
#define CM_DRP_COMPATIBLEIDS 0x00000003u
#define CM_DRP_SERVICE 0x00000005u
#define CM_DRP_CLASS 0x00000008u
#define CM_DRP_CLASSGUID 0x00000009u
#define CM_DRP_DRIVER 0x0000000Au
#define CM_DRP_CONFIGFLAGS 0x0000000Bu
#define CM_DRP_MFG 0x0000000Cu
#define CM_DRP_FRIENDLYNAME 0x0000000Du
#define CM_DRP_LOCATION_INFORMATION 0x0000000Eu
// DN_* bits come back in *pulStatus; when DN_HAS_PROBLEM is set, *pulProblemNumber holds a
// CM_PROB_* code.
#define DN_STARTED 0x00000008u
#define DN_HAS_PROBLEM 0x00000400u
#define MAX_DEVICE_ID_LEN 200
#define CM_PROB_DISABLED 0x00000016u
#define CM_PROB_DEVICE_NOT_THERE 0x00000018u
#define CM_PROB_PHANTOM 0x0000002Du
// This is a bit within the DWORD read through CM_DRP_CONFIGFLAGS.
#define CONFIGFLAG_FINISHINSTALL_ACTION 0x00020000u

CONFIGRET CM_Locate_DevNodeW(PDEVINST pdnDevInst, DEVINSTID_W pDeviceID, ULONG ulFlags);
CONFIGRET CM_Get_DevNode_Status(PULONG pulStatus, PULONG pulProblemNumber, DEVINST dnDevInst, ULONG ulFlags);
CONFIGRET CM_Get_Device_IDW(DEVINST dnDevInst, PWSTR Buffer, ULONG BufferLen, ULONG ulFlags);
// *pulLength is the buffer size in bytes going in; when it is too small the call gives
// CR_BUFFER_SMALL and sets *pulLength to the size needed.
CONFIGRET CM_Get_DevNode_Registry_PropertyW(DEVINST dnDevInst, ULONG ulProperty, PULONG pulRegDataType, PVOID Buffer,
                                            PULONG pulLength, ULONG ulFlags);
CONFIGRET CM_Set_DevNode_Registry_PropertyW(DEVINST dnDevInst, ULONG ulProperty, PCVOID Buffer, ULONG ulLength,
                                            ULONG ulFlags);
CONFIGRET CM_Disable_DevNode(DEVINST dnDevInst, ULONG ulFlags);
// Returns WAIT_FAILED with ERROR_CALL_NOT_IMPLEMENTED.
DWORD CMP_WaitNoPendingInstallEvents(DWORD dwTimeout);
