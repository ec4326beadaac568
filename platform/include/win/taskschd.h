// Task Scheduler 2.0: the task service, folders, task definitions (settings, principal, actions)
// and registered tasks. Declared with every slot of the interfaces a program reaches; the stand-in
// service (platform/taskseed.h, an in-process server registered for CLSID_TaskScheduler) answers
// the calls that define, register, run, watch and delete a task with an exec action, and
// E_NOTIMPL the others.
#pragma once

#include "win/objbase.h"
#include "win/oleauto.h"
#include "win/systime.h"

// {0F87369F-A4E5-4CFC-BD3E-73E6154572DD}
DEFINE_GUID(CLSID_TaskScheduler, 0x0F87369F, 0xA4E5, 0x4CFC, 0xBD, 0x3E, 0x73, 0xE6, 0x15, 0x45, 0x72, 0xDD);
// {2FABA4C7-4DA9-4013-9697-20CC3FD40F85}
DEFINE_GUID(IID_ITaskService, 0x2FABA4C7, 0x4DA9, 0x4013, 0x96, 0x97, 0x20, 0xCC, 0x3F, 0xD4, 0x0F, 0x85);
// {8CFAC062-A080-4C15-9A88-AA7C2AF80DFC}
DEFINE_GUID(IID_ITaskFolder, 0x8CFAC062, 0xA080, 0x4C15, 0x9A, 0x88, 0xAA, 0x7C, 0x2A, 0xF8, 0x0D, 0xFC);
// {F5BC8FC5-536D-4F77-B852-FBC1356FDEB6}
DEFINE_GUID(IID_ITaskDefinition, 0xF5BC8FC5, 0x536D, 0x4F77, 0xB8, 0x52, 0xFB, 0xC1, 0x35, 0x6F, 0xDE, 0xB6);
// {8FD4711D-2D02-4C8C-87E3-EFF699DE127E}
DEFINE_GUID(IID_ITaskSettings, 0x8FD4711D, 0x2D02, 0x4C8C, 0x87, 0xE3, 0xEF, 0xF6, 0x99, 0xDE, 0x12, 0x7E);
// {D98D51E5-C9B4-496A-A9C1-18980261CF0F}
DEFINE_GUID(IID_IPrincipal, 0xD98D51E5, 0xC9B4, 0x496A, 0xA9, 0xC1, 0x18, 0x98, 0x02, 0x61, 0xCF, 0x0F);
// {02820E19-7B98-4ED2-B2E8-FDCCCEFF619B}
DEFINE_GUID(IID_IActionCollection, 0x02820E19, 0x7B98, 0x4ED2, 0xB2, 0xE8, 0xFD, 0xCC, 0xCE, 0xFF, 0x61, 0x9B);
// {BAE54997-48B1-4CBE-9965-D6BE263EBEA4}
DEFINE_GUID(IID_IAction, 0xBAE54997, 0x48B1, 0x4CBE, 0x99, 0x65, 0xD6, 0xBE, 0x26, 0x3E, 0xBE, 0xA4);
// {4C3D624D-FD6B-49A3-B9B7-09CB3CD3F047}
DEFINE_GUID(IID_IExecAction, 0x4C3D624D, 0xFD6B, 0x49A3, 0xB9, 0xB7, 0x09, 0xCB, 0x3C, 0xD3, 0xF0, 0x47);
// {9C86F320-DEE3-4DD1-B972-A303F26B061E}
DEFINE_GUID(IID_IRegisteredTask, 0x9C86F320, 0xDEE3, 0x4DD1, 0xB9, 0x72, 0xA3, 0x03, 0xF2, 0x6B, 0x06, 0x1E);

// The values of IRegisteredTask::get_State, numbered 0 to 4 in the order shown.
typedef enum _TASK_STATE {
    TASK_STATE_UNKNOWN = 0,
    TASK_STATE_DISABLED = 1,
    TASK_STATE_QUEUED = 2,
    TASK_STATE_READY = 3,
    TASK_STATE_RUNNING = 4
} TASK_STATE;

