// The factory of the objects that speak the device's scan protocol: scan jobs and the walk-up
// scan object.
#pragma once

#include <windows.h>

#include "foundation/utils/Disposable.h"

namespace QVIOStack {
class IHTTPClient;
}

namespace QVDeviceManager {
class IDevice;
}

namespace QVDeviceModel {

class IXmlDocumentFactory;
class IXmlDocumentCache;
class IScanJob;
class IWalkupScan;

// Reference counted through the virtual base IDisposable. Every object it creates takes its own
// references to the document layer, so it may outlive the factory.
class IScanJobFactory : public virtual IDisposable {
public:
    // Keeps the document factory, the document cache and the HTTP client (one reference each
    // that is given); S_OK.
    virtual HRESULT Initialize(IXmlDocumentFactory* documentFactory, IXmlDocumentCache* documentCache,
                               QVIOStack::IHTTPClient* client) = 0;
    // A new, initialised scan job with one reference for the caller; *job is null on failure.
    virtual HRESULT CreateScanJob(IScanJob** job) = 0;
    // A new, initialised walk-up scan object with one reference for the caller; *walkup is null
    // on failure.
    virtual HRESULT CreateWalkupScanInterface(IWalkupScan** walkup) = 0;

protected:
    virtual ~IScanJobFactory() = default;
};

}  // namespace QVDeviceModel

// Creates a job factory for the device (which may be null: only the objects it creates need it)
// with one reference for the caller; null when none could be made (the reason is logged).
// Exported by name from the data model's library.
extern "C" QVDeviceModel::IScanJobFactory* Create_BRIX_Scan_JobFactory(QVDeviceManager::IDevice* device);
