// A device of the product reached over the network: its identity, its search and install flags,
// its function table and its INI file "<serial number>.ini" in the NetworkDevices folder, which
// exists exactly when the device is installed.
#pragma once

#include "devicemanager/Device.h"
#include "devicemanager/DiscoveryApi.h"
#include "devicemanager/INetworkDevice.h"
#include "foundation/utils/IniFile.h"

#include <win/functiondiscovery.h>

namespace QVDeviceManager {

// The Function Discovery notification sink of a network device. It lives inside its device:
// AddRef and Release change an interlocked count (1 at start) and never delete anything. It holds
// the device's three named events. Thread-safe count; the notifications themselves do nothing in
// this build.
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
    // Installation comes with a later build.
    HRESULT Install(QVUtils::IProgress*) override { return DMError_NotSupported; }
    HRESULT Uninstall(QVUtils::IProgress*) override { return DMError_NotSupported; }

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

    // The folder of the devices' INI files (computed once per process).
    static const std::u16string& GetNetworkDevicesFolder();
    // Whether a name from outside may become an INI file name in that folder: no separators, "..",
    // ":" or control characters, not empty.
    static bool IsFileNameSafe(const std::u16string& name);
    // Whether a name may become a registry subkey or a printer port name: no "\" or control
    // characters, not empty.
    static bool IsPortNameSafe(const std::u16string& name);

protected:
    bool LoadDeviceInfo();
    bool SaveDeviceInfo();
    // The function loaders: each reads its section of the INI file and checks the recorded device
    // node against the system. False when the section is missing (the function is then deleted).
    bool LoadPrinterInfo();
    bool LoadFaxInfo();
    bool LoadScannerInfo();
    bool LoadConfigInfo();
    // Creates the function of the type when the table has none, then (re)initialises it.
    void InitFunction(FunctionType type, const std::u16string& friendlyName, const std::u16string& driverName,
                      const std::u16string& address);
    void DeriveContainerID();
    void AddDiscoveredFunctions(DWORD services);
    // The host and IP address of a TCP/IP printer port (registry, then the port's monitor).
    void GetPortAddress(const std::u16string& name, std::u16string& host, std::u16string& ip);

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
    std::u16string m_sPrinterInstanceID;
    std::u16string m_sPrinterPortName;
    std::u16string m_sFaxInstanceID;
    std::u16string m_sFaxPortName;
    std::u16string m_sScannerInstanceID;
    std::u16string m_sConfigPortNumber;
};

}  // namespace QVDeviceManager