// The enum's typedef is TASK_RUNLEVEL_TYPE, not TASK_RUNLEVEL, and that is the name IPrincipal's
// get_RunLevel and put_RunLevel use.
typedef enum _TASK_RUNLEVEL { TASK_RUNLEVEL_LUA = 0, TASK_RUNLEVEL_HIGHEST = 1 } TASK_RUNLEVEL_TYPE;

// One type serves IPrincipal's LogonType and the logonType argument of ITaskFolder::RegisterTask
// and RegisterTaskDefinition; the values run from 0 to 6 without gaps.
typedef enum _TASK_LOGON_TYPE {
    TASK_LOGON_NONE = 0,
    TASK_LOGON_PASSWORD = 1,
    TASK_LOGON_S4U = 2,
    TASK_LOGON_INTERACTIVE_TOKEN = 3,
    TASK_LOGON_GROUP = 4,
    TASK_LOGON_SERVICE_ACCOUNT = 5,
    TASK_LOGON_INTERACTIVE_TOKEN_OR_PASSWORD = 6
} TASK_LOGON_TYPE;

// Values 1 to 4 are not defined, so this type cannot index an array of action kinds.
// IActionCollection::Create takes one and IAction::get_Type reports it; only TASK_ACTION_EXEC has
// its own interface in this header (IExecAction).
typedef enum _TASK_ACTION_TYPE {
    TASK_ACTION_EXEC = 0,
    TASK_ACTION_COM_HANDLER = 5,
    TASK_ACTION_SEND_EMAIL = 6,
    TASK_ACTION_SHOW_MESSAGE = 7
} TASK_ACTION_TYPE;

// The policy read and written by ITaskSettings::get_MultipleInstances and put_MultipleInstances
// for a start that comes while an instance is running.
typedef enum _TASK_INSTANCES_POLICY {
    TASK_INSTANCES_PARALLEL = 0,
    TASK_INSTANCES_QUEUE = 1,
    TASK_INSTANCES_IGNORE_NEW = 2,
    TASK_INSTANCES_STOP_EXISTING = 3
} TASK_INSTANCES_POLICY;

// The level of ITaskSettings' Compatibility property, from 0 to 2.
typedef enum _TASK_COMPATIBILITY {
    TASK_COMPATIBILITY_AT = 0,
    TASK_COMPATIBILITY_V1 = 1,
    TASK_COMPATIBILITY_V2 = 2
} TASK_COMPATIBILITY;

// Bits for the flags argument of RegisterTask and RegisterTaskDefinition, which pass it as a LONG.
// TASK_CREATE_OR_UPDATE is TASK_CREATE (0x2) together with TASK_UPDATE (0x4). Flags combine by OR,
// so TASK_CREATE_OR_UPDATE | TASK_DISABLE is 0xE.
typedef enum _TASK_CREATION {
    TASK_VALIDATE_ONLY = 0x1,
    TASK_CREATE = 0x2,
    TASK_UPDATE = 0x4,
    TASK_CREATE_OR_UPDATE = 0x6,
    TASK_DISABLE = 0x8,
    TASK_DONT_ADD_PRINCIPAL_ACE = 0x10,
    TASK_IGNORE_REGISTRATION_TRIGGERS = 0x20
} TASK_CREATION;

// Objects of slots that nothing here calls: only declared.
interface IRunningTask;
interface IRunningTaskCollection;
interface ITaskFolderCollection;
interface IRegisteredTaskCollection;
interface IRegistrationInfo;
interface ITriggerCollection;
interface IIdleSettings;
interface INetworkSettings;

// Declared ahead because ITaskService, defined first, returns all three, and ITaskFolder returns
// its own kind and IRegisteredTask; their definitions follow.
interface ITaskFolder;
interface ITaskDefinition;
interface IRegisteredTask;

