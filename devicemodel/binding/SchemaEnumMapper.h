// Enumeration mappers: an enumerated element text to its 1-based position in the schema type's
// enumeration (0 for no value) and back, the table taken from the binding's facet records.
//
// A mapper is a member of one reader or writer, filled once in its constructor and read-only
// afterwards: reentrant, no locking.
#pragma once

#include <windows.h>
#include "altova/TypeInfo.h"

#include <string>
#include <vector>

namespace QVDeviceModel {

// The mapper of one schema type with its expected number of values. It is usable only while the
// binding gives exactly that many values; otherwise every call fails with E_FAIL.
class CSchemaEnumMapperBase {
public:
    CSchemaEnumMapperBase(const altova::TypeInfo& type, ULONG expectedCount);

    // value = 0; E_FAIL when the list does not hold exactly the expected count; E_INVALIDARG for
    // an empty text or list; else the first value equal to the whole text (exact, case-sensitive)
    // gives its 1-based position and S_OK; none gives E_INVALIDARG.
    HRESULT MapSchemaToEnum(const std::u16string& text, LONG& value) const;
    // E_FAIL on the count mismatch; E_INVALIDARG for a value outside 1..count (text untouched);
    // else the value's text and S_OK.
    HRESULT MapEnumToSchema(LONG value, std::u16string& text) const;

    const std::vector<std::u16string>& Values() const { return m_values; }
    ULONG ExpectedCount() const { return m_expectedCount; }

private:
    std::vector<std::u16string> m_values;
    ULONG m_expectedCount;
};

// One instantiation per enumerated type: TType is the binding's type class (it gives Info()), N
// the number of values the code is written for.
template <class TType, ULONG N>
class CSchemaEnumMapper : public CSchemaEnumMapperBase {
public:
    CSchemaEnumMapper() : CSchemaEnumMapperBase(TType::Info(), N) {}
};

}  // namespace QVDeviceModel
