// One resource type of the device data model: its name, its current URI and its cache mode.
#include "devicemodel/resources/ResourceTypeDescriptor.h"

#include <algorithm>
#include <new>

namespace QVDeviceModel {

std::shared_ptr<const WCHAR> CResourceTypeDescriptor::GetResourceUri() const {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_uri) return m_uri;
    // The default is a constant of the program: a reference that owns nothing.
    return std::shared_ptr<const WCHAR>(std::shared_ptr<const WCHAR>(), m_defaultUri);
}

DWORD CResourceTypeDescriptor::GetOwnsUri() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_uri ? 1 : 0;
}

HRESULT CResourceTypeDescriptor::ReplaceResourceUri(const std::u16string& uri) {
    std::shared_ptr<const WCHAR> copy;
    try {
        WCHAR* text = new (std::nothrow) WCHAR[uri.size() + 1];
        if (!text) return E_OUTOFMEMORY;
        std::copy(uri.begin(), uri.end(), text);
        text[uri.size()] = 0;
        // Should the shared count itself not be allocated, the array is freed by its deleter.
        copy = std::shared_ptr<const WCHAR>(text, std::default_delete<WCHAR[]>());
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_uri.swap(copy);
    }
    // `copy` now holds the previous URI, if the row owned one: it is freed here unless a reader
    // still holds it, and then with that reader's last reference.
    return S_OK;
}

}  // namespace QVDeviceModel