// The service's entry object, made through CLSID_TaskScheduler. A task passes from here down:
// NewTask gives an ITaskDefinition, GetFolder gives a folder by path, and that folder's
// RegisterTaskDefinition turns the filled definition into an IRegisteredTask. The connection's
// server, user and domain read back as BSTRs.
interface ITaskService : public IDispatch {
    STDMETHOD(GetFolder)(BSTR path, ITaskFolder** ppFolder) PURE;
    STDMETHOD(GetRunningTasks)(LONG flags, IRunningTaskCollection** ppRunningTasks) PURE;
    STDMETHOD(NewTask)(DWORD flags, ITaskDefinition** ppDefinition) PURE;
    // Empty variants: this computer, the calling user.
    STDMETHOD(Connect)(VARIANT serverName, VARIANT user, VARIANT domain, VARIANT password) PURE;
    STDMETHOD(get_Connected)(VARIANT_BOOL* pConnected) PURE;
    STDMETHOD(get_TargetServer)(BSTR* pServer) PURE;
    STDMETHOD(get_ConnectedUser)(BSTR* pUser) PURE;
    STDMETHOD(get_ConnectedDomain)(BSTR* pDomain) PURE;
    STDMETHOD(get_HighestVersion)(DWORD* pVersion) PURE;

protected:
    ~ITaskService() = default;
};

// A folder of tasks, from which other folders are reached by GetFolder. RegisterTask takes the
// task as XML text and RegisterTaskDefinition as an ITaskDefinition. Both take the same
// TASK_CREATION flags, the account and password as VARIANTs, a TASK_LOGON_TYPE and a security
// descriptor as SDDL text in a VARIANT, and both hand out the IRegisteredTask. DeleteTask removes
// a task by name, with its flags as a plain LONG.
interface ITaskFolder : public IDispatch {
    STDMETHOD(get_Name)(BSTR* pName) PURE;
    STDMETHOD(get_Path)(BSTR* pPath) PURE;
    STDMETHOD(GetFolder)(BSTR path, ITaskFolder** ppFolder) PURE;
    STDMETHOD(GetFolders)(LONG flags, ITaskFolderCollection** ppFolders) PURE;
    STDMETHOD(CreateFolder)(BSTR subFolderName, VARIANT sddl, ITaskFolder** ppFolder) PURE;
    STDMETHOD(DeleteFolder)(BSTR subFolderName, LONG flags) PURE;
    STDMETHOD(GetTask)(BSTR path, IRegisteredTask** ppTask) PURE;
    STDMETHOD(GetTasks)(LONG flags, IRegisteredTaskCollection** ppTasks) PURE;
    STDMETHOD(DeleteTask)(BSTR name, LONG flags) PURE;
    STDMETHOD(RegisterTask)(BSTR path, BSTR xmlText, LONG flags, VARIANT userId, VARIANT password,
                            TASK_LOGON_TYPE logonType, VARIANT sddl, IRegisteredTask** ppTask) PURE;
    STDMETHOD(RegisterTaskDefinition)(BSTR path, ITaskDefinition* pDefinition, LONG flags, VARIANT userId,
                                      VARIANT password, TASK_LOGON_TYPE logonType, VARIANT sddl,
                                      IRegisteredTask** ppTask) PURE;
    STDMETHOD(GetSecurityDescriptor)(LONG securityInformation, BSTR* pSddl) PURE;
    STDMETHOD(SetSecurityDescriptor)(BSTR sddl, LONG flags) PURE;

protected:
    ~ITaskFolder() = default;
};

