// Helpers shared by the WSD parts of the network devices: the spooler's printer list, Function
// Discovery's PnP instances and their properties, and the thread's COM apartment. Reentrant.
#pragma once

#include <windows.h>

#include <win/atlcomptr.h>
#include <win/functiondiscovery.h>

#include <string>
#include <vector>

namespace QVDeviceManager::Wsd {

struct PrinterEntry {
    std::u16string name, port;
};

// Every printer of the spooler (local, connections and network; level 5), in its order; empty on
// any failure.
std::vector<PrinterEntry> EnumPrinters();

// Whether the queue is one of the product's WSD queues: a WSD port, the product's "PnPData"
// "HardwareID" and a readable "PnPData" "DeviceInstanceId" (given back).
bool IsProductWsdQueue(const PrinterEntry& printer, std::u16string& instanceId);

// The thread in the single-threaded apartment for the scope of the object.
class CComApartment {
public:
    CComApartment();
    ~CComApartment();
    CComApartment(const CComApartment&) = delete;
    CComApartment& operator=(const CComApartment&) = delete;

private:
    bool m_bInitialised = false;
};

// A new Function Discovery object (in-process).
HRESULT CreateFunctionDiscovery(CComPtr<IFunctionDiscovery>& discovery);
// The PnP provider's instances, all subcategories.
HRESULT GetPnpInstances(IFunctionDiscovery* discovery, CComPtr<IFunctionInstanceCollection>& instances);

// A text property (at most `maxChars` characters kept); false when the store has none.
bool ReadText(IPropertyStore* store, REFPROPERTYKEY key, std::u16string& text, size_t maxChars = 255);
// A text-list property; false when the store has none.
bool ReadList(IPropertyStore* store, REFPROPERTYKEY key, std::vector<std::u16string>& texts);

bool EqualsNoCase(const std::u16string& a, const std::u16string& b);

}  // namespace QVDeviceManager::Wsd
