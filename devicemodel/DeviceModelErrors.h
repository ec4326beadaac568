// Result codes of the device data model (facility 0x3E8): documents, events and jobs in the
// 0xEExx block (E_BCM_), service model and document cache in the 0xE8xx block (E_SM_).
#pragma once

#include <windows.h>

// Typed documents and their factories (macros, as their callers test them).
// No factory is registered for the resource type.
#define E_SM_NOXSDFACTORY ((HRESULT)0x83E8E8E9u)
// A parsed document lacks the factory's root element.
#define E_BCM_UNEXPECTED_ROOT ((HRESULT)0x83E8EEDBu)
// Writing a document failed.
#define E_BCM_SERIALIZE_FAILED ((HRESULT)0x83E8EEE4u)
// Loading or parsing a document failed.
#define E_BCM_XML_PARSE_FAILED ((HRESULT)0x83E8EEFFu)

namespace QVDeviceModel {

// The XML file cache.
constexpr HRESULT E_BCM_CACHE_MISS = static_cast<HRESULT>(0x83E8EEDAu);
constexpr HRESULT E_BCM_NO_CONTENT = static_cast<HRESULT>(0x83E8EEEDu);
constexpr HRESULT E_BCM_NOT_MODIFIED = static_cast<HRESULT>(0x83E8EEECu);
constexpr HRESULT E_BCM_BAD_REQUEST = static_cast<HRESULT>(0x83E8EEEBu);
// A GET that ended by its time bound: the device did not answer in time (it trickled or stalled).
constexpr HRESULT E_BCM_TIMED_OUT = static_cast<HRESULT>(0x83E8EEDDu);
constexpr HRESULT E_SM_DEVICENOTFOUND = static_cast<HRESULT>(0x83E8E8FAu);
constexpr HRESULT E_SM_NOFILECACHE = static_cast<HRESULT>(0x83E8E8F9u);
constexpr HRESULT E_SM_DEVICENOTINSTALLED = static_cast<HRESULT>(0x83E8E8F8u);
// OpenSession: the channel stayed busy.
constexpr HRESULT E_FILECACHE_DEVICEBUSY = static_cast<HRESULT>(0x83E8FFFCu);

// Service model: the service registry, the service model factory and the scan service.

// Cancelled through the caller's progress object (the shared code of the system).
constexpr HRESULT E_SM_CANCELLED = static_cast<HRESULT>(0x83E8FFFEu);
// No service factory is registered under the service type.
constexpr HRESULT E_SM_SERVICENOTREGISTERED = static_cast<HRESULT>(0x83E8E8FDu);
// The device offers none of the service's function types.
constexpr HRESULT E_SM_FUNCTIONNOTSUPPORTED = static_cast<HRESULT>(0x83E8E8FCu);
// A new service object does not offer IServiceModelBase.
constexpr HRESULT E_SM_NOSERVICEMODELBASE = static_cast<HRESULT>(0x83E8E8FBu);
// The steps of a service's initialisation that create its device stack.
constexpr HRESULT E_SM_FILECACHENOTCREATED = static_cast<HRESULT>(0x83E8E8ECu);
constexpr HRESULT E_SM_DOCUMENTCACHENOTCREATED = static_cast<HRESULT>(0x83E8E8EBu);
constexpr HRESULT E_SM_AGGREGATORINITFAILED = static_cast<HRESULT>(0x83E8E8E7u);
constexpr HRESULT E_SM_NOHTTPCLIENT = static_cast<HRESULT>(0x83E8E8E6u);
constexpr HRESULT E_SM_ADAPTORNOTCREATED = static_cast<HRESULT>(0x83E8E8E4u);
constexpr HRESULT E_SM_AGGREGATORNOTCREATED = static_cast<HRESULT>(0x83E8E8E3u);
constexpr HRESULT E_SM_CONNECTIONNOTCREATED = static_cast<HRESULT>(0x83E8E8D6u);

// Document cache, data adaptor, readers.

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

// The scan job (facility 0x3E8, the 0xEBxx block).
constexpr HRESULT E_SCAN_ADF_COVER_OPEN = static_cast<HRESULT>(0x83E8EBF3u);
constexpr HRESULT E_SCAN_MOTOR_FAILURE = static_cast<HRESULT>(0x83E8EBF4u);
constexpr HRESULT E_SCAN_CALIBRATION_FAILURE = static_cast<HRESULT>(0x83E8EBF5u);
constexpr HRESULT E_SCAN_ADF_PICK_FAILURE = static_cast<HRESULT>(0x83E8EBF6u);
constexpr HRESULT E_SCAN_ADF_JAM = static_cast<HRESULT>(0x83E8EBF7u);
constexpr HRESULT E_SCAN_ADF_EMPTY = static_cast<HRESULT>(0x83E8EBF8u);
constexpr HRESULT E_SCAN_CALIBRATING = static_cast<HRESULT>(0x83E8EBF9u);
constexpr HRESULT E_SCAN_INVALID_STATE = static_cast<HRESULT>(0x83E8EBFAu);
constexpr HRESULT E_SCAN_CANCELLED_HOST = static_cast<HRESULT>(0x83E8EBFBu);
constexpr HRESULT E_SCAN_CANCELLED = static_cast<HRESULT>(0x83E8EBFCu);
constexpr HRESULT E_SCAN_UNSPECIFIED = static_cast<HRESULT>(0x83E8EBFDu);
constexpr HRESULT E_SCAN_CONFLICT = static_cast<HRESULT>(0x83E8EBFEu);
constexpr HRESULT E_SCAN_BUSY = static_cast<HRESULT>(0x83E8EBFFu);

// Device events and walk-up scan.

// The event long poll failed for another reason than 204, 304 or a cancel.
constexpr HRESULT E_BCM_WAIT_FOR_EVENT_LOST_CONNECTION = static_cast<HRESULT>(0x83E8EED5u);
// The device answered 304, or the wait's deadline passed without a matching event.
constexpr HRESULT E_BCM_WAIT_FOR_EVENT_TIMEOUT = static_cast<HRESULT>(0x83E8EED6u);
// The device holds no walk-up destination of this computer.
constexpr HRESULT E_BCM_NOT_SUBSCRIBED = static_cast<HRESULT>(0x83E8EED7u);
// The event table holds no matching event (or did not change).
constexpr HRESULT E_BCM_EVENT_NOT_FOUND = static_cast<HRESULT>(0x83E8EED8u);

}  // namespace QVDeviceModel