// Each setting is a get_/put_ pair of one type. Durations (RestartInterval, ExecutionTimeLimit,
// DeleteExpiredTaskAfter) are text, not numbers. Switches are VARIANT_BOOL, so true is
// VARIANT_TRUE (-1), not 1. The settings can also be read or written as XML through get_XmlText
// and put_XmlText.
interface ITaskSettings : public IDispatch {
    STDMETHOD(get_AllowDemandStart)(VARIANT_BOOL* pAllowDemandStart) PURE;
    STDMETHOD(put_AllowDemandStart)(VARIANT_BOOL allowDemandStart) PURE;
    STDMETHOD(get_RestartInterval)(BSTR* pRestartInterval) PURE;
    STDMETHOD(put_RestartInterval)(BSTR restartInterval) PURE;
    STDMETHOD(get_RestartCount)(int* pRestartCount) PURE;
    STDMETHOD(put_RestartCount)(int restartCount) PURE;
    STDMETHOD(get_MultipleInstances)(TASK_INSTANCES_POLICY* pPolicy) PURE;
    STDMETHOD(put_MultipleInstances)(TASK_INSTANCES_POLICY policy) PURE;
    STDMETHOD(get_StopIfGoingOnBatteries)(VARIANT_BOOL* pStopIfOnBatteries) PURE;
    STDMETHOD(put_StopIfGoingOnBatteries)(VARIANT_BOOL stopIfOnBatteries) PURE;
    STDMETHOD(get_DisallowStartIfOnBatteries)(VARIANT_BOOL* pDisallowStart) PURE;
    STDMETHOD(put_DisallowStartIfOnBatteries)(VARIANT_BOOL disallowStart) PURE;
    STDMETHOD(get_AllowHardTerminate)(VARIANT_BOOL* pAllowHardTerminate) PURE;
    STDMETHOD(put_AllowHardTerminate)(VARIANT_BOOL allowHardTerminate) PURE;
    STDMETHOD(get_StartWhenAvailable)(VARIANT_BOOL* pStartWhenAvailable) PURE;
    STDMETHOD(put_StartWhenAvailable)(VARIANT_BOOL startWhenAvailable) PURE;
    STDMETHOD(get_XmlText)(BSTR* pText) PURE;
    STDMETHOD(put_XmlText)(BSTR text) PURE;
    STDMETHOD(get_RunOnlyIfNetworkAvailable)(VARIANT_BOOL* pRunOnlyIfNetworkAvailable) PURE;
    STDMETHOD(put_RunOnlyIfNetworkAvailable)(VARIANT_BOOL runOnlyIfNetworkAvailable) PURE;
    STDMETHOD(get_ExecutionTimeLimit)(BSTR* pExecutionTimeLimit) PURE;
    STDMETHOD(put_ExecutionTimeLimit)(BSTR executionTimeLimit) PURE;
    STDMETHOD(get_Enabled)(VARIANT_BOOL* pEnabled) PURE;
    STDMETHOD(put_Enabled)(VARIANT_BOOL enabled) PURE;
    STDMETHOD(get_DeleteExpiredTaskAfter)(BSTR* pExpirationDelay) PURE;
    STDMETHOD(put_DeleteExpiredTaskAfter)(BSTR expirationDelay) PURE;
    STDMETHOD(get_Priority)(int* pPriority) PURE;
    STDMETHOD(put_Priority)(int priority) PURE;
    STDMETHOD(get_Compatibility)(TASK_COMPATIBILITY* pCompatLevel) PURE;
    STDMETHOD(put_Compatibility)(TASK_COMPATIBILITY compatLevel) PURE;
    STDMETHOD(get_Hidden)(VARIANT_BOOL* pHidden) PURE;
    STDMETHOD(put_Hidden)(VARIANT_BOOL hidden) PURE;
    STDMETHOD(get_IdleSettings)(IIdleSettings** ppIdleSettings) PURE;
    STDMETHOD(put_IdleSettings)(IIdleSettings* pIdleSettings) PURE;
    STDMETHOD(get_RunOnlyIfIdle)(VARIANT_BOOL* pRunOnlyIfIdle) PURE;
    STDMETHOD(put_RunOnlyIfIdle)(VARIANT_BOOL runOnlyIfIdle) PURE;
    STDMETHOD(get_WakeToRun)(VARIANT_BOOL* pWake) PURE;
    STDMETHOD(put_WakeToRun)(VARIANT_BOOL wake) PURE;
    STDMETHOD(get_NetworkSettings)(INetworkSettings** ppNetworkSettings) PURE;
    STDMETHOD(put_NetworkSettings)(INetworkSettings* pNetworkSettings) PURE;

protected:
    ~ITaskSettings() = default;
};

