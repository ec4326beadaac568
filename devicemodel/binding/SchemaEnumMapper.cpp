// Enumeration mappers over the facet records of the schema bindings.
#include "devicemodel/binding/SchemaEnumMapper.h"

namespace QVDeviceModel {

// The enumeration values are collected once, here, in schema order; the expected count is kept so
// that each call can check it against them.
CSchemaEnumMapperBase::CSchemaEnumMapperBase(const altova::TypeInfo& type, ULONG expectedCount)
    : m_values(altova::CollectEnumerations(type)), m_expectedCount(expectedCount) {}

HRESULT CSchemaEnumMapperBase::MapSchemaToEnum(const std::u16string& text, LONG& value) const {
    value = 0;
    // The count is checked first, so a binding whose enumeration has a different length fails
    // every lookup with E_FAIL instead of handing out shifted numbers.
    if (m_values.size() != m_expectedCount) return E_FAIL;
    if (text.empty() || m_values.empty()) return E_INVALIDARG;
    for (size_t i = 0; i < m_values.size(); ++i) {
        if (m_values[i] == text) {
            // Positions are 1-based so that 0 stays free for no value: the third value, at index
            // 2, gives 3.
            value = static_cast<LONG>(i + 1);
            return S_OK;
        }
    }
    return E_INVALIDARG;
}

HRESULT CSchemaEnumMapperBase::MapEnumToSchema(LONG value, std::u16string& text) const {
    if (m_values.size() != m_expectedCount) return E_FAIL;
    // After the count check the expected count equals the list size, so value - 1 is a valid
    // index: with 3 values, value 3 reads index 2, while 0 and 4 are rejected.
    if (value < 1 || static_cast<ULONG>(value) > m_expectedCount) return E_INVALIDARG;
    text = m_values[static_cast<size_t>(value - 1)];
    return S_OK;
}

}  // namespace QVDeviceModel
