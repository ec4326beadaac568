// CWiaHost: plays the Windows image acquisition service for one scanner device and its WIA
// minidriver, through the minidriver's own interfaces (IStiUSD, IWiaMiniDrv) and the service
// stand-in (libwinplat_wia.so).
//
// Open: the device's image class subkey (<index> under the class key
// HKLM\System\CurrentControlSet\Control\Class\{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}, the key
// `imagelink` also opens) gives the port
// name (its CreateFileName); the minidriver is created through COM by CLSID; IStiUSD::Initialize
// gets an IStiDeviceControl answering that port name and the subkey as parameters key;
// SetNotificationHandle gets the host's notification event; drvInitializeWia gets the device id
// "{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\<index>", the root name "<index>\Root" and an IStiDevice
// whose LockDevice is a real lock; then drvInitItemProperties runs for every item of the tree
// (root first, then depth-first).
//
// Every later call into the minidriver runs between drvLockWiaDevice and drvUnLockWiaDevice, as
// the service calls it; a failed lock fails the call with the lock's result. NotifyPnpEvent alone
// calls in without the lock, from any thread.
//
// Thread-safe after Open: reads, writes, acquisitions and notifications may come from any thread
// (the device lock orders the minidriver calls). Open and Close run on one thread while no other
// call is in progress.
#pragma once

#include <windows.h>

#include "platform/wiaservice.h"
#include "win/stiusd.h"
#include "win/wiamindr.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace QVTools {

struct WiaHostDevice {
    CLSID driverClsid = GUID_NULL;  // the minidriver's coclass, registered for CoCreateInstance
    std::u16string index = u"0000";  // the image class subkey of the device
};

// An item of the minidriver's tree.
struct WiaHostItem {
    BYTE* context = nullptr;  // the WIA context the service calls the minidriver with
    std::u16string name;
    std::u16string fullName;
    LONG flags = 0;
};

// How the application answers the minidriver's GetNextStream, one answer per call.
enum class WiaStreamAnswer {
    Stream,  // a new memory stream: S_OK
    Skip,    // WIA_STATUS_SKIP_ITEM, no stream
    Cancel,  // S_FALSE, no stream
};

struct WiaTransferScript {
    std::vector<WiaStreamAnswer> streams;  // beyond the list: Stream
    // The SendMessage (counted from 0) that the application answers with S_FALSE; -1: none.
    LONG cancelAtMessage = -1;
    // Called in GetNextStream before it answers (on the acquiring thread, under the device lock).
    std::function<void()> onNextStream;
    // Gives a page's stream (the page counted from 0) in place of a new memory stream; its bytes
    // are then the caller's and not recorded. A failure is GetNextStream's answer.
    std::function<HRESULT(size_t page, IStream** stream)> openStream;
    // Called with every SendMessage's record before it is answered (on the acquiring thread).
    std::function<void(const WiaTransferParams&)> onMessage;
};

struct WiaPage {
    std::u16string itemName;
    std::u16string fullItemName;
    std::vector<BYTE> bytes;  // what the minidriver wrote into the page's stream (a memory stream)
};

struct WiaTransferResult {
    HRESULT hr = E_FAIL;  // drvAcquireItemData's result (or the lock's or drvWriteItemProperties')
    LONG deviceError = 0;
    std::vector<WiaPage> pages;               // one per stream handed out, in order
    std::vector<HRESULT> streamAnswers;       // what each GetNextStream was answered
    std::vector<WiaTransferParams> messages;  // every SendMessage, in order
};

class CWiaHost {
public:
    CWiaHost();
    ~CWiaHost();
    CWiaHost(const CWiaHost&) = delete;
    CWiaHost& operator=(const CWiaHost&) = delete;

