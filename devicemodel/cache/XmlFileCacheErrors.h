// Result codes of the XML file cache (documents block 0xEExx, service model block 0xE8xx).
#pragma once

#include <windows.h>

namespace QVDeviceModel {

constexpr HRESULT E_BCM_CACHE_MISS = static_cast<HRESULT>(0x83E8EEDAu);
constexpr HRESULT E_BCM_NO_CONTENT = static_cast<HRESULT>(0x83E8EEEDu);
constexpr HRESULT E_BCM_NOT_MODIFIED = static_cast<HRESULT>(0x83E8EEECu);
constexpr HRESULT E_BCM_BAD_REQUEST = static_cast<HRESULT>(0x83E8EEEBu);
constexpr HRESULT E_SM_DEVICENOTFOUND = static_cast<HRESULT>(0x83E8E8FAu);
constexpr HRESULT E_SM_NOFILECACHE = static_cast<HRESULT>(0x83E8E8F9u);
constexpr HRESULT E_SM_DEVICENOTINSTALLED = static_cast<HRESULT>(0x83E8E8F8u);
// OpenSession: the channel stayed busy.
constexpr HRESULT E_FILECACHE_DEVICEBUSY = static_cast<HRESULT>(0x83E8FFFCu);

}  // namespace QVDeviceModel
