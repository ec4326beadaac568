// The scan job's way to the scan documents: the data model's scan data adaptor.
#include "devicemodel/scan/ScanJobAdaptor.h"

namespace QVDeviceModel {

HRESULT CreateScanJobAdaptor(IXmlDocumentCache*, QVIOStack::IHTTPClient*, std::unique_ptr<IScanJobAdaptor>& adaptor) {
    adaptor.reset();
    return E_NOTIMPL;
}

}  // namespace QVDeviceModel
