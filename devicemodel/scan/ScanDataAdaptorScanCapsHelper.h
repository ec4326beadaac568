// CScanDataAdaptorScanCapsHelper: the reader of the device's ScanCaps document ("scan:ScanCaps"):
// model name, extents and resolution limits of an input source, its resolutions and options, the
// colour entries, the feeder's capacity, duplex and single-page feeding.
#pragma once

#include <windows.h>

#include "altova/TypeBase.h"
#include "devicemodel/binding/ScanEnumMappers.h"
#include "devicemodel/cache/IXmlDocumentCache.h"
#include "devicemodel/scan/ScanRecords.h"

#include <string>
#include <vector>

namespace QVDeviceModel {

// Made on its caller's stack for one question and used by that thread; the cache serialises its
// own fetches. Every reader fetches the document through the cache at its registered URI. A
// missing section or element, an input source other than 1 (platen) and 2 (feeder), a document of
// another kind and an integer that is not a valid value of its element all give
// E_SM_INFORMATIONNOTSUPPLIED, keeping what was read before; an out value whose element is missing
// or malformed is left as it was.
class CScanDataAdaptorScanCapsHelper {
public:
    // Takes one reference on the cache, which must not be null.
    explicit CScanDataAdaptorScanCapsHelper(IXmlDocumentCache* cache);
    virtual ~CScanDataAdaptorScanCapsHelper();
    CScanDataAdaptorScanCapsHelper(const CScanDataAdaptorScanCapsHelper&) = delete;
    CScanDataAdaptorScanCapsHelper& operator=(const CScanDataAdaptorScanCapsHelper&) = delete;

    // Replaces the list with the colour entries in document order (an unknown text maps to 0).
    HRESULT GetColorEntries(std::vector<ColorEntryInfo>& entries);
    // Appends the input source's resolutions.
    HRESULT GetResolutions(LONG inputSource, std::vector<ResolutionInfo>& resolutions);

    HRESULT GetModelName(std::u16string& modelName);
    HRESULT GetMaxXRes(LONG inputSource, LONG& value);
    HRESULT GetMaxYRes(LONG inputSource, LONG& value);
    HRESULT GetMinXRes(LONG inputSource, LONG& value);
    HRESULT GetMinYRes(LONG inputSource, LONG& value);
    HRESULT GetMaxWidth(LONG inputSource, LONG& value);
    HRESULT GetMinWidth(LONG inputSource, LONG& value);
    HRESULT GetMaxHeight(LONG inputSource, LONG& value);
    HRESULT GetMinHeight(LONG inputSource, LONG& value);
    HRESULT GetMaxAdfPages(LONG& value);
    // Appends the input source's options (0 for an unknown text).
    HRESULT GetInputSourceOptions(LONG inputSource, std::vector<LONG>& options);
    // duplex false, extents 5 and 5 first; the extents of AdfDuplexer when Duplex is offered.
    HRESULT GetDuplexInfo(bool& duplex, LONG& maxWidth, LONG& maxHeight);
    HRESULT IsSinglePageSupported(bool& supported);

    // Element access; each raises CXmlNotAccessibleException when its element is missing.
    altova::TypeBase AccessScanCaps(IXmlDocument* document);
    altova::TypeBase AccessColorEntries(IXmlDocument* document);
    altova::TypeBase AccessPlaten(IXmlDocument* document);
    altova::TypeBase AccessAdf(IXmlDocument* document);
    // The InputSourceCaps of the platen (1) or the feeder (2).
    altova::TypeBase AccessInputSourceCaps(IXmlDocument* document, LONG inputSource);

private:
    // Fetches the document; logs `failureLine` when the cache fails.
    HRESULT FetchDocument(IXmlDocument** document, const WCHAR* failureLine);
    // One integer of a source's InputSourceCaps.
    HRESULT GetSourceValue(LONG inputSource, const char16_t* element, const WCHAR* failureLine, LONG& value);
    // Walks AdfOptions for the option; the duplex and single-page rule.
    HRESULT FindAdfOption(const altova::TypeBase& adf, LONG option, bool& found);

    IXmlDocumentCache* m_pIXmlDocumentCache;
    CColorTypeMapper m_mapperColorType;
    CFormatMapper m_mapperFormat;
    CImageTransformMapper m_mapperImageTransform;
    CGrayRenderingMapper m_mapperGrayRendering;
    CInputSourceOptionMapper m_mapperInputSourceOption;
    CAdfOptionMapper m_mapperAdfOption;
};

}  // namespace QVDeviceModel
