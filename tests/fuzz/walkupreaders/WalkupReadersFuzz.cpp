// Fuzz target of the walk-up readers and the event table reader: the bytes answer every document
// request of a document cache without a device (parsed under the type asked for), and go through
// generation detection, both generations' destination readers, the event type and FindEvent.
// Every reader must come back with a result, never an exception, and keep its records sane.
#include "devicemodel/DeviceModelErrors.h"
#include "devicemodel/events/BrixEventsHelper.h"
#include "devicemodel/scan/WalkupScanDataAdaptorHelper.h"
#include "tests/devicemodel/walkup/TextDocumentCache.h"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace QVDeviceModel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 64 * 1024) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    qvtest::TextDocumentCache cache;
    cache.SetNoAutoDelete(true);
    cache.AnswerAll(text);
    try {
        CWalkupScanDataAdaptorHelper detect(&cache, 0);
        if (detect.GetSchemaVersion() != 1 && detect.GetSchemaVersion() != 2) __builtin_trap();
        WalkupScanCapsInfo caps;
        detect.GetWalkupScanCaps(caps, nullptr);
        if (caps.MaxNetworkDestinations < 0) __builtin_trap();
        for (LONG version : {1, 2}) {
            CWalkupScanDataAdaptorHelper helper(&cache, version);
            WalkupScanClients clients;
            helper.GetWalkupScanClients(clients, nullptr);
            if (clients.NetworkClients + clients.NonNetworkClients != static_cast<LONG>(clients.Clients.size()))
                __builtin_trap();
            WalkupScanClientInfo info;
            helper.GetWalkupScanClientInfo(u"/x", info, nullptr);
            LONG type = helper.GetScanEventType();
            if (type < 0 || type > 4) __builtin_trap();
        }
        IXmlDocument* table = nullptr;
        if (cache.Factory()->DeserializeFromText(u"brix:zqBrixEventTable", text, &table) == S_OK) {
            CBrixEventsHelper events(&cache, nullptr);
            DeviceEvent event;
            HRESULT hr = events.FindEvent(table, EventCategory_ScanEvent, u"/WalkupScan/WalkupScanDestinations/1", event);
            if (hr != S_OK && hr != E_BCM_EVENT_NOT_FOUND && hr != E_SM_INFORMATIONNOTSUPPLIED) __builtin_trap();
            if (hr == S_OK && event.Category != EventCategory_ScanEvent) __builtin_trap();
        }
    } catch (...) {
        __builtin_trap();  // a reader let an exception out
    }
    return 0;
}