    // Loads and starts the minidriver for the device; the first failure is returned and leaves
    // the host closed.
    HRESULT Open(const WiaHostDevice& device);
    // drvUnInitializeWia, SetNotificationHandle(null), and every reference given back.
    void Close();
    // Close for a caller that does not wait for the driver to be unloaded, as no application waits
    // for the image acquisition service to unload one: the device's session ends on the real clock
    // (drvUnInitializeWia), then the references go back on the virtual clock, so that a pause the
    // driver makes when it is released (the STI side's second for COM to unload the scanner's
    // library) costs no time. A host already on the virtual clock closes as Close does.
    void CloseWithoutUnloadPause();
    bool IsOpen() const { return m_miniDriver != nullptr; }

    const std::vector<WiaHostItem>& Items() const { return m_items; }
    // The item of that name (the root is "Root"), or null.
    const WiaHostItem* FindItem(const std::u16string& name) const;
    const std::u16string& DeviceId() const { return m_deviceId; }
    const std::u16string& RootFullItemName() const { return m_rootName; }
    // The device error value of the last call.
    LONG LastDeviceError() const { return m_lastDeviceError; }

    // drvReadItemProperties for the ids, then their records as the application sees them (a
    // missing property: a record with its id and no value, and S_FALSE).
    HRESULT ReadProperties(const WiaHostItem& item, const std::vector<PROPID>& ids,
                           std::vector<plat::wia::PropertyRecord>& out);
    // An application's write: old values kept, the values written, drvValidateItemProperties;
    // on its failure every property is as before and its result is returned.
    HRESULT WriteProperties(const WiaHostItem& item, const std::vector<std::pair<PROPID, plat::wia::PropValue>>& values);
    // An acquisition of the item: the transfer context from the item (wiasGetImageInformation),
    // drvWriteItemProperties, then drvAcquireItemData with WIA_MINIDRV_TRANSFER_DOWNLOAD and a
    // transfer callback that answers as scripted and gives a memory stream per page.
    void Acquire(const WiaHostItem& item, const WiaTransferScript& script, WiaTransferResult& result);
    // drvNotifyPnpEvent with the device id, without the device lock.
    HRESULT NotifyPnpEvent(const GUID& event);
    // Waits up to `timeoutMs` for the notification event, then GetNotificationData. WAIT_TIMEOUT's
    // HRESULT when nothing was signalled.
    HRESULT WaitForNotification(DWORD timeoutMs, STINOTIFY& notify);

    // The minidriver's interfaces (no reference added), for calls the host does not make.
    IWiaMiniDrv* MiniDriver() const { return m_miniDriver; }
    IStiUSD* StiDriver() const { return m_stiDriver; }
    const STI_USD_CAPS& StiCapabilities() const { return m_stiCaps; }

private:
    // Runs `call` between drvLockWiaDevice and drvUnLockWiaDevice of `context`.
    HRESULT Locked(BYTE* context, const std::function<HRESULT()>& call);
    HRESULT Start(const WiaHostDevice& device);
    void CollectItems(IWiaDrvItem* item);

    bool m_comInitialized = false;
    HKEY m_deviceKey = nullptr;
    HANDLE m_notification = nullptr;
    IStiUSD* m_stiDriver = nullptr;
    IWiaMiniDrv* m_miniDriver = nullptr;
    IUnknown* m_stiDeviceControl = nullptr;  // the host's objects, one reference each
    IUnknown* m_stiDevice = nullptr;
    IWiaDrvItem* m_serviceContext = nullptr;  // the context drvInitializeWia is called with
    IWiaDrvItem* m_root = nullptr;            // one reference of the host's
    bool m_initialized = false;               // drvInitializeWia succeeded
    std::vector<IWiaDrvItem*> m_itemRefs;     // one reference each
    std::vector<WiaHostItem> m_items;
    std::u16string m_deviceId;
    std::u16string m_rootName;
    STI_USD_CAPS m_stiCaps{};
    std::atomic<LONG> m_lastDeviceError{0};
};

}  // namespace QVTools
