// One resource type of the device data model: its name, its current URI and its cache mode.
#pragma once

#include <windows.h>

#include <memory>
#include <mutex>
#include <string>

namespace QVDeviceModel {

class CResourceTypeRegistry;

// Cache modes of a resource type.
enum ResourceCacheMode : LONG {
    RESOURCE_CACHE_NONE = 0,  // fetched from the device on every request
    RESOURCE_CACHE_FILE = 2,  // may be kept in the on-disk XML file cache (capabilities, manifests)
};

// One row of the resource-type table. The type name and the cache mode never change; the URI
// starts as the row's built-in default and is replaced process-wide through
// CResourceTypeRegistry::SetResourceUri when a device announces its own.
//
// Thread-safe: the URI is read and replaced under the row's own lock, and a reader receives it as
// a shared reference, so a replaced URI lives on until the last reader lets go of it. The
// constructor is constexpr so that the table's rows are built before any code of the process
// runs; the registry enters the table's rows on its first use (CResourceTypeRegistry), and a
// descriptor made anywhere else is not entered.
class CResourceTypeDescriptor {
public:
    constexpr CResourceTypeDescriptor(const WCHAR* typeName, const WCHAR* defaultUri, LONG cacheMode) noexcept
        : m_typeName(typeName), m_defaultUri(defaultUri ? defaultUri : u""), m_cacheMode(cacheMode) {}
    ~CResourceTypeDescriptor() = default;
    CResourceTypeDescriptor(const CResourceTypeDescriptor&) = delete;
    CResourceTypeDescriptor& operator=(const CResourceTypeDescriptor&) = delete;

    // The resource type name, such as "scan:ScanCaps".
    const WCHAR* GetTypeName() const { return m_typeName; }
    // RESOURCE_CACHE_FILE or RESOURCE_CACHE_NONE.
    LONG GetCacheMode() const { return m_cacheMode; }
    // The current URI (a terminated text, possibly empty). The reference keeps the text valid for
    // as long as the caller holds it, whatever replaces it in the meantime.
    std::shared_ptr<const WCHAR> GetResourceUri() const;
    // 1 once the URI is a copy made by SetResourceUri, which the row owns; 0 while it is the
    // built-in default.
    DWORD GetOwnsUri() const;

private:
    friend class CResourceTypeRegistry;
    // Installs a copy of the URI; the row drops its reference to the previous copy. Returns
    // E_OUTOFMEMORY, with the row unchanged, when the copy cannot be made.
    HRESULT ReplaceResourceUri(const std::u16string& uri);

    const WCHAR* const m_typeName;
    std::shared_ptr<const WCHAR> m_uri;  // the owned copy; null while the default is in force
    const WCHAR* const m_defaultUri;
    const LONG m_cacheMode;
    mutable std::mutex m_lock;  // guards m_uri
};

}  // namespace QVDeviceModel
