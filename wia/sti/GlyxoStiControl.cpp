// CGlyxoStiControl: the model strings read once from the scanner, and the scanner object that
// watches the device's buttons through its IStiHandler.
#include "wia/sti/GlyxoStiControl.h"

#include "wia/FunctionTrace.h"
#include "wia/WiaLog.h"
#include "wia/bridge/GlyxoDevUtil.h"
#include "wia/client/ScanGlyxo.h"
#include "wia/sti/RegUtil.h"

#include "platform/unique_hkey.h"

#include <algorithm>
#include <iterator>
#include <memory>

namespace ZQWIA {

using Glyxo::CRegUtil;
using Glyxo::CScanGlyxo;

namespace {

// The scanner's model number: narrow text of the thread's code page, up to its first NUL and never
// past its 16 bytes.
std::u16string ModelNumberText(const SCANNER_CAPABILITIES& caps) {
    // The length stops at the first NUL or at the field's 16 bytes, so an unterminated field is
    // never read past its end.
    const char* bytes = reinterpret_cast<const char*>(caps.byModelNumber);
    int length = 0;
    while (length < static_cast<int>(sizeof(caps.byModelNumber)) && bytes[length]) ++length;
    if (length == 0) return {};
    WCHAR text[sizeof(caps.byModelNumber)] = {};
    const int chars = MultiByteToWideChar(CP_THREAD_ACP, 0, bytes, length, text, static_cast<int>(std::size(text)));
    // A failed conversion returns 0 and yields an empty string.
    return std::u16string(text, chars > 0 ? static_cast<size_t>(chars) : 0);
}

}  // namespace

HRESULT CGlyxoStiControl::Initialize(const DEVICE_PARAMETERS& parameters, DWORD stiCapabilities,
                                     HKEY parametersKey) {
    static const WCHAR* const kName = u"CGlyxoStiControl::Initialize";
    FunctionTrace trace(kName);
    // Once a handler is stored, later calls return S_OK without touching the scanner again.
    if (m_pStiHandler) {
        WiaLog(kWiaLogInfo, u"%s: already initialized.", kName);
        return trace.Return(S_OK);
    }
    // The model strings are stored before the button-watching object is created; a failure there
    // ends Initialize.
    HRESULT hr = GetAndSaveModelStrings(parameters, parametersKey);
    if (FAILED(hr)) return trace.Return(hr);

    const GLYXO_DEV_INFO info = MakeDevInfo(parameters);
    CComPtr<IScanner> scanner;
    hr = CScanGlyxo::CreateScanner(&info, &scanner);
    if (FAILED(hr)) return trace.Return(hr);
    // A successful create that still gives no object is reported as E_NOINTERFACE.
    if (!scanner) return trace.Return(E_NOINTERFACE);
    // The handler's reference keeps the object alive.
    IStiHandler* handler = nullptr;
    scanner->QueryInterface(IID_IStiHandler, reinterpret_cast<void**>(&handler));
    scanner.Release();
    if (!handler) {
        WiaLog(kWiaLogError, u"%s: Glyxo driver does not implement IStiHandler.", kName);
        return trace.Return(hr);
    }
    CComPtr<IStiHandler> held;
    held.Attach(handler);
    // Sized like GLYXO_DEV_INFO::DevName, so the name is cut and NUL-ended the same way as in the
    // fixed-size form.
    WCHAR devName[sizeof(GLYXO_DEV_INFO::DevName) / sizeof(WCHAR)];
    CopyDevInfoText(devName, parameters.DevName);
    ULONG error = 0;
    hr = held->StiInitialize(devName, parameters.IOType, stiCapabilities, reinterpret_cast<HANDLE>(parametersKey),
                             &error);
    if (FAILED(hr)) return trace.Return(hr);
    // Stored only after StiInitialize succeeds, so a failed call leaves no handler and a later
    // Initialize tries again.
    m_pStiHandler = std::move(held);
    return trace.Return(hr);
}

HRESULT CGlyxoStiControl::GetAndSaveModelStrings(const DEVICE_PARAMETERS& parameters, HKEY parametersKey) {
    static const WCHAR* const kName = u"CGlyxoStiControl::GetAndSaveModelStrings";
    FunctionTrace trace(kName);
    // No session is opened when the parameters already carry both strings.
    if (!parameters.ModelString.empty() && !parameters.ExactModelString.empty()) return trace.Return(S_OK);

    const GLYXO_DEV_INFO info = MakeDevInfo(parameters);
    auto client = std::make_unique<CScanGlyxo>();
    DWORD error = 0;
    HRESULT hr = client->OpenSession(&info, &error);
    if (FAILED(hr)) return trace.Return(CGlyxoDevUtil::MapGlyxoError(hr, error));

    SCANNER_CAPABILITIES caps = {};
    client->GetScannerCapabilitiesCopy(&caps);
    const std::u16string model = ModelNumberText(caps);
    std::u16string exact;
    DWORD propertyError = 0;
    // A scanner without the property (or refusing it) leaves it empty.
    client->GetHWPropStringText(u"Exact Model String", exact, &propertyError);
    // Without the property, the exact model string falls back to the model number.
    if (exact.empty()) exact = model;

    plat::unique_hkey deviceData;
    const LONG result = RegOpenKeyExW(parametersKey, u"DeviceData", 0, KEY_ALL_ACCESS, deviceData.put());
    // A registry failure is only logged; the session is still closed and S_OK returned.
    if (result != ERROR_SUCCESS) {
        WiaLog(kWiaLogError, u"%s: Failed to open %s key for all access. lResult=%d", kName, u"DeviceData", result);
    } else {
        CRegUtil::SetRegValue(deviceData.get(), u"ModelString", model);
        CRegUtil::SetRegValue(deviceData.get(), u"ExactModelString", exact);
    }
    // The session is closed and the client destroyed before returning, whether or not the values
    // were written.
    client->CloseSession(&error);
    client.reset();
    return trace.Return(S_OK);
}

DWORD CGlyxoStiControl::GetNumStiEvents() {
    ULONG count = 0;
    // Without a handler, or when the handler fails, the count is 0.
    if (m_pStiHandler && FAILED(m_pStiHandler->GetNumStiEvents(&count))) count = 0;
    return count;
}

HRESULT CGlyxoStiControl::GetStiEventInfo(DWORD index, GUID* guid, std::u16string* name) {
    if (!m_pStiHandler) return E_FAIL;
    STI_EVENT_INFO info = {};
    const HRESULT hr = m_pStiHandler->GetStiEventInfo(index, &info);
    if (FAILED(hr)) return hr;
    if (guid) *guid = info.guid;
    if (name) {
        const WCHAR* begin = info.szName;
        // The name ends at the first NUL, or at the end of the array when it has none.
        name->assign(begin, std::find(begin, begin + std::size(info.szName), u'\0'));
    }
    return hr;
}

HRESULT CGlyxoStiControl::SetStiEventHandle(HANDLE event) {
    // Without a handler these calls do nothing and report S_OK.
    return m_pStiHandler ? m_pStiHandler->SetStiEventHandle(event) : S_OK;
}

HRESULT CGlyxoStiControl::GetStiEventGuid(GUID* guid) {
    return m_pStiHandler ? m_pStiHandler->GetStiEventGuid(guid) : S_OK;
}

HRESULT CGlyxoStiControl::EnableStiEventMonitoring() {
    return m_pStiHandler ? m_pStiHandler->EnableStiEventMonitoring() : S_OK;
}

HRESULT CGlyxoStiControl::DisableStiEventMonitoring(LONG deviceDisconnected) {
    return m_pStiHandler ? m_pStiHandler->DisableStiEventMonitoring(deviceDisconnected) : S_OK;
}

}  // namespace ZQWIA
