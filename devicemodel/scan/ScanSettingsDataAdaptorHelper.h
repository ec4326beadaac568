// CScanSettingsDataAdaptorHelper: the writer of the ScanSettings document that starts a scan job.
#pragma once

#include <windows.h>

#include "devicemodel/binding/ScanEnumMappers.h"
#include "devicemodel/documents/XmlDocumentFactoryAggregator.h"
#include "devicemodel/scan/ScanRecords.h"

namespace QVDeviceModel {

// Made on its caller's stack for one document; one thread.
class CScanSettingsDataAdaptorHelper {
public:
    CScanSettingsDataAdaptorHelper();
    virtual ~CScanSettingsDataAdaptorHelper();
    CScanSettingsDataAdaptorHelper(const CScanSettingsDataAdaptorHelper&) = delete;
    CScanSettingsDataAdaptorHelper& operator=(const CScanSettingsDataAdaptorHelper&) = delete;

    // A new "scan:ScanSettings" document made through the factory from the settings, its
    // elements in this fixed order: XResolution, YResolution, XStart, YStart, Width, Height,
    // Format, CompressionQFactor, ColorSpace, BitDepth, InputSource, GrayRendering, ToneMap
    // (Gamma, Brightness, Contrast, Highlite, Shadow, Threshold), SharpeningLevel, NoiseRemoval,
    // ContentType, then for the feeder (InputSource 2) one AdfOptions with "Duplex" and one with
    // "SelectSinglePage" as their flags ask. An enumerated number outside its table is written as
    // its default (Raw, Color, 8, Platen, NTSC, Photo). The caller owns one reference on the
    // document (also after E_SM_INFORMATIONNOTSUPPLIED, for a document of another kind).
    HRESULT GetScanSettingsPayload(IXmlDocumentFactory* factory, const ScanJobSettings& settings,
                                   IXmlDocument** document);

private:
    CColorSpaceMapper m_mapperColorSpace;
    CFormatMapper m_mapperFormat;
    CBitDepthMapper m_mapperBitDepth;
    CGrayRenderingMapper m_mapperGrayRendering;
    CInputSourceMapper m_mapperInputSource;
    CContentTypeMapper m_mapperContentType;
    CAdfOptionMapper m_mapperAdfOption;
};

}  // namespace QVDeviceModel
