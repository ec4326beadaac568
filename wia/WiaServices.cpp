// The throwing wrappers of the WIA service calls, with their log lines.
#include "wia/WiaServices.h"

#include "platform/unique_bstr.h"

#include "wia/WiaLog.h"
#include "wia/WiaLogLines.h"
#include "wia/WiaNames.h"

namespace ZQWIA {

namespace {

// The wrappers' function names: wide for the log, narrow for the exception.
struct Call {
    const WCHAR* wide;
    const char* narrow;
};

// Both strings come from the same token, so the logged name and the exception's name always agree.
#define WIAS_CALL(name) \
    Call { u"" #name, #name }

// The exception carries the narrow function name and the service's HRESULT unchanged.
[[noreturn]] void Throw(const Call& call, HRESULT hr) { throw CWiaServiceException(call.narrow, hr); }

// "%s: error accessing %s, hr=0x%x" at error level.
void LogAccessError(const WCHAR* function, const std::u16string& property, HRESULT hr) {
    WiaLog(kWiaLogError, u"%s: error accessing %s, hr=0x%x", function, property, static_cast<DWORD>(hr));
}

// A property wrapper's failure: logged with the property's name, thrown.
[[noreturn]] void PropertyFailure(const Call& call, PROPID id, HRESULT hr) {
    // The error line is written before the throw, so it is logged even if a caller catches and
    // carries on.
    LogAccessError(call.wide, PropertyName(id), hr);
    Throw(call, hr);
}

// A context wrapper's failure: "<function> failed, m_hr=0x%x", thrown.
[[noreturn]] void ContextFailure(const Call& call, HRESULT hr) {
    WiaLog(kWiaLogError, u"%s failed, m_hr=0x%x", call.wide, static_cast<DWORD>(hr));
    Throw(call, hr);
}

std::u16string SpecName(const PROPSPEC& spec) {
    if (spec.ulKind == PRSPEC_PROPID) return PropertyName(spec.propid);
    return spec.lpwstr ? std::u16string(spec.lpwstr) : std::u16string();
}

// The length comes from SysStringLen, so embedded nulls are kept; a null BSTR becomes empty text.
std::u16string BstrText(BSTR text) { return text ? std::u16string(text, SysStringLen(text)) : std::u16string(); }

}  // namespace

void WiaServices::ReadPropLong(BYTE* pWiasContext, PROPID id, LONG* value) {
    const Call call = WIAS_CALL(wiasReadPropLong);
    // Any result other than S_OK, including S_FALSE, is treated as a failure. The value is logged
    // only after a successful read.
    HRESULT hr = wiasReadPropLong(pWiasContext, id, value, nullptr, TRUE);
    if (hr != S_OK) PropertyFailure(call, id, hr);
    LogLongValue(call.wide, id, *value);
}

void WiaServices::ReadPropStr(BYTE* pWiasContext, PROPID id, BSTR* value) {
    const Call call = WIAS_CALL(wiasReadPropStr);
    HRESULT hr = wiasReadPropStr(pWiasContext, id, value, nullptr, TRUE);
    if (hr != S_OK) PropertyFailure(call, id, hr);
    // The temporary strings live until the end of the full expression, so both c_str pointers stay
    // valid during the logging call.
    LogTextValue(call.wide, PropertyName(id).c_str(), BstrText(*value).c_str());
}

void WiaServices::ReadPropGuid(BYTE* pWiasContext, PROPID id, GUID* value) {
    const Call call = WIAS_CALL(wiasReadPropGuid);
    HRESULT hr = wiasReadPropGuid(pWiasContext, id, value, nullptr, TRUE);
    if (hr != S_OK) PropertyFailure(call, id, hr);
    // Only the property's name is logged; the GUID's value does not appear in the line.
    WiaLog(kWiaLogInfo, u"%s: %s", call.wide, PropertyName(id));
}

HRESULT WiaServices::ReadPropVariant(BYTE* pWiasContext, const PROPSPEC& spec, PROPVARIANT* value) {
    const WCHAR* function = u"ReadPropVariant";
    // S_FALSE means the property does not exist; it is logged and returned without throwing. The
    // caller owns `value` and must clear it.
    HRESULT hr = wiasReadMultiple(pWiasContext, 1, &spec, value, nullptr);
    std::u16string name = SpecName(spec);
    if (hr == S_FALSE) {
        WiaLog(kWiaLogInfo, u"%s: %s property doesn't exist", function, name);
        return hr;
    }
    if (hr != S_OK) {
        LogAccessError(function, name, hr);
        Throw(WIAS_CALL(wiasReadMultiple), hr);
    }
    // VT_I4 and VT_UI4 both use lVal. Specs given by id are decoded through the value tables,
    // while specs given by name are logged in decimal.
    if (value->vt == VT_I4 || value->vt == VT_UI4) {
        if (spec.ulKind == PRSPEC_PROPID)
            LogLongValue(function, spec.propid, value->lVal);
        else
            WiaLog(kWiaLogInfo, u"%s: %s = %d", function, name, static_cast<int>(value->lVal));
    } else if (value->vt == VT_BSTR) {
        LogTextValue(function, name.c_str(), BstrText(value->bstrVal).c_str());
    } else {
        WiaLog(kWiaLogInfo, u"%s: %s property exists", function, name);
    }
    return hr;
}

void WiaServices::WritePropLong(BYTE* pWiasContext, PROPID id, LONG value) {
    const Call call = WIAS_CALL(wiasWritePropLong);
    HRESULT hr = wiasWritePropLong(pWiasContext, id, value);
    if (hr != S_OK) PropertyFailure(call, id, hr);
    LogLongValue(call.wide, id, value);
}

void WiaServices::WritePropStr(BYTE* pWiasContext, PROPID id, const WCHAR* value) {
    const Call call = WIAS_CALL(wiasWritePropStr);
    // A null value is written as an empty string. A failed allocation throws bad_alloc before the
    // service is called.
    plat::unique_bstr text(std::u16string(value ? value : u""));
    if (!text) throw std::bad_alloc();
    HRESULT hr = wiasWritePropStr(pWiasContext, id, text.get());
    if (hr != S_OK) PropertyFailure(call, id, hr);
    LogTextValue(call.wide, PropertyName(id).c_str(), value ? value : u"");
}

void WiaServices::GetChangedValueLong(BYTE* pWiasContext, WIA_PROPERTY_CONTEXT* context, BOOL noValidation, PROPID id,
                                      WIAS_CHANGED_VALUE_INFO* info) {
    const Call call = WIAS_CALL(wiasGetChangedValueLong);
    *info = WIAS_CHANGED_VALUE_INFO{};
    HRESULT hr = wiasGetChangedValueLong(pWiasContext, context, noValidation, id, info);
    // With validation on, E_INVALIDARG means the new value failed validation, so it gets its own
    // error line before the throw. With validation off, it takes the generic failure path.
    if (hr == E_INVALIDARG && !noValidation) {
        WiaLog(kWiaLogError, u"wiasGetChangedValueLong: %-20s invalid property value, m_hr=E_INVALIDARG",
               PropertyName(id));
        Throw(call, hr);
    }
    if (hr != S_OK) PropertyFailure(call, id, hr);
    LogChangedValue(id, *info);
}

void WiaServices::GetImageInformation(BYTE* pWiasContext, LONG flags, MINIDRV_TRANSFER_CONTEXT* pmdtc) {
    HRESULT hr = wiasGetImageInformation(pWiasContext, flags, pmdtc);
    // The context wrappers throw only on FAILED, so success codes other than S_OK pass. The
    // property reads, in contrast, demand exactly S_OK.
    if (FAILED(hr)) ContextFailure(WIAS_CALL(wiasGetImageInformation), hr);
}

void WiaServices::GetItemType(BYTE* pWiasContext, LONG* itemType) {
    HRESULT hr = wiasGetItemType(pWiasContext, itemType);
    if (FAILED(hr)) ContextFailure(WIAS_CALL(wiasGetItemType), hr);
}

void WiaServices::GetRootItem(BYTE* pWiasContext, BYTE** rootContext) {
    HRESULT hr = wiasGetRootItem(pWiasContext, rootContext);
    if (FAILED(hr)) ContextFailure(WIAS_CALL(wiasGetRootItem), hr);
}

// The item context is ignored because wiasSetPropChanged works only on the property context.
void WiaServices::SetPropChanged(BYTE*, PROPID id, WIA_PROPERTY_CONTEXT* context, BOOL changed) {
    HRESULT hr = wiasSetPropChanged(id, context, changed);
    if (FAILED(hr)) PropertyFailure(WIAS_CALL(wiasSetPropChanged), id, hr);
}

void WiaServices::SetValidRangeLong(BYTE* pWiasContext, PROPID id, LONG minimum, LONG nominal, LONG maximum,
                                    LONG step) {
    // The range is logged before the call, so the line appears even when the call fails.
    WiaLog(kWiaLogInfo, u"wiasSetValidRangeLong: %s lMin=%d lNom=%d lMax=%d lStep=%d", PropertyName(id),
           static_cast<int>(minimum), static_cast<int>(nominal), static_cast<int>(maximum), static_cast<int>(step));
    HRESULT hr = wiasSetValidRangeLong(pWiasContext, id, minimum, nominal, maximum, step);
    if (FAILED(hr)) PropertyFailure(WIAS_CALL(wiasSetValidRangeLong), id, hr);
}

void WiaServices::UpdateValidFormat(BYTE* pWiasContext, WIA_PROPERTY_CONTEXT* context, IWiaMiniDrv* miniDriver) {
    HRESULT hr = wiasUpdateValidFormat(pWiasContext, context, miniDriver);
    if (FAILED(hr)) ContextFailure(WIAS_CALL(wiasUpdateValidFormat), hr);
}

void WiaServices::ValidateItemProperties(BYTE* pWiasContext, ULONG count, const PROPSPEC* specs) {
    const Call call = WIAS_CALL(wiasValidateItemProperties);
    for (ULONG i = 0; i < count; ++i) {
        // Properties are validated one at a time so that the failing property's name can be
        // logged. Non-S_OK success codes are logged and the loop continues. The first real failure
        // throws, and later properties are left unvalidated.
        HRESULT hr = wiasValidateItemProperties(pWiasContext, 1, &specs[i]);
        if (hr == S_OK) continue;
        LogAccessError(call.wide, SpecName(specs[i]), hr);
        if (FAILED(hr)) Throw(call, hr);
    }
}

WiasPropContext::WiasPropContext(ULONG count, const PROPSPEC* specs) {
    // The const_cast is needed only because the service's parameter is non-const. On failure the
    // constructor throws, so the destructor never frees a context that was not created.
    HRESULT hr = wiasCreatePropContext(count, const_cast<PROPSPEC*>(specs), 0, nullptr, &m_context);
    if (FAILED(hr)) {
        WiaLog(kWiaLogError, u"wiasCreatePropContext failed, hr=0x%x", static_cast<DWORD>(hr));
        throw CWiaServiceException("wiasCreatePropContext", hr);
    }
}

WiasPropContext::~WiasPropContext() { wiasFreePropContext(&m_context); }

}  // namespace ZQWIA
