// The WIA service calls of the minidriver behind throwing wrappers: each logs the property it
// touched with its value, or the failure, and throws CWiaServiceException when the service fails;
// the minidriver's entry points catch at their end (GuardEntryPoint) and return the service's
// result. The property code stays free of error checks and every call is in the driver log.
//
// Reentrant: the wrappers keep no state. The failed call's HRESULT travels in the exception, so a
// handler returns its own thread's failure whatever other threads call meanwhile.
#pragma once

#include <windows.h>

#include "win/wiamindr.h"

#include <exception>
#include <new>
#include <string>

namespace ZQWIA {

// A failed WIA service call: what() is the service function's name (for example
// "wiasReadPropLong"), Result() its HRESULT.
class CWiaServiceException : public std::exception {
public:
    CWiaServiceException(const char* function, HRESULT hr) : m_function(function ? function : ""), m_hr(hr) {}
    const char* what() const noexcept override { return m_function.c_str(); }
    HRESULT Result() const noexcept { return m_hr; }

private:
    std::string m_function;
    HRESULT m_hr;
};

class WiaServices {
public:
    // Integer, text and GUID properties that must exist. Failure: any result but S_OK.
    static void ReadPropLong(BYTE* pWiasContext, PROPID id, LONG* value);
    // The text goes to the caller (SysFreeString).
    static void ReadPropStr(BYTE* pWiasContext, PROPID id, BSTR* value);
    static void ReadPropGuid(BYTE* pWiasContext, PROPID id, GUID* value);
    // One property of any type through wiasReadMultiple: S_OK, or S_FALSE (logged "property
    // doesn't exist") when the item lacks it; other results throw. The value goes to the caller.
    static HRESULT ReadPropVariant(BYTE* pWiasContext, const PROPSPEC& spec, PROPVARIANT* value);
    static void WritePropLong(BYTE* pWiasContext, PROPID id, LONG value);
    static void WritePropStr(BYTE* pWiasContext, PROPID id, const WCHAR* value);
    // The record is zeroed first. E_INVALIDARG while validating logs the invalid-value line.
    static void GetChangedValueLong(BYTE* pWiasContext, WIA_PROPERTY_CONTEXT* context, BOOL noValidation, PROPID id,
                                    WIAS_CHANGED_VALUE_INFO* info);
    // Failure of the following: a negative result.
    static void GetImageInformation(BYTE* pWiasContext, LONG flags, MINIDRV_TRANSFER_CONTEXT* pmdtc);
    static void GetItemType(BYTE* pWiasContext, LONG* itemType);
    static void GetRootItem(BYTE* pWiasContext, BYTE** rootContext);
    static void SetPropChanged(BYTE* pWiasContext, PROPID id, WIA_PROPERTY_CONTEXT* context, BOOL changed);
    // The range is logged before the call.
    static void SetValidRangeLong(BYTE* pWiasContext, PROPID id, LONG minimum, LONG nominal, LONG maximum,
                                  LONG step);
    static void UpdateValidFormat(BYTE* pWiasContext, WIA_PROPERTY_CONTEXT* context, IWiaMiniDrv* miniDriver);
    // wiasValidateItemProperties once per specification: S_FALSE is logged and skipped.
    static void ValidateItemProperties(BYTE* pWiasContext, ULONG count, const PROPSPEC* specs);
};

// A property context for one validation: created from the specifications (no extra ids), freed
// when it goes. A failed creation is logged and thrown.
class WiasPropContext {
public:
    WiasPropContext(ULONG count, const PROPSPEC* specs);
    ~WiasPropContext();
    WiasPropContext(const WiasPropContext&) = delete;
    WiasPropContext& operator=(const WiasPropContext&) = delete;
    WIA_PROPERTY_CONTEXT* Get() { return &m_context; }

private:
    WIA_PROPERTY_CONTEXT m_context{};
};

// The end of an IWiaMiniDrv entry point: runs `body` and turns what it throws into the
// entry point's result: a service exception gives the failed call's HRESULT, running out of memory
// `onOutOfMemory`, anything else `onOther`. Nothing leaves the entry point.
template <class Body>
HRESULT GuardEntryPoint(HRESULT onOutOfMemory, HRESULT onOther, Body&& body) noexcept {
    try {
        return body();
    } catch (const CWiaServiceException& e) {
        return e.Result();
    } catch (const std::bad_alloc&) {
        return onOutOfMemory;
    } catch (...) {
        return onOther;
    }
}

}  // namespace ZQWIA
