// The collection of network devices: listing the installed ones, adding and finding found ones.
#include "devicemanager/NetworkDevices.h"

#include "devicemanager/DeviceManagerLog.h"
#include "devicemanager/PrintUtil.h"
#include "devicemanager/WSDNetworkDevice.h"
#include "devicemanager/WsdUtil.h"
#include "foundation/utils/SxSConfig.h"
#include "foundation/logging/LogFunction.h"
#include "foundation/utils/FileUtils.h"
#include "foundation/utils/KernelObjectUtils.h"
#include "foundation/utils/Progress.h"

#include <list>
#include <memory>
#include <new>
#include <vector>

namespace QVDeviceManager {

namespace {

QVLogging::CLogSourceFile g_sourceFile(u"NetworkDevices");

}  // namespace

// The collection is cleared first, so devices held before the call are gone even when listing is
// cancelled or fails. The outer aggregator is built with 2 and advanced once after the INI files
// are listed and once after they are loaded; loading reports through a nested aggregator built
// with the file count.
HRESULT CNetworkDevices::GetInstalledDevices(QVUtils::IProgress* progress) {
    QVLogging::CLogFunction log(DeviceManagerLogModule(), &g_sourceFile,
                                u"QVDeviceManager::CNetworkDevices::GetInstalledDevices", __LINE__);
    HRESULT hr = 0;
    try {
        QVUtils::CProgressAggregator aggregator(progress, 2);
        Clear();
        // A false answer from ReportMessage is taken as cancellation before any folder is read.
        if (!aggregator.ReportMessage(9)) {
            hr = DMError_Cancelled;
        } else {
            std::list<std::u16string> files;
            QVUtils::CFileUtils::GetFilesInFolder(CNetworkDevice::GetNetworkDevicesFolder(), u"*.ini", files);
            // A cancel here skips the loading loop, because hr is no longer 0.
            if (!aggregator.NextStep(0)) hr = DMError_Cancelled;
            if (hr == 0 && !files.empty()) {
                QVUtils::CProgressAggregator steps(&aggregator, static_cast<DWORD>(files.size()));
                for (const std::u16string& path : files) {
                    auto device = std::make_unique<CNetworkDevice>();
                    HRESULT loaded = device->InitFromFile(path, nullptr, &steps);
                    // Only out-of-memory and cancellation stop the loop. Any other code only drops
                    // this file's device.
                    if (loaded == DMError_OutOfMemory || loaded == DMError_Cancelled) {
                        hr = loaded;
                        break;
                    }
                    // A file that does not load (keys missing, another model) is skipped.
                    if (loaded == 0) Append(std::move(device));
                    // The nested step advances after every file, loaded or skipped, so 4 files
                    // give 4 steps whatever their outcome.
                    if (!steps.NextStep(0)) {
                        hr = DMError_Cancelled;
                        break;
                    }
                }
            }
            // The closing outer step is reported only when nothing failed before it.
            if (hr == 0 && !aggregator.NextStep(0)) hr = DMError_Cancelled;
        }
    } catch (const std::bad_alloc&) {
        // Devices appended before the allocation failure stay in the collection.
        hr = DMError_OutOfMemory;
    }
    // The WSD printers are listed whatever the INI files gave.
    if (QVUtils::CKernelObjectUtils::IsVistaOrLater()) GetAllWSDInstalledDevices();
    return log.m_hr = hr;
}

// A printer is kept only when its port's monitor is the WSD one and Wsd::IsProductWsdQueue accepts
// it; that check also yields the device-instance ID the new device is initialised from. The
// aggregator has no parent progress and one step per enumerated printer.
HRESULT CNetworkDevices::GetAllWSDInstalledDevices() {
    QVLogging::CLogFunction log(DeviceManagerLogModule(), &g_sourceFile,
                                u"QVDeviceManager::CNetworkDevices::GetAllWSDInstalledDevices", __LINE__);
    HRESULT hr = 0;
    try {
        const std::vector<Wsd::PrinterEntry> printers = Wsd::EnumPrinters();
        if (!printers.empty()) {
            QVUtils::CProgressAggregator aggregator(nullptr, static_cast<DWORD>(printers.size()));
            for (const Wsd::PrinterEntry& printer : printers) {
                if (!CPrintUtil::IsWSDPrinter(printer.port)) {
                    log.Log(QVLogging::LOG_INFO, __LINE__, u"Its not a WSD Printer, port Name=%s", printer.port);
                    continue;
                }
                log.Log(QVLogging::LOG_INFO, __LINE__, u"Its a WSD Printer, port Name=%s", printer.port);
                std::u16string instanceId;
                // Queues of other products are skipped without a log line.
                if (!Wsd::IsProductWsdQueue(printer, instanceId)) continue;
                auto device = std::make_unique<CWSDNetworkDevice>();
                std::u16string driver;
                // The lookup's result is not checked, so the driver name may be set empty.
                CPrintUtil::GetPrinterDataValue(printer.name.c_str(), u"DsSpooler", u"driverName", driver);
                device->SetDriverName(driver);
                device->SetFriendlyName(printer.name);
                device->SetModelName(QVUtils::CSxSConfig::GetModelName());
                device->SetPortName(printer.port);
                HRESULT init = device->Init(CDevNode(instanceId.c_str()), &aggregator);
                if (init == 0) {
                    bool duplicate = false;
                    // Every held device is scanned, but only devices installed through WSD can
                    // count as duplicates. A device loaded from an INI file with the same GUID
                    // does not block the append.
                    for (const auto& held : m_devices)
                        duplicate = duplicate || (held->IsWsdInstall() && Wsd::EqualsNoCase(held->GetGUID(), device->GetGUID()));
                    if (!duplicate) Append(std::move(device));
                    // A cancel ends the loop with hr still 0. The step advances only after a
                    // successful Init.
                    if (!aggregator.NextStep(0)) break;
                } else if (init == DMError_OutOfMemory || init == DMError_Cancelled) {
                    hr = init;
                    break;
                }
            }
        }
    } catch (const std::bad_alloc&) {
        hr = DMError_OutOfMemory;
    }
    // The count includes the devices loaded from INI files.
    log.Log(QVLogging::LOG_INFO, __LINE__, u"Total Dveices m_Devices = %d", static_cast<INT>(m_devices.size()));
    return log.m_hr = hr;
}

// A null device, a null ID or an empty ID is refused. FindDevice matches the ID exactly. A held
// device that fails re-initialisation stays in the collection, and its error is returned.
HRESULT CNetworkDevices::AddDevice(QVDiscovery::IDiscoveredDevice* discovered, CNetworkDevice** out,
                                   QVUtils::IProgress* progress) {
    QVLogging::CLogFunction log(DeviceManagerLogModule(), &g_sourceFile, u"QVDeviceManager::CNetworkDevices::AddDevice",
                                __LINE__);
    if (!discovered || !discovered->GetID() || !*discovered->GetID()) return log.m_hr = DMError_InvalidArg;
    try {
        CNetworkDevice* held = nullptr;
        if (FindDevice(discovered->GetID(), &held) == 0) {
            HRESULT hr = held->Init(discovered, progress);
            if (hr != 0) {
                log.Log(QVLogging::LOG_ERROR, __LINE__, u"CNetworkDevice::Init failed, err=%d", hr);
                return log.m_hr = hr;
            }
            if (out) *out = held;
            return log.m_hr = 0;
        }
        auto device = std::make_unique<CNetworkDevice>();
        HRESULT hr = device->Init(discovered, progress);
        if (hr != 0) return log.m_hr = hr;
        // The pointer is taken before the move; moving the unique_ptr does not move the device, so
        // *out stays valid while the collection holds it.
        if (out) *out = device.get();
        Append(std::move(device));
        return log.m_hr = 0;
    } catch (const std::bad_alloc&) {
        return log.m_hr = DMError_OutOfMemory;
    }
}

// The GUID is compared with ==, so the match is exact and case-sensitive. out is left untouched
// when nothing matches.
HRESULT CNetworkDevices::FindDevice(LPCWSTR guid, CNetworkDevice** out) {
    if (!guid || !*guid || !out) return DMError_InvalidArg;
    for (const auto& device : m_devices) {
        if (device->GetGUID() == guid) {
            *out = device.get();
            return 0;
        }
    }
    return DMError_NotFound;
}

}  // namespace QVDeviceManager
