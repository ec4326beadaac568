// The scan service's capabilities object.
#include "devicemodel/scan/ScanCapabilities.h"

#include "devicemodel/scan/ScanDataAdaptor.h"
#include "devicemodel/service/DeviceModelLog.h"
#include "foundation/logging/LogFunction.h"

#include <new>

namespace QVDeviceModel {

using QVLogging::CLogFunction;

// Declares the local `log`; each method stores its result in log.m_hr as it returns.
#define CAPS_LOG(name) \
    CLogFunction log(ScanServiceLogModule(), LogSourceFile(LogSource::ScanCapabilities), name, __LINE__)

// Forwards a question to the adaptor.
#define CAPS_FORWARD(method, out, call)                         \
    CAPS_LOG(u"QVDeviceModel::CScanCapabilities::" method);     \
    if (!m_pAdaptor) return log.m_hr = E_UNEXPECTED;            \
    if (!(out)) return log.m_hr = E_POINTER;                    \
    return log.m_hr = m_pAdaptor->call

CScanCapabilities::CScanCapabilities() { CAPS_LOG(u"QVDeviceModel::CScanCapabilities::CScanCapabilities"); }

CScanCapabilities::~CScanCapabilities() {
    CAPS_LOG(u"QVDeviceModel::CScanCapabilities::~CScanCapabilities");
    // Releases the one reference Initialize took; an object never initialised holds none.
    if (m_pAdaptor) m_pAdaptor->Dispose();
}

HRESULT CScanCapabilities::Initialize(QVDeviceManager::IDevice* device, CScanDataAdaptor* adaptor) {
    CAPS_LOG(u"QVDeviceModel::CScanCapabilities::Initialize");
    if (!device || !adaptor) return log.m_hr = E_INVALIDARG;
    // The device is kept without a reference, and no method here reads it.
    m_pDevice = device;
    // The new adaptor gets its reference before the old one is released, so initialising again
    // with the same adaptor never lets its count reach zero in between.
    adaptor->AddRef();
    if (m_pAdaptor) m_pAdaptor->Dispose();
    m_pAdaptor = adaptor;
    return log.m_hr = S_OK;
}

// Answers the fixed type 2 without the adaptor, so it works before Initialize.
HRESULT CScanCapabilities::GetCapabilitiesType(LONG* type) {
    CAPS_LOG(u"QVDeviceModel::CScanCapabilities::GetCapabilitiesType");
    if (!type) return log.m_hr = E_INVALIDARG;
    *type = 2;
    return log.m_hr = S_OK;
}

HRESULT CScanCapabilities::SetInputSource(LONG inputSource) {
    CAPS_LOG(u"QVDeviceModel::CScanCapabilities::SetInputSource");
    if (!m_pAdaptor) return log.m_hr = E_UNEXPECTED;
    // The selection lives in the adaptor, so every capabilities object sharing it sees the new
    // source; the result is the adaptor's probe of that source's maximum X resolution.
    return log.m_hr = m_pAdaptor->SetInputSource(inputSource);
}

HRESULT CScanCapabilities::GetModelName(std::u16string* modelName) {
    // CAPS_FORWARD checks the adaptor before the out pointer, so an uninitialised object given a
    // null pointer reports E_UNEXPECTED, not E_POINTER.
    CAPS_FORWARD(u"GetModelName", modelName, GetModelName(modelName));
}

// After the same checks as the forwarded questions the derivative is always 0; the adaptor is
// never asked.
HRESULT CScanCapabilities::GetDerivative(LONG* derivative) {
    CAPS_LOG(u"QVDeviceModel::CScanCapabilities::GetDerivative");
    if (!m_pAdaptor) return log.m_hr = E_UNEXPECTED;
    if (!derivative) return log.m_hr = E_POINTER;
    *derivative = 0;
    return log.m_hr = S_OK;
}

// Each of these size and resolution answers is read for the input source last set through the
// adaptor, by this object or another.
HRESULT CScanCapabilities::GetMaxXRes(LONG* value) { CAPS_FORWARD(u"GetMaxXRes", value, GetMaxXRes(value)); }
HRESULT CScanCapabilities::GetMaxYRes(LONG* value) { CAPS_FORWARD(u"GetMaxYRes", value, GetMaxYRes(value)); }
HRESULT CScanCapabilities::GetMinXRes(LONG* value) { CAPS_FORWARD(u"GetMinXRes", value, GetMinXRes(value)); }
HRESULT CScanCapabilities::GetMinYRes(LONG* value) { CAPS_FORWARD(u"GetMinYRes", value, GetMinYRes(value)); }
HRESULT CScanCapabilities::GetMaxWidth(LONG* value) { CAPS_FORWARD(u"GetMaxWidth", value, GetMaxWidth(value)); }
HRESULT CScanCapabilities::GetMinWidth(LONG* value) { CAPS_FORWARD(u"GetMinWidth", value, GetMinWidth(value)); }
HRESULT CScanCapabilities::GetMaxHeight(LONG* value) { CAPS_FORWARD(u"GetMaxHeight", value, GetMaxHeight(value)); }
HRESULT CScanCapabilities::GetMinHeight(LONG* value) { CAPS_FORWARD(u"GetMinHeight", value, GetMinHeight(value)); }

HRESULT CScanCapabilities::GetResolutions(std::vector<ResolutionInfo>* resolutions) {
    CAPS_FORWARD(u"GetResolutions", resolutions, GetResolutions(resolutions));
}

HRESULT CScanCapabilities::GetInputSourceOptions(std::vector<LONG>* options) {
    CAPS_FORWARD(u"GetInputSourceOptions", options, GetInputSourceOptions(options));
}

HRESULT CScanCapabilities::GetColorEntries(std::vector<ColorEntryInfo>* entries) {
    CAPS_FORWARD(u"GetColorEntries", entries, GetColorEntries(entries));
}

HRESULT CScanCapabilities::IsColorTypeSupported(LONG colorType, bool* supported) {
    CLogFunction log(ScanServiceLogModule(), LogSourceFile(LogSource::ScanCapabilities),
                     u"QVDeviceModel::CScanCapabilities::IsColorTypeSupported", __LINE__, 0, false, u"eColorType = %d",
                     colorType);
    if (!m_pAdaptor) return log.m_hr = E_UNEXPECTED;
    if (!supported) return log.m_hr = E_POINTER;
    try {
        std::vector<ColorEntryInfo> entries;
        HRESULT hr = m_pAdaptor->GetColorEntries(&entries);
        // *supported is written only when the list was read, so a failing read leaves the caller's
        // value as it was.
        if (SUCCEEDED(hr)) {
            *supported = false;
            // The whole list is scanned without stopping; for example entries of color types 1 and
            // 3 with colorType 3 give true, and colorType 2 gives false.
            for (const ColorEntryInfo& entry : entries)
                if (entry.ColorType == colorType) *supported = true;
        }
        return log.m_hr = hr;
    } catch (const std::bad_alloc&) {
        return log.m_hr = E_OUTOFMEMORY;
    }
}

HRESULT CScanCapabilities::IsJPEGSupported(LONG colorType, bool* supported) {
    CLogFunction log(ScanServiceLogModule(), LogSourceFile(LogSource::ScanCapabilities),
                     u"QVDeviceModel::CScanCapabilities::IsJPEGSupported", __LINE__, 0, false, u"eColorType = %d",
                     colorType);
    if (!m_pAdaptor) return log.m_hr = E_UNEXPECTED;
    if (!supported) return log.m_hr = E_POINTER;
    try {
        std::vector<ColorEntryInfo> entries;
        HRESULT hr = m_pAdaptor->GetColorEntries(&entries);
        if (SUCCEEDED(hr)) {
            *supported = false;
            for (const ColorEntryInfo& entry : entries) {
                if (entry.ColorType != colorType) continue;
                // Only entries of the asked color type count; within them any format numbered 2
                // gives true, so an entry of another color type listing 2 does not.
                for (LONG format : entry.Formats)
                    if (format == 2) *supported = true;
            }
        }
        return log.m_hr = hr;
    } catch (const std::bad_alloc&) {
        return log.m_hr = E_OUTOFMEMORY;
    }
}

HRESULT CScanCapabilities::GetMaxAdfPages(LONG* pages) { CAPS_FORWARD(u"GetMaxAdfPages", pages, GetMaxAdfPages(pages)); }

HRESULT CScanCapabilities::IsDuplexSupported(bool* supported) {
    CAPS_LOG(u"QVDeviceModel::CScanCapabilities::IsDuplexSupported");
    // *supported is cleared before the adaptor check, so every return after a valid pointer leaves
    // it false unless the reader set it and succeeded.
    if (!supported) return log.m_hr = E_POINTER;
    *supported = false;
    if (!m_pAdaptor) return log.m_hr = E_UNEXPECTED;
    // The width and height the reader fills are not passed on.
    LONG width = 0, height = 0;
    HRESULT hr = m_pAdaptor->GetDuplexInfo(supported, &width, &height);
    // A failed answer is no duplex, whatever the reader set before it failed.
    if (hr != S_OK) *supported = false;
    // Any result other than S_OK, a success code such as S_FALSE included, becomes E_FAIL.
    return log.m_hr = hr != S_OK ? E_FAIL : S_OK;
}

HRESULT CScanCapabilities::IsSinglePageSupported(bool* supported) {
    CAPS_LOG(u"QVDeviceModel::CScanCapabilities::IsSinglePageSupported");
    if (!supported) return log.m_hr = E_POINTER;
    *supported = false;
    if (!m_pAdaptor) return log.m_hr = E_UNEXPECTED;
    HRESULT hr = m_pAdaptor->IsSinglePageSupported(supported);
    // As in IsDuplexSupported any result but S_OK becomes E_FAIL; here *supported keeps whatever
    // the reader left.
    return log.m_hr = hr != S_OK ? E_FAIL : S_OK;
}

}  // namespace QVDeviceModel
