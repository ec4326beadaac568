// The writer of the ScanSettings document.
#include "devicemodel/scan/ScanSettingsDataAdaptorHelper.h"

#include "devicemodel/DeviceModelErrors.h"
#include "devicemodel/binding/CQVScanXml.h"
#include "devicemodel/resources/ResourceTypes.h"
#include "devicemodel/scan/ScanElements.h"
#include "devicemodel/service/DeviceModelLog.h"
#include "foundation/logging/LogFunction.h"

#include "altova/Conversions.h"

namespace QVDeviceModel {

using QVLogging::CLogFunction;
using QVLogging::LOG_ERROR;
using QVLogging::LOG_EXCEPTION;
using namespace ScanElements;

// Declares a scoped CLogFunction named log in the calling function; every return below assigns
// log.m_hr first, so the recorded result is the one handed back.
#define SETTINGS_LOG(name)                                                                                    \
    CLogFunction log(BrixScanLogModule(), LogSourceFile(LogSource::ScanSettingsDataAdaptorHelper), name, \
                     __LINE__)

namespace {

// Plain unsigned decimal text with no padding or sign, e.g. 300 becomes "300" and 0 becomes "0".
std::u16string Decimal(ULONG value) { return altova::FormatUnsignedInt(value); }

// The text of the number, or of the default number when the number has none; empty when neither
// maps.
template <class TMapper>
std::u16string EnumText(const TMapper& mapper, LONG number, LONG fallback) {
    // The text starts empty and is filled by the first mapping that succeeds.
    std::u16string text;
    // The default is tried only when the caller's number fails, e.g. Format 0 (no value known)
    // fails and is written as the text of Format 1; the second mapping's result is dropped.
    if (FAILED(mapper.MapEnumToSchema(number, text))) mapper.MapEnumToSchema(fallback, text);
    return text;
}

}  // namespace

CScanSettingsDataAdaptorHelper::CScanSettingsDataAdaptorHelper() {
    SETTINGS_LOG(u"QVDeviceModel::CScanSettingsDataAdaptorHelper::CScanSettingsDataAdaptorHelper");
}

CScanSettingsDataAdaptorHelper::~CScanSettingsDataAdaptorHelper() {
    SETTINGS_LOG(u"QVDeviceModel::CScanSettingsDataAdaptorHelper::~CScanSettingsDataAdaptorHelper");
}

HRESULT CScanSettingsDataAdaptorHelper::GetScanSettingsPayload(IXmlDocumentFactory* factory,
                                                               const ScanJobSettings& settings,
                                                               IXmlDocument** document) {
    SETTINGS_LOG(u"QVDeviceModel::CScanSettingsDataAdaptorHelper::GetScanSettingsPayload");
    // A missing out pointer is refused before anything is touched; every later way out leaves
    // *document either null or set by the factory.
    if (!document) return log.m_hr = E_POINTER;
    *document = nullptr;
    // The out pointer is already cleared here, so a caller that ignores the result still sees no
    // document.
    if (!factory) {
        log.Log(LOG_ERROR, __LINE__, u"CScanSettingsDataAdaptorHelper::GetScanSettingsPayload::InitializeFactory failed %ld",
                static_cast<LONG>(E_INVALIDARG));
        return log.m_hr = E_INVALIDARG;
    }
    // On success the caller holds the factory's reference to the new document, including on every
    // failure path after this point.
    HRESULT hr = factory->CreateEmptyDocument(ResourceTypes::scan_ScanSettings.GetTypeName(), document);
    if (FAILED(hr)) {
        log.Log(LOG_ERROR, __LINE__, u"CScanSettingsDataAdaptorHelper::GetScanSettingsPayload::CreateEmptyDocument failed %ld",
                static_cast<LONG>(hr));
        return log.m_hr = hr;
    }
    // A factory that reports success but hands back no document is turned into E_ACCESSDENIED.
    if (!*document) {
        log.Log(LOG_ERROR, __LINE__, u"CScanSettingsDataAdaptorHelper::GetScanSettingsPayload::!pIXmlDocument failed %ld",
                static_cast<LONG>(E_ACCESSDENIED));
        return log.m_hr = E_ACCESSDENIED;
    }
    // This stays the result unless every append below completes.
    hr = E_SM_INFORMATIONNOTSUPPLIED;
    try {
        // Binding a document of another kind throws CXmlNotAccessibleException, which the catch
        // below turns into E_SM_INFORMATIONNOTSUPPLIED while the document stays with the caller.
        QVScanXml::CQVScanXml binding = (*document)->GetDocument<QVScanXml::CQVScanXml>();
        QVScanXml::scan::CScanSettings root = binding.ScanSettings.first();
        // An existing ScanSettings root is reused, so only one root is written even if the
        // factory's empty document already carries one.
        if (!root) root = binding.ScanSettings.append();
        // Each AppendText adds a new child at the end, so the order of these calls fixes the
        // document order. It is not the record's field order: YStart comes before Width here.
        AppendText(root, u"XResolution", Decimal(settings.XResolution));
        AppendText(root, u"YResolution", Decimal(settings.YResolution));
        AppendText(root, u"XStart", Decimal(settings.XStart));
        AppendText(root, u"YStart", Decimal(settings.YStart));
        AppendText(root, u"Width", Decimal(settings.Width));
        AppendText(root, u"Height", Decimal(settings.Height));
        // The defaults passed as the third argument are the fallback numbers: Format 1, ColorSpace
        // 3, BitDepth 2, InputSource 1, GrayRendering 1 and ContentType 1.
        AppendText(root, u"Format", EnumText(m_mapperFormat, settings.Format, 1));
        AppendText(root, u"CompressionQFactor", Decimal(settings.CompressionQFactor));
        AppendText(root, u"ColorSpace", EnumText(m_mapperColorSpace, settings.ColorSpace, 3));
        AppendText(root, u"BitDepth", EnumText(m_mapperBitDepth, settings.BitDepth, 2));
        AppendText(root, u"InputSource", EnumText(m_mapperInputSource, settings.InputSource, 1));
        AppendText(root, u"GrayRendering", EnumText(m_mapperGrayRendering, settings.GrayRendering, 1));
        // ToneMap is appended to the root before its six children are added, so it sits between
        // GrayRendering and SharpeningLevel.
        altova::TypeBase toneMap = Append(root, u"ToneMap");
        AppendText(toneMap, u"Gamma", Decimal(settings.Gamma));
        AppendText(toneMap, u"Brightness", Decimal(settings.Brightness));
        AppendText(toneMap, u"Contrast", Decimal(settings.Contrast));
        AppendText(toneMap, u"Highlite", Decimal(settings.Highlite));
        AppendText(toneMap, u"Shadow", Decimal(settings.Shadow));
        AppendText(toneMap, u"Threshold", Decimal(settings.Threshold));
        AppendText(root, u"SharpeningLevel", Decimal(settings.SharpeningLevel));
        AppendText(root, u"NoiseRemoval", Decimal(settings.NoiseRemoval));
        AppendText(root, u"ContentType", EnumText(m_mapperContentType, settings.ContentType, 1));
        // The test is on the caller's number and not on the text written. InputSource 0 is written
        // as the default source but gets no AdfOptions, and the flags are ignored for any source
        // other than 2.
        if (settings.InputSource == 2) {
            // Each flag has an AdfOptions element of its own, after ContentType.
            const struct {
                BYTE flag;
                LONG option;
            } rows[] = {{settings.AdfDuplex, 3}, {settings.AdfSelectSinglePage, 2}};
            for (const auto& row : rows) {
                std::u16string text;
                // A zero flag or an option the mapper cannot name skips its row, so zero, one or
                // two AdfOptions elements appear.
                if (!row.flag || FAILED(m_mapperAdfOption.MapEnumToSchema(row.option, text))) continue;
                // Each option gets a new AdfOptions wrapper, e.g. both flags set gives two sibling
                // AdfOptions with one AdfOption each.
                AppendText(Append(root, u"AdfOptions"), u"AdfOption", text);
            }
        }
        hr = S_OK;
    } catch (const CXmlNotAccessibleException& e) {
        log.Log(LOG_EXCEPTION, __LINE__, u"%S", e.what());
        hr = E_SM_INFORMATIONNOTSUPPLIED;
    }
    return log.m_hr = hr;
}

}  // namespace QVDeviceModel
