// A device of the product reached over the network: its identity, its search and install flags,
// its function table and its INI file "<serial number>.ini" in the NetworkDevices folder, which
// exists exactly when the device is installed.
#pragma once

#include "devicemanager/Device.h"
#include "devicemanager/DiscoveryApi.h"
#include "devicemanager/INetworkDevice.h"
#include "foundation/utils/IniFile.h"

#include <win/functiondiscovery.h>

namespace QVLogging {
class CLogFunction;
}

namespace QVDeviceManager {

class CDevNode;

// The Function Discovery notification sink of a network device. It lives inside its device:
// AddRef and Release change an interlocked count (1 at start) and never delete anything. It holds
// the device's three named events. A device added through PnP-X (OnUpdate with QUA_ADD) whose
// global identity is the device's GUID is associated, its printer queue awaited, and the outcome
// signalled once on one of the events. Thread-safe count; OnUpdate blocks its caller while it
// waits for the queue (DoWsdInstall).
class CFunctionDiscoveryNotificationWrapper : public IFunctionDiscoveryNotification {
public:
    CFunctionDiscoveryNotificationWrapper();
    virtual ~CFunctionDiscoveryNotificationWrapper();
    CFunctionDiscoveryNotificationWrapper(const CFunctionDiscoveryNotificationWrapper&) = delete;
    CFunctionDiscoveryNotificationWrapper& operator=(const CFunctionDiscoveryNotificationWrapper&) = delete;

    STDMETHODIMP QueryInterface(REFIID riid, void** object) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP OnUpdate(QUERYUPDATEACTION action, FDQUERYCONTEXT context, IFunctionInstance* instance) override;
    STDMETHODIMP OnError(HRESULT hr, FDQUERYCONTEXT context, LPCWSTR provider) override;
    STDMETHODIMP OnEvent(DWORD eventId, FDQUERYCONTEXT context, LPCWSTR provider) override;

protected:
    // The device's side of a PnP-X arrival (CNetworkDevice implements them).
    virtual bool IsThisDevice(IFunctionInstance* instance) = 0;
    virtual bool DoWsdInstall(IFunctionInstance* instance) = 0;

    void ResetReferenceCount() { InterlockedExchange(&m_lRefCount, 1); }

    LONG m_lRefCount = 1;
    HANDLE m_hOperationSuccess = nullptr;
    HANDLE m_hOperationTimedOut = nullptr;
    HANDLE m_hUnknownError = nullptr;
};

// Thread-bound: one thread at a time; no lock.
class CNetworkDevice : public CDeviceT<INetworkDevice>, public CFunctionDiscoveryNotificationWrapper {
public:
    // Adapts a discovery client's callbacks to a progress object (may be null).
    class CDeviceDiscoveryProgress;

    CNetworkDevice();
    ~CNetworkDevice() override;

    // Slot 1: an installed device by name (its INI file), else the name taken as a TCP/IP printer
    // port whose device is looked for on the network.
    HRESULT Init(LPCWSTR name, QVUtils::IProgress* progress) override;
    void Reset() override;                                                                  // 2
    virtual HRESULT Init(const CNetworkDevice& other);                                      // 5
    virtual HRESULT Init(QVDiscovery::IDiscoveredDevice* discovered, QVUtils::IProgress* progress);  // 6
    virtual HRESULT InitFromFile(const std::u16string& path, QVDiscovery::IDiscoveredDevice* discovered,
                                 QVUtils::IProgress* progress);                             // 7
    virtual void SetOnline(bool online);                                                    // 8
    virtual void SetForceSearchByAddress(bool force);                                       // 9

    bool IsInstalled() override;
    bool IsOnline() override { return m_bOnline; }
    HRESULT Refresh(QVUtils::IProgress* progress) override;
    // Installs every function the device supports (print, scan, fax, configuration channel) and
    // writes the INI file; a failure rolls everything back. DMError_RestartNeeded: done, restart.
    HRESULT Install(QVUtils::IProgress* progress) override;
    // Uninstall(progress, false).
    HRESULT Uninstall(QVUtils::IProgress* progress) override { return Uninstall(progress, false); }
    // Removes every function (fax, print, scan, configuration channel) and deletes the INI file.
    // Forced: a failing single removal action counts as done. A failing function step re-installs
    // the device and leaves it flagged with an install problem.
    virtual HRESULT Uninstall(QVUtils::IProgress* progress, bool forced);                  // 10

