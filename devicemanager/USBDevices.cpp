// The collection of installed USB devices: one device per composite USB node of the product.
#include "devicemanager/USBDevices.h"

#include "foundation/utils/Progress.h"

#include <memory>
#include <new>

namespace QVDeviceManager {

// Starts from an empty collection. An out-of-memory or cancelled return leaves in it the devices
// appended before that point.
HRESULT CUSBDevices::GetInstalledDevices(QVUtils::IProgress* progress) {
    Clear();
    try {
        // Two steps: enumerating the USB device nodes, then initialising a device for each of
        // them.
        QVUtils::CProgressAggregator aggregator(progress, 2);
        if (!aggregator.ReportMessage(8)) return DMError_Cancelled;
        DevNodeList nodes;
        CDevNodeManager manager;
        HRESULT hr = manager.GetDevices(nullptr, u"USB", &nodes, &aggregator);
        if (FAILED(hr)) return hr;
        if (!aggregator.NextStep(0)) return DMError_Cancelled;
        {
            // One step per node, and one step even when no node was found, so the step count given
            // to the aggregator is never zero.
            QVUtils::CProgressAggregator steps(&aggregator, nodes.empty() ? 1 : DWORD(nodes.size()));
            for (const CDevNode& node : nodes) {
                auto device = std::make_unique<CUSBDevice>();
                QVUtils::CProgressAggregator sub(&steps, 1);
                hr = device->Init(node, &sub);
                // Only running out of memory or a cancel stops the loop. Any other failure, such
                // as a node that Init does not accept, only leaves that node out.
                if (hr == DMError_OutOfMemory || hr == DMError_Cancelled) return hr;
                // The collection takes ownership only on success. A rejected device is freed when
                // the unique_ptr goes out of scope.
                if (SUCCEEDED(hr)) Append(std::move(device));
                if (!steps.NextStep(0)) return DMError_Cancelled;
            }
        }
        if (!aggregator.NextStep(0)) return DMError_Cancelled;
        return S_OK;
    } catch (const std::bad_alloc&) {
        return DMError_OutOfMemory;
    }
}

}  // namespace QVDeviceManager