// Who the task runs as: a user (UserId) or a group (GroupId), with a TASK_LOGON_TYPE and a
// TASK_RUNLEVEL_TYPE. It is reached through ITaskDefinition::get_Principal.
interface IPrincipal : public IDispatch {
    STDMETHOD(get_Id)(BSTR* pId) PURE;
    STDMETHOD(put_Id)(BSTR Id) PURE;
    STDMETHOD(get_DisplayName)(BSTR* pName) PURE;
    STDMETHOD(put_DisplayName)(BSTR name) PURE;
    STDMETHOD(get_UserId)(BSTR* pUser) PURE;
    STDMETHOD(put_UserId)(BSTR user) PURE;
    STDMETHOD(get_LogonType)(TASK_LOGON_TYPE* pLogon) PURE;
    STDMETHOD(put_LogonType)(TASK_LOGON_TYPE logon) PURE;
    STDMETHOD(get_GroupId)(BSTR* pGroup) PURE;
    STDMETHOD(put_GroupId)(BSTR group) PURE;
    STDMETHOD(get_RunLevel)(TASK_RUNLEVEL_TYPE* pRunLevel) PURE;
    STDMETHOD(put_RunLevel)(TASK_RUNLEVEL_TYPE runLevel) PURE;

protected:
    ~IPrincipal() = default;
};

// The common part of every action. get_Type tells which kind it is; for TASK_ACTION_EXEC, the
// object is asked by QueryInterface with IID_IExecAction for its IExecAction view.
interface IAction : public IDispatch {
    STDMETHOD(get_Id)(BSTR* pId) PURE;
    STDMETHOD(put_Id)(BSTR Id) PURE;
    STDMETHOD(get_Type)(TASK_ACTION_TYPE* pType) PURE;

protected:
    ~IAction() = default;
};

// An action that starts a program: Path names the program, Arguments is its argument text as one
// string, and WorkingDirectory is its current folder.
interface IExecAction : public IAction {
    STDMETHOD(get_Path)(BSTR* pPath) PURE;
    STDMETHOD(put_Path)(BSTR path) PURE;
    STDMETHOD(get_Arguments)(BSTR* pArgument) PURE;
    STDMETHOD(put_Arguments)(BSTR argument) PURE;
    STDMETHOD(get_WorkingDirectory)(BSTR* pWorkingDirectory) PURE;
    STDMETHOD(put_WorkingDirectory)(BSTR workingDirectory) PURE;

protected:
    ~IExecAction() = default;
};

// The definition's actions, reached through ITaskDefinition::get_Actions. Create makes an action
// of the given type and hands it out as IAction; for an exec action, QueryInterface it for
// IExecAction before setting Path. Remove takes its index as a VARIANT, and get_Count gives the
// number held.
interface IActionCollection : public IDispatch {
    STDMETHOD(get_Count)(LONG* pCount) PURE;
    STDMETHOD(get_Item)(LONG index, IAction** ppAction) PURE;
    STDMETHOD(get__NewEnum)(IUnknown** ppEnum) PURE;
    STDMETHOD(get_XmlText)(BSTR* pText) PURE;
    STDMETHOD(put_XmlText)(BSTR text) PURE;
    STDMETHOD(Create)(TASK_ACTION_TYPE type, IAction** ppAction) PURE;
    STDMETHOD(Remove)(VARIANT index) PURE;
    STDMETHOD(Clear)() PURE;
    STDMETHOD(get_Context)(BSTR* pContext) PURE;
    STDMETHOD(put_Context)(BSTR context) PURE;

protected:
    ~IActionCollection() = default;
};