    ConnectionType GetConnectionType() override { return ConnectionType_Network; }
    HRESULT GetBluetoothDevice(IBluetoothDevice** out) override { return out ? DMError_NotSupported : DMError_InvalidArg; }
    HRESULT GetNetworkDevice(INetworkDevice** out) override {
        if (!out) return DMError_InvalidArg;
        *out = this;
        return 0;
    }
    HRESULT GetUSBDevice(IUSBDevice** out) override { return out ? DMError_NotSupported : DMError_InvalidArg; }
    bool IsWSDDevice() override { return false; }
    // Nothing sets the missing-driver flag of a network device.
    bool HasMissingDriver() override { return false; }

    const std::u16string& GetIPAddress() override { return m_sIPAddress; }
    const std::u16string& GetHostName() override { return m_sHostName; }
    const std::u16string& GetGUID() override { return m_sGUID; }
    const std::u16string& GetMAC() override { return m_sMAC; }
    NetworkType GetNetworkType() override { return m_eNetworkType; }
    HRESULT SetIPAddress(LPCWSTR address) override;
    HRESULT SetHostName(LPCWSTR hostName) override;
    void SetMulticastEnabled(bool enabled) override;
    bool GetMulticastEnabled() override { return m_bMulticastEnabled; }
    void SetDefaultToSearchByIP(bool byIP) override { m_bDefaultToSearchByIP = byIP; }
    bool GetDefaultToSearchByIP() override { return m_bDefaultToSearchByIP; }
    bool IsWsdInstall() override { return m_bWsdInstall; }
    // The INI file the record was loaded from (InitFromFile), else empty.
    std::u16string GetLoadedFile() { return m_bLoadedFromFile ? m_pIniFile->GetFileName() : std::u16string(); }

    // The folder of the devices' INI files (computed once per process).
    static const std::u16string& GetNetworkDevicesFolder();
    // Whether a name from outside may become an INI file name in that folder: no separators, "..",
    // ":" or control characters, not empty.
    static bool IsFileNameSafe(const std::u16string& name);
    // Whether a name may become a registry subkey or a printer port name: no "\" or control
    // characters, not empty.
    static bool IsPortNameSafe(const std::u16string& name);
    // The model text of the hardware IDs: a leading "ZQ " (letter case ignored) dropped, blanks
    // made "_".
    static std::u16string ModelText(const std::u16string& modelName);
    // The scanner node's "NetworkDeviceID" of the texts; false (nothing built) when a text holds "\"
    // or a control character, or the result would be longer than 260 characters.
    static bool BuildNetworkDeviceID(const std::u16string& ipAddress, const std::u16string& guid,
                                     const std::u16string& mac, std::u16string& id);
    // Whether a network-supplied text may become a field of a device ID: no "\", no control
    // characters.
    static bool IsDeviceIdFieldSafe(const std::u16string& text);
    // The hardware ID of a function's node: "MF\" + model text + "&WSD&IP_" + keyword.
    static std::u16string HardwareId(const std::u16string& modelText, const WCHAR* keyword);
    // Whether a text from outside holds a control character.
    static bool HasControlCharacter(const std::u16string& text);

protected:
    bool LoadDeviceInfo();
    bool SaveDeviceInfo();
    // The function loaders: each reads its section of the INI file and checks the recorded device
    // node against the system. False when the section is missing (the function is then deleted).
    bool LoadPrinterInfo();
    bool LoadFaxInfo();
    bool LoadScannerInfo();
    bool LoadConfigInfo();
    // Whether a recorded node is what this record's install made for the function: a
    // root-enumerated node with the function's hardware ID.
    bool IsOwnNode(const CDevNode& node, const WCHAR* keyword);
    // Before Uninstall or a repair changes the installation: the record must have been loaded from
    // (or have written) its file, the file must still name this device, and the function sections
    // the file lists are loaded again, so that the nodes acted on are those the file names now.
    // False (nothing changed) when the record is not the file's.
    bool ReloadInstallation();
    // Creates the function of the type when the table has none, then (re)initialises it.
    void InitFunction(FunctionType type, const std::u16string& friendlyName, const std::u16string& driverName,
                      const std::u16string& address);
    void DeriveContainerID();
    void AddDiscoveredFunctions(DWORD services);
    // The host and IP address of a TCP/IP printer port (registry, then the port's monitor).
    void GetPortAddress(const std::u16string& name, std::u16string& host, std::u16string& ip);

