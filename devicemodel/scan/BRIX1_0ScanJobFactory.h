// CBRIX1_0ScanJobFactory: the job factory of version 1.0 of the device's scan protocol, reached
// through the exported Create_BRIX_Scan_JobFactory.
#pragma once

#include <windows.h>

#include "devicemodel/scan/IScanJobFactory.h"
#include "foundation/utils/IDisposableImpl.h"

namespace QVDeviceModel {

// Holds one reference of each part of the document layer given to Initialize and hands them to
// every object it creates. Used from one thread at a time.
class CBRIX1_0ScanJobFactory : public IDisposableImpl, public IScanJobFactory {
public:
    QV_IMPLEMENT_IDISPOSABLE

    // The device is borrowed (the device manager owns it); it may be null.
    explicit CBRIX1_0ScanJobFactory(QVDeviceManager::IDevice* device);
    ~CBRIX1_0ScanJobFactory() override;
    CBRIX1_0ScanJobFactory(const CBRIX1_0ScanJobFactory&) = delete;
    CBRIX1_0ScanJobFactory& operator=(const CBRIX1_0ScanJobFactory&) = delete;

    HRESULT Initialize(IXmlDocumentFactory* documentFactory, IXmlDocumentCache* documentCache,
                       QVIOStack::IHTTPClient* client) override;
    HRESULT CreateScanJob(IScanJob** job) override;
    // A new walk-up scan object initialised with the factory's device and document layer (one
    // reference for the caller); E_POINTER for no out pointer, else *walkup null and the
    // object's Initialize result when it fails, E_OUTOFMEMORY when none could be made.
    HRESULT CreateWalkupScanInterface(IWalkupScan** walkup) override;

private:
    QVDeviceManager::IDevice* m_device;
    IXmlDocumentFactory* m_documentFactory = nullptr;
    IXmlDocumentCache* m_documentCache = nullptr;
    QVIOStack::IHTTPClient* m_client = nullptr;
};

}  // namespace QVDeviceModel
