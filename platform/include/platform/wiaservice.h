// What the image acquisition service does beside the wias* functions, for the program that plays
// the service (tools/wiahost/) and for tests: the items of a minidriver's tree as contexts, their
// properties as an application sees them, and application writes that keep the old values and
// are taken back when the minidriver refuses them. Part of libwinplat_wia.so (win/wiamindr.h).
//
// Thread-safe, as the wias* functions are.
#pragma once

#include "win/wiamindr.h"

#include <functional>
#include <string>
#include <vector>

namespace plat::wia {

// An owned PROPVARIANT (deep copies, cleared when destroyed).
class PropValue {
public:
    PropValue();
    explicit PropValue(const PROPVARIANT& value);  // a deep copy (VT_EMPTY when it cannot be made)
    PropValue(const PropValue& other);
    PropValue(PropValue&& other) noexcept;
    PropValue& operator=(PropValue other) noexcept;
    ~PropValue();

    static PropValue Long(LONG value);
    static PropValue Text(const std::u16string& text);  // VT_BSTR
    static PropValue Guid(const GUID& guid);           // VT_CLSID

    const PROPVARIANT& Get() const { return m_value; }
    PROPVARIANT* Put();  // cleared, for a callee to fill
    VARTYPE Type() const { return m_value.vt; }
    LONG AsLong() const { return m_value.vt == VT_I4 || m_value.vt == VT_UI4 ? m_value.lVal : 0; }
    std::u16string AsText() const;
    GUID AsGuid() const { return m_value.vt == VT_CLSID && m_value.puuid ? *m_value.puuid : GUID_NULL; }
    bool operator==(const PropValue& other) const;

private:
    PROPVARIANT m_value;
};

// A property's access flags and valid values (WIA_PROPERTY_INFO in owned form).
struct ValidValues {
    ULONG access = 0;
    VARTYPE vt = VT_EMPTY;
    LONG min = 0, nom = 0, max = 0, inc = 0;  // ranges; nom also of integer lists
    std::vector<LONG> list;                   // integer lists
    LONG validBits = 0;                       // flags (nom is the flag's nominal value)
    GUID nomGuid = GUID_NULL;                 // GUID lists
    std::vector<GUID> guids;
    std::u16string nomText;                   // text lists
    std::vector<std::u16string> texts;
    bool operator==(const ValidValues& other) const;
};

struct PropertyRecord {
    PROPID id = 0;
    std::u16string name;
    PropValue current;
    PropValue old;
    ValidValues valid;
};

// The context of a driver item the service made (null for any other pointer).
BYTE* ContextOf(IWiaDrvItem* item);
// Whether a context names a live item.
bool IsLiveContext(BYTE* context);
// Live items of the process (for tests that look for leaks).
size_t LiveItemCount();

// Every property of an item in the order defined; E_INVALIDARG for a context that is not live.
HRESULT ReadProperties(BYTE* context, std::vector<PropertyRecord>& out);
// One property; E_INVALIDARG for a context that is not live or a property it lacks.
HRESULT ReadProperty(BYTE* context, PROPID id, PropertyRecord& out);

// An application's write of `count` values: the old value of every property becomes its current
// one, the values are written, and `validate` (the minidriver's drvValidateItemProperties) is
// called without any lock of the service held. When it fails, every property gets back its value,
// access and valid values from before the write, and its result is returned. Refused before
// anything is written: a property the item lacks (E_INVALIDARG), one without WIA_PROP_WRITE
// (E_ACCESSDENIED), a value of another type (DISP_E_TYPEMISMATCH).
HRESULT WriteAsApplication(BYTE* context, ULONG count, const PROPSPEC* specs, const PROPVARIANT* values,
                           const std::function<HRESULT()>& validate);

}  // namespace plat::wia
