// The document factory aggregator of the scan service: the fourteen factories of the scan,
// walk-up and device-management documents it reads and writes.
//
// Reference counted; Initialize runs once before the aggregator is shared (see the base).
#pragma once

#include "devicemodel/documents/XmlDocumentFactoryAggregator.h"

namespace QVDeviceModel {

class CScanXmlDocumentFactoryAggregator : public CXmlDocumentFactoryAggregator {
public:
    CScanXmlDocumentFactoryAggregator();
    ~CScanXmlDocumentFactoryAggregator() override;

    // Creates and registers the fourteen factories in order. A failed registration is logged and
    // the others are still registered (E_FAIL at the end); an allocation failure is logged and
    // ends at once with E_OUTOFMEMORY.
    HRESULT Initialize() override;
};

}  // namespace QVDeviceModel