// A task before registration: registration info, triggers, settings, data text, principal and
// actions, each as a get_/put_ pair, and the whole as XML through XmlText. A program fills the
// parts it gets from get_Settings, get_Principal and get_Actions, then passes the definition to
// ITaskFolder::RegisterTaskDefinition.
interface ITaskDefinition : public IDispatch {
    STDMETHOD(get_RegistrationInfo)(IRegistrationInfo** ppRegistrationInfo) PURE;
    STDMETHOD(put_RegistrationInfo)(IRegistrationInfo* pRegistrationInfo) PURE;
    STDMETHOD(get_Triggers)(ITriggerCollection** ppTriggers) PURE;
    STDMETHOD(put_Triggers)(ITriggerCollection* pTriggers) PURE;
    STDMETHOD(get_Settings)(ITaskSettings** ppSettings) PURE;
    STDMETHOD(put_Settings)(ITaskSettings* pSettings) PURE;
    STDMETHOD(get_Data)(BSTR* pData) PURE;
    STDMETHOD(put_Data)(BSTR data) PURE;
    STDMETHOD(get_Principal)(IPrincipal** ppPrincipal) PURE;
    STDMETHOD(put_Principal)(IPrincipal* pPrincipal) PURE;
    STDMETHOD(get_Actions)(IActionCollection** ppActions) PURE;
    STDMETHOD(put_Actions)(IActionCollection* pActions) PURE;
    STDMETHOD(get_XmlText)(BSTR* pXml) PURE;
    STDMETHOD(put_XmlText)(BSTR xml) PURE;

protected:
    ~ITaskDefinition() = default;
};

// A task as registered in a folder. get_State gives a TASK_STATE and put_Enabled switches the task
// on or off; RunEx adds flags, a session number and a user to what Run takes. get_LastRunTime and
// get_NextRunTime give times as DATE, the automation day count, while GetRunTimes takes SYSTEMTIME
// bounds and fills *pCount and *pRunTimes. get_LastTaskResult is a LONG, and get_Definition gives
// the ITaskDefinition back.
interface IRegisteredTask : public IDispatch {
    STDMETHOD(get_Name)(BSTR* pName) PURE;
    STDMETHOD(get_Path)(BSTR* pPath) PURE;
    STDMETHOD(get_State)(TASK_STATE* pState) PURE;
    STDMETHOD(get_Enabled)(VARIANT_BOOL* pEnabled) PURE;
    STDMETHOD(put_Enabled)(VARIANT_BOOL enabled) PURE;
    // Starts the task now; ppRunningTask may be null.
    STDMETHOD(Run)(VARIANT params, IRunningTask** ppRunningTask) PURE;
    STDMETHOD(RunEx)(VARIANT params, LONG flags, LONG sessionID, BSTR user, IRunningTask** ppRunningTask) PURE;
    STDMETHOD(GetInstances)(LONG flags, IRunningTaskCollection** ppRunningTasks) PURE;
    STDMETHOD(get_LastRunTime)(DATE* pLastRunTime) PURE;
    STDMETHOD(get_LastTaskResult)(LONG* pLastTaskResult) PURE;
    STDMETHOD(get_NumberOfMissedRuns)(LONG* pNumberOfMissedRuns) PURE;
    STDMETHOD(get_NextRunTime)(DATE* pNextRunTime) PURE;
    STDMETHOD(get_Definition)(ITaskDefinition** ppDefinition) PURE;
    STDMETHOD(get_Xml)(BSTR* pXml) PURE;
    STDMETHOD(GetSecurityDescriptor)(LONG securityInformation, BSTR* pSddl) PURE;
    STDMETHOD(SetSecurityDescriptor)(BSTR sddl, LONG flags) PURE;
    STDMETHOD(Stop)(LONG flags) PURE;
    STDMETHOD(GetRunTimes)(const LPSYSTEMTIME pstStart, const LPSYSTEMTIME pstEnd, DWORD* pCount,
                           LPSYSTEMTIME* pRunTimes) PURE;

protected:
    ~IRegisteredTask() = default;
};
