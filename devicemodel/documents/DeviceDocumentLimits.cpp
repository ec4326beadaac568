// The bounds of a device document: the check of a text against them.
#include "devicemodel/documents/DeviceDocumentLimits.h"

#include "altova/Exception.h"
#include "altova/XmlRuntime.h"
#include "win/comdef.h"

namespace QVDeviceModel {

bool IsLoadableDeviceDocument(const std::string& text) {
    if (text.empty() || text.size() > kMaxDeviceDocumentBytes) return false;
    try {
        altova::xml::LoadDocument(reinterpret_cast<const BYTE*>(text.data()), text.size(), &kDeviceDocumentLimits);
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace QVDeviceModel
