// Result codes of the device data model (facility 0x3E8): documents, events and jobs in the
// 0xEExx block (E_BCM_), service model and document cache in the 0xE8xx block (E_SM_).
#pragma once

#include <windows.h>

#include "devicemodel/cache/XmlFileCacheErrors.h"
#include "devicemodel/documents/XmlDocumentErrors.h"

namespace QVDeviceModel {

// A document or service request named a resource type that has no entry in the document cache.
constexpr HRESULT E_SM_RESOURCENOTREGISTERED = static_cast<HRESULT>(0x83E8E8E8u);
// A document lacks the information a reader or writer needs.
constexpr HRESULT E_SM_INFORMATIONNOTSUPPLIED = static_cast<HRESULT>(0x83E8E8EAu);
// An element of a document could not be reached.
constexpr HRESULT E_BCM_NOT_ACCESSIBLE = static_cast<HRESULT>(0x83E8EEFBu);
// The document cache gave success but no document.
constexpr HRESULT E_BCM_NULL_DOCUMENT = static_cast<HRESULT>(0x83E8EEFCu);
// The discovery tree document has no DiscoveryTree root.
constexpr HRESULT E_BCM_NO_DISCOVERY_TREE = static_cast<HRESULT>(0x83E8EEFEu);

}  // namespace QVDeviceModel
