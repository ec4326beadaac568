// The reader of the device's ScanCaps document.
#include "devicemodel/scan/ScanDataAdaptorScanCapsHelper.h"

#include "devicemodel/DeviceModelErrors.h"
#include "devicemodel/binding/CQVScanXml.h"
#include "devicemodel/resources/ResourceTypes.h"
#include "devicemodel/scan/ScanElements.h"
#include "devicemodel/service/DeviceModelLog.h"
#include "foundation/logging/LogFunction.h"

#include <utility>

namespace QVDeviceModel {

using QVLogging::CLogFunction;
using QVLogging::LOG_ERROR;
using QVLogging::LOG_EXCEPTION;
using namespace ScanElements;

// Declares a local CLogFunction named log in the calling method. The methods that use it return
// through "log.m_hr = ...", so the result they log and the result they return are the same value.
#define SCANCAPS_LOG(name)                                                                                    \
    CLogFunction log(BrixScanLogModule(), LogSourceFile(LogSource::ScanDataAdaptorScanCapsHelper), name, \
                     __LINE__)

namespace {

// Maps the text of every child of that name, in order, and appends the numbers (0 for a text the
// mapper does not know).
template <class TMapper>
void AppendMapped(const TMapper& mapper, const altova::TypeBase& parent, const char16_t* child,
                  std::vector<LONG>& numbers) {
    for (const altova::TypeBase& element : Children(parent, child)) {
        LONG number = 0;
        // The mapper's own result is discarded. Each child still appends exactly one number, so
        // the vector holds one entry per child, in document order.
        mapper.MapSchemaToEnum(element.GetText(), number);
        numbers.push_back(number);
    }
}

}  // namespace

// Takes one AddRef on a non-null cache. The helper keeps it for its whole life, and every reader
// fetches through it.
CScanDataAdaptorScanCapsHelper::CScanDataAdaptorScanCapsHelper(IXmlDocumentCache* cache)
    : m_pIXmlDocumentCache(cache) {
    SCANCAPS_LOG(u"QVDeviceModel::CScanDataAdaptorScanCapsHelper::CScanDataAdaptorScanCapsHelper");
    if (m_pIXmlDocumentCache) m_pIXmlDocumentCache->AddRef();
}

// Calls Dispose on the same pointer under the same null test as the constructor, which pairs it
// with that AddRef.
CScanDataAdaptorScanCapsHelper::~CScanDataAdaptorScanCapsHelper() {
    SCANCAPS_LOG(u"QVDeviceModel::CScanDataAdaptorScanCapsHelper::~CScanDataAdaptorScanCapsHelper");
    if (m_pIXmlDocumentCache) m_pIXmlDocumentCache->Dispose();
}

// Every reader calls this once per question, so each question asks the cache for the ScanCaps type
// again. A null cache gives E_UNEXPECTED without logging failureLine. failureLine is logged only
// when the cache's GetDocument fails.
HRESULT CScanDataAdaptorScanCapsHelper::FetchDocument(IXmlDocument** document, const WCHAR* failureLine) {
    SCANCAPS_LOG(u"QVDeviceModel::CScanDataAdaptorScanCapsHelper::FetchDocument");
    if (!m_pIXmlDocumentCache) return log.m_hr = E_UNEXPECTED;
    HRESULT hr = m_pIXmlDocumentCache->GetDocument(ResourceTypes::scan_ScanCaps.GetTypeName(), document, nullptr);
    if (FAILED(hr)) log.Log(LOG_ERROR, __LINE__, failureLine);
    return log.m_hr = hr;
}

// Throws CXmlNotAccessibleException when the document is null or has no ScanCaps root. Every
// reader catches that exception and reports E_SM_INFORMATIONNOTSUPPLIED, so no exception leaves
// this helper.
altova::TypeBase CScanDataAdaptorScanCapsHelper::AccessScanCaps(IXmlDocument* document) {
    if (!document) throw CXmlNotAccessibleException("AccessScanCaps");
    QVScanXml::CQVScanXml binding = document->GetDocument<QVScanXml::CQVScanXml>();
    QVScanXml::scan::CScanCaps caps = binding.ScanCaps.first();
    if (!caps) throw CXmlNotAccessibleException("AccessScanCaps");
    return caps;
}

// Like the Platen and Adf accessors below, this starts from the ScanCaps root and goes through
// Require with the element name and a label for the exception.
altova::TypeBase CScanDataAdaptorScanCapsHelper::AccessColorEntries(IXmlDocument* document) {
    return Require(AccessScanCaps(document), u"ColorEntries", "AccessColorEntries");
}

altova::TypeBase CScanDataAdaptorScanCapsHelper::AccessPlaten(IXmlDocument* document) {
    return Require(AccessScanCaps(document), u"Platen", "AccessPlaten");
}

altova::TypeBase CScanDataAdaptorScanCapsHelper::AccessAdf(IXmlDocument* document) {
    return Require(AccessScanCaps(document), u"Adf", "AccessAdf");
}

// Only 1 (Platen) and 2 (Adf) are accepted. Any other value, including 0 for no selected source,
// throws, so every per-source reader answers E_SM_INFORMATIONNOTSUPPLIED for it.
altova::TypeBase CScanDataAdaptorScanCapsHelper::AccessInputSourceCaps(IXmlDocument* document, LONG inputSource) {
    if (inputSource == 1) return Require(AccessPlaten(document), u"InputSourceCaps", "AccessInputSourceCaps");
    if (inputSource == 2) return Require(AccessAdf(document), u"InputSourceCaps", "AccessInputSourceCaps");
    throw CXmlNotAccessibleException("AccessInputSourceCaps");
}

HRESULT CScanDataAdaptorScanCapsHelper::GetColorEntries(std::vector<ColorEntryInfo>& entries) {
    SCANCAPS_LOG(u"QVDeviceModel::CScanDataAdaptorScanCapsHelper::GetColorEntries");
    // Cleared first, so every failure that returns before the loop leaves the caller with an empty
    // list.
    entries.clear();
    CDocumentRef document;
    HRESULT hr = FetchDocument(&document, u"CScanDataAdaptorScanCapsHelper::GetColorEntries Unable to access ScanCaps resource");
    if (FAILED(hr)) return log.m_hr = hr;
    // A fetch that succeeds but yields no document is reported as E_ACCESSDENIED, as in every
    // reader below.
    if (!document) return log.m_hr = E_ACCESSDENIED;
    hr = E_SM_INFORMATIONNOTSUPPLIED;
    try {
        std::vector<altova::TypeBase> found = Children(AccessColorEntries(document.get()), u"ColorEntry");
        // No ColorEntry children means E_SM_INFORMATIONNOTSUPPLIED, and the list stays empty.
        if (found.empty()) return log.m_hr = hr;
        entries.reserve(found.size());
        for (const altova::TypeBase& entry : found) {
            ColorEntryInfo info;
            if (altova::TypeBase type = Child(entry, u"ColorType")) hr = m_mapperColorType.MapSchemaToEnum(type.GetText(), info.ColorType);
            // Formats, ImageTransforms and GrayRenderings are optional. An entry without one of
            // them keeps that vector empty, and the entry is still appended.
            if (altova::TypeBase formats = Child(entry, u"Formats")) AppendMapped(m_mapperFormat, formats, u"Format", info.Formats);
            if (altova::TypeBase transforms = Child(entry, u"ImageTransforms"))
                AppendMapped(m_mapperImageTransform, transforms, u"ImageTransform", info.ImageTransforms);
            if (altova::TypeBase renderings = Child(entry, u"GrayRenderings"))
                AppendMapped(m_mapperGrayRendering, renderings, u"GrayRendering", info.GrayRenderings);
            entries.push_back(std::move(info));
        }
        // Reached only after every entry has been appended. An exception part-way through leaves
        // the entries appended before it in place, while the result becomes
        // E_SM_INFORMATIONNOTSUPPLIED.
        hr = S_OK;
    } catch (const CXmlNotAccessibleException& e) {
        log.Log(LOG_EXCEPTION, __LINE__, u"%S", e.what());
        hr = E_SM_INFORMATIONNOTSUPPLIED;
    }
    return log.m_hr = hr;
}

// Appends to the caller's vector without clearing it. A caller that reuses the vector across
// sources gets both lists concatenated.
HRESULT CScanDataAdaptorScanCapsHelper::GetResolutions(LONG inputSource, std::vector<ResolutionInfo>& resolutions) {
    SCANCAPS_LOG(u"QVDeviceModel::CScanDataAdaptorScanCapsHelper::GetResolutions");
    CDocumentRef document;
    HRESULT hr = FetchDocument(&document, u"CScanDataAdaptorScanCapsHelper::GetResolutions Unable to access ScanCaps resource");
    if (FAILED(hr)) return log.m_hr = hr;
    if (!document) return log.m_hr = E_ACCESSDENIED;
    hr = E_SM_INFORMATIONNOTSUPPLIED;
    try {
        // A source other than 1 or 2 throws here, before anything is appended.
        altova::TypeBase supported = Child(AccessInputSourceCaps(document.get(), inputSource), u"SupportedResolutions");
        for (const altova::TypeBase& resolution : Children(supported, u"Resolution")) {
            ResolutionInfo info;
            // The result turns to S_OK once any Resolution has at least one of the four readable
            // parts. A Resolution with none is still appended. For example, two Resolution
            // elements, one empty and one with XResolution 300, append two records and give S_OK.
            if (altova::TypeBase x = Child(resolution, u"XResolution")) {
                info.XResolution = ReadNonNegative(x);
                hr = S_OK;
            }
            if (altova::TypeBase y = Child(resolution, u"YResolution")) {
                info.YResolution = ReadNonNegative(y);
                hr = S_OK;
            }
            if (altova::TypeBase ccd = Child(resolution, u"NumCcd")) {
                info.NumCcd = ReadNonNegative(ccd);
                hr = S_OK;
            }
            if (altova::TypeBase types = Child(resolution, u"ColorTypes")) {
                // An empty ColorTypes element neither appends anything nor counts toward success.
                if (Child(types, u"ColorType")) {
                    AppendMapped(m_mapperColorType, types, u"ColorType", info.ColorTypes);
                    hr = S_OK;
                }
            }
            resolutions.push_back(std::move(info));
        }
    } catch (const CXmlNotAccessibleException& e) {
        log.Log(LOG_EXCEPTION, __LINE__, u"%S", e.what());
        hr = E_SM_INFORMATIONNOTSUPPLIED;
    }
    return log.m_hr = hr;
}

HRESULT CScanDataAdaptorScanCapsHelper::GetModelName(std::u16string& modelName) {
    SCANCAPS_LOG(u"QVDeviceModel::CScanDataAdaptorScanCapsHelper::GetModelName");
    CDocumentRef document;
    HRESULT hr = FetchDocument(&document, u"CScanDataAdaptorScanCapsHelper::GetModelName: Unable to access ScanCaps resource");
    if (FAILED(hr)) return log.m_hr = hr;
    // Unlike the other readers, this one logs the missing-document case before returning
    // E_ACCESSDENIED.
    if (!document) {
        log.Log(LOG_ERROR, __LINE__, u"CScanDataAdaptorScanCapsHelper::GetModelName: E_ACCESSDENIED");
        return log.m_hr = E_ACCESSDENIED;
    }
    hr = E_SM_INFORMATIONNOTSUPPLIED;
    try {
        altova::TypeBase deviceCaps = Child(AccessScanCaps(document.get()), u"DeviceCaps");
        // A missing DeviceCaps is logged. A missing ModelName below is not logged; both give
        // E_SM_INFORMATIONNOTSUPPLIED.
        if (!deviceCaps) {
            log.Log(LOG_ERROR, __LINE__, u"CScanDataAdaptorScanCapsHelper::GetModelName: E_SM_INFORMATIONNOTSUPPLIED");
            return log.m_hr = hr;
        }
        if (altova::TypeBase name = Child(deviceCaps, u"ModelName")) {
            // The output is written only here, so on every failure the caller's string keeps its
            // previous text.
            modelName = name.GetText();
            hr = S_OK;
        }
    } catch (const CXmlNotAccessibleException& e) {
        log.Log(LOG_EXCEPTION, __LINE__, u"%S", e.what());
        hr = E_SM_INFORMATIONNOTSUPPLIED;
    }
    return log.m_hr = hr;
}

// Shared by the eight per-source getters below. They differ only in the element name under the
// selected source's InputSourceCaps and in the text logged when the fetch fails.
HRESULT CScanDataAdaptorScanCapsHelper::GetSourceValue(LONG inputSource, const char16_t* element,
                                                       const WCHAR* failureLine, LONG& value) {
    SCANCAPS_LOG(u"QVDeviceModel::CScanDataAdaptorScanCapsHelper::GetSourceValue");
    CDocumentRef document;
    HRESULT hr = FetchDocument(&document, failureLine);
    if (FAILED(hr)) return log.m_hr = hr;
    if (!document) return log.m_hr = E_ACCESSDENIED;
    hr = E_SM_INFORMATIONNOTSUPPLIED;
    try {
        if (altova::TypeBase found = Child(AccessInputSourceCaps(document.get(), inputSource), element)) {
            // value is written only when the element exists. On any failure the caller's variable
            // is left as it was.
            value = ReadNonNegative(found);
            hr = S_OK;
        }
    } catch (const CXmlNotAccessibleException& e) {
        log.Log(LOG_EXCEPTION, __LINE__, u"%S", e.what());
        hr = E_SM_INFORMATIONNOTSUPPLIED;
    }
    return log.m_hr = hr;
}

HRESULT CScanDataAdaptorScanCapsHelper::GetMaxXRes(LONG inputSource, LONG& value) {
    return GetSourceValue(inputSource, u"MaxOpticalXResolution",
                          u"CScanDataAdaptorScanCapsHelper::GetMaxXRes: Unable to retrieve ScanCaps resource", value);
}

HRESULT CScanDataAdaptorScanCapsHelper::GetMaxYRes(LONG inputSource, LONG& value) {
    return GetSourceValue(inputSource, u"MaxOpticalYResolution",
                          u"CScanDataAdaptorScanCapsHelper::GetMaxYRes: Unable to retrieve ScanCaps resource", value);
}

// The minimum X and Y getters both read MinResolution, so for the same source they always return
// the same value.
HRESULT CScanDataAdaptorScanCapsHelper::GetMinXRes(LONG inputSource, LONG& value) {
    return GetSourceValue(inputSource, u"MinResolution",
                          u"CScanDataAdaptorScanCapsHelper::GetMinXRes: Unable to access ScanCaps resource", value);
}

HRESULT CScanDataAdaptorScanCapsHelper::GetMinYRes(LONG inputSource, LONG& value) {
    return GetSourceValue(inputSource, u"MinResolution",
                          u"CScanDataAdaptorScanCapsHelper::GetMinYRes: Unable to access ScanCaps resource", value);
}

HRESULT CScanDataAdaptorScanCapsHelper::GetMaxWidth(LONG inputSource, LONG& value) {
    return GetSourceValue(inputSource, u"MaxWidth",
                          u"CScanDataAdaptorScanCapsHelper::GetMaxWidth :Unable to retrieve ScanCaps resource", value);
}

HRESULT CScanDataAdaptorScanCapsHelper::GetMinWidth(LONG inputSource, LONG& value) {
    return GetSourceValue(inputSource, u"MinWidth",
                          u"CScanDataAdaptorScanCapsHelper::GetMinWidth Unable to access ScanCaps resource", value);
}

HRESULT CScanDataAdaptorScanCapsHelper::GetMaxHeight(LONG inputSource, LONG& value) {
    return GetSourceValue(inputSource, u"MaxHeight",
                          u"CScanDataAdaptorScanCapsHelper::GetMaxHeight Unable to access ScanCaps resource", value);
}

HRESULT CScanDataAdaptorScanCapsHelper::GetMinHeight(LONG inputSource, LONG& value) {
    return GetSourceValue(inputSource, u"MinHeight",
                          u"CScanDataAdaptorScanCapsHelper::GetMinHeight Unable to access ScanCaps resource", value);
}

// Takes no input source: FeederCapacity is always read from the Adf element. It goes through
// ReadInt rather than ReadNonNegative.
HRESULT CScanDataAdaptorScanCapsHelper::GetMaxAdfPages(LONG& value) {
    SCANCAPS_LOG(u"QVDeviceModel::CScanDataAdaptorScanCapsHelper::GetMaxAdfPages");
    CDocumentRef document;
    HRESULT hr = FetchDocument(&document, u"CScanDataAdaptorScanCapsHelper::GetMaxAdfPages Unable to access ScanCaps resource");
    if (FAILED(hr)) return log.m_hr = hr;
    if (!document) return log.m_hr = E_ACCESSDENIED;
    hr = E_SM_INFORMATIONNOTSUPPLIED;
    try {
        // AccessAdf throws when the document has no Adf element, which gives
        // E_SM_INFORMATIONNOTSUPPLIED.
        if (altova::TypeBase capacity = Child(AccessAdf(document.get()), u"FeederCapacity")) {
            value = ReadInt(capacity);
            hr = S_OK;
        }
    } catch (const CXmlNotAccessibleException& e) {
        log.Log(LOG_EXCEPTION, __LINE__, u"%S", e.what());
        hr = E_SM_INFORMATIONNOTSUPPLIED;
    }
    return log.m_hr = hr;
}

// Appends to the caller's vector without clearing it. Success requires at least one
// InputSourceOption child.
HRESULT CScanDataAdaptorScanCapsHelper::GetInputSourceOptions(LONG inputSource, std::vector<LONG>& options) {
    SCANCAPS_LOG(u"QVDeviceModel::CScanDataAdaptorScanCapsHelper::GetInputSourceOptions");
    CDocumentRef document;
    HRESULT hr = FetchDocument(&document,
                               u"CScanDataAdaptorScanCapsHelper::GetInputSourceOptions Unable to access ScanCaps resource");
    if (FAILED(hr)) return log.m_hr = hr;
    if (!document) return log.m_hr = E_ACCESSDENIED;
    hr = E_SM_INFORMATIONNOTSUPPLIED;
    try {
        altova::TypeBase list = Child(AccessInputSourceCaps(document.get(), inputSource), u"InputSourceOptions");
        if (Child(list, u"InputSourceOption")) {
            AppendMapped(m_mapperInputSourceOption, list, u"InputSourceOption", options);
            hr = S_OK;
        }
    } catch (const CXmlNotAccessibleException& e) {
        log.Log(LOG_EXCEPTION, __LINE__, u"%S", e.what());
        hr = E_SM_INFORMATIONNOTSUPPLIED;
    }
    return log.m_hr = hr;
}

// Walks the AdfOption children in order and stops at the first whose mapped number equals option,
// setting found and returning S_OK. found is never set to false here, so callers preset it. With
// no AdfOptions children the result is E_SM_INFORMATIONNOTSUPPLIED. When children exist but none
// matches, the result is the mapper's result for the last child.
HRESULT CScanDataAdaptorScanCapsHelper::FindAdfOption(const altova::TypeBase& adf, LONG option, bool& found) {
    HRESULT hr = E_SM_INFORMATIONNOTSUPPLIED;
    for (const altova::TypeBase& element : Children(Child(adf, u"AdfOptions"), u"AdfOption")) {
        LONG number = 0;
        hr = m_mapperAdfOption.MapSchemaToEnum(element.GetText(), number);
        if (number == option) {
            found = true;
            return S_OK;
        }
    }
    return hr;
}

HRESULT CScanDataAdaptorScanCapsHelper::GetDuplexInfo(bool& duplex, LONG& maxWidth, LONG& maxHeight) {
    SCANCAPS_LOG(u"QVDeviceModel::CScanDataAdaptorScanCapsHelper::GetDuplexInfo");
    // Presets for every early return: not duplex, and 5 for each extent. The extents keep 5 when
    // no duplex option is found, when AdfDuplexer is absent, or when an extent element is absent
    // or malformed.
    duplex = false;
    maxWidth = 5;
    maxHeight = 5;
    CDocumentRef document;
    HRESULT hr = FetchDocument(&document, u"CScanDataAdaptorScanCapsHelper::GetDuplexInfo Unable to access ScanCaps resource");
    if (FAILED(hr)) return log.m_hr = hr;
    if (!document) return log.m_hr = E_ACCESSDENIED;
    hr = E_SM_INFORMATIONNOTSUPPLIED;
    try {
        altova::TypeBase adf = AccessAdf(document.get());
        // The result of the duplex question is FindAdfOption's result, so a device listing options
        // without option number 3 can still answer S_OK from the mapper while duplex stays false.
        hr = FindAdfOption(adf, 3, duplex);
        if (duplex) {
            // The extents do not decide the answer: a malformed one keeps its preset value, so that
            // the flag and the result agree for every caller (the duplex question discards them).
            if (altova::TypeBase duplexer = Child(adf, u"AdfDuplexer")) {
                // Each extent gets its own try block, so a malformed width is logged and skipped
                // while the height is still read.
                for (const auto& [name, value] : {std::pair<const char16_t*, LONG*>{u"AdfDuplexMaxWidth", &maxWidth},
                                                  std::pair<const char16_t*, LONG*>{u"AdfDuplexMaxHeight", &maxHeight}}) {
                    try {
                        if (altova::TypeBase extent = Child(duplexer, name)) *value = ReadInt(extent);
                    } catch (const CXmlNotAccessibleException& e) {
                        // The exception is logged and swallowed here, so it never reaches the
                        // outer catch and never changes the result already taken from
                        // FindAdfOption.
                        log.Log(LOG_EXCEPTION, __LINE__, u"%s malformed: %S", name, e.what());
                    }
                }
            }
        }
    } catch (const CXmlNotAccessibleException& e) {
        log.Log(LOG_EXCEPTION, __LINE__, u"%S", e.what());
        hr = E_SM_INFORMATIONNOTSUPPLIED;
    }
    return log.m_hr = hr;
}

HRESULT CScanDataAdaptorScanCapsHelper::IsSinglePageSupported(bool& supported) {
    SCANCAPS_LOG(u"QVDeviceModel::CScanDataAdaptorScanCapsHelper::IsSinglePageSupported");
    // Preset so that every failure, including a fetch that fails before the ADF is looked at,
    // answers false.
    supported = false;
    CDocumentRef document;
    HRESULT hr = FetchDocument(&document,
                               u"CScanDataAdaptorScanCapsHelper::IsSinglePageSupported Unable to access ScanCaps resource");
    if (FAILED(hr)) return log.m_hr = hr;
    if (!document) return log.m_hr = E_ACCESSDENIED;
    hr = E_SM_INFORMATIONNOTSUPPLIED;
    try {
        // The answer rests only on whether option number 2 appears among the AdfOptions. A
        // document without an Adf element throws in AccessAdf and gives
        // E_SM_INFORMATIONNOTSUPPLIED with supported still false.
        hr = FindAdfOption(AccessAdf(document.get()), 2, supported);
    } catch (const CXmlNotAccessibleException& e) {
        log.Log(LOG_EXCEPTION, __LINE__, u"%S", e.what());
        hr = E_SM_INFORMATIONNOTSUPPLIED;
    }
    return log.m_hr = hr;
}

}  // namespace QVDeviceModel