    // ---- installation and removal of the functions ----
    using ParamsCallback = HRESULT (CNetworkDevice::*)(HDEVINFO set, PSP_DEVINFO_DATA node);
    HRESULT InstallPrint(const std::u16string& modelText, QVUtils::IProgress* progress);
    HRESULT InstallScan(const std::u16string& modelText, QVUtils::IProgress* progress);
    HRESULT InstallFax(const std::u16string& modelText, QVUtils::IProgress* progress);
    HRESULT InstallConfig();
    HRESULT UninstallPrint(QVUtils::IProgress* progress, bool forced);
    HRESULT UninstallFax(QVUtils::IProgress* progress, bool forced);
    HRESULT UninstallQueueFunction(QVLogging::CLogFunction& log, FunctionType type, QVUtils::IProgress* progress,
                                   bool forced);
    HRESULT UninstallScan(QVUtils::IProgress* progress, bool forced);
    HRESULT UninstallConfig();
    // Removes a printer installed by Windows through WSD: its PnP-X association, else this
    // device's queue in the spooler.
    HRESULT UninstallWSDPrint(bool forced);
    // Creates a root-enumerated node and lets the class installer give it a driver.
    HRESULT InstallService(LPCWSTR deviceName, const GUID* classGuid, const std::u16string& hardwareId,
                           ParamsCallback params, std::u16string& instanceId, QVUtils::IProgress* progress);
    HRESULT UninstallService(const std::u16string& instanceId, QVUtils::IProgress* progress);
    HRESULT SetPrinterParams(HDEVINFO set, PSP_DEVINFO_DATA node);
    HRESULT SetFaxParams(HDEVINFO set, PSP_DEVINFO_DATA node);
    HRESULT SetScannerParams(HDEVINFO set, PSP_DEVINFO_DATA node);
    HRESULT CreatePrinterPort(const std::u16string& portName, bool useLocalPortMonitor);
    HRESULT DeletePrinterPort(const std::u16string& portName, bool useLocalPortMonitor);
    HRESULT SetPrinterContainerID(const std::u16string& printerName);
    // Empties a function's names and address (the function stays).
    void ClearFunction(FunctionType type);
    // Whether a queue of the spooler's list is this device's, for the spooler fallback of
    // UninstallWSDPrint: its device node ("PnPData" "DeviceInstanceId") is m_sPrinterInstanceID.
    virtual bool IsOwnWsdQueue(const std::u16string& printerName, const std::u16string& portName);

    // ---- the PnP-X side ----
    bool IsThisDevice(IFunctionInstance* instance) override;
    bool DoWsdInstall(IFunctionInstance* instance) override;
    bool IsWsdPrinterReady();
    // The readiness poll of DoWsdInstall: this many waits of this length (599 of 1000 ms).
    DWORD m_dwWsdReadyPolls = 599;
    DWORD m_dwWsdReadyPollMs = 1000;

    std::u16string m_sWsdPrinterName;
    QVUtils::CIniFile m_IniFile;
    QVUtils::IIniFile* m_pIniFile = &m_IniFile;
    bool m_bOnline = false;
    std::u16string m_sGUID;
    std::u16string m_sMAC;
    std::u16string m_sHostName;
    std::u16string m_sIPAddress;
    NetworkType m_eNetworkType = NetworkType_Unknown;
    bool m_bOffSubNet = false;
    bool m_bMulticastEnabled = true;
    bool m_bDefaultToSearchByIP = true;
    bool m_bForceSearchByAddress = false;
    bool m_bWsdInstall = false;
    // The record was loaded from its INI file, or its own Install wrote the file: only then may
    // Uninstall or a repair change what the file lists.
    bool m_bLoadedFromFile = false;
    std::u16string m_sPrinterInstanceID;
    std::u16string m_sPrinterPortName;
    std::u16string m_sFaxInstanceID;
    std::u16string m_sFaxPortName;
    std::u16string m_sScannerInstanceID;
    std::u16string m_sConfigPortNumber;
};

}  // namespace QVDeviceManager
