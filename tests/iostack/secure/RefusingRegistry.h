// A registry facade that refuses to write to chosen hives, as Windows refuses a process without
// the rights: key creation and opening for write there give ERROR_ACCESS_DENIED.
#pragma once

#include "foundation/winapi/RegistryApi.h"

#include <set>

namespace qvtest {

class RefusingRegistry : public QVWinApi::CRegistryApi {
public:
    explicit RefusingRegistry(std::set<HKEY> refused) : m_refused(std::move(refused)) {
        m_saved = QVWinApi::g_pRegistryApi;
        QVWinApi::g_pRegistryApi = this;
    }
    ~RefusingRegistry() override { QVWinApi::g_pRegistryApi = m_saved; }
    RefusingRegistry(const RefusingRegistry&) = delete;
    RefusingRegistry& operator=(const RefusingRegistry&) = delete;

    LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD reserved, LPWSTR lpClass, DWORD options, REGSAM sam,
                            const LPSECURITY_ATTRIBUTES security, PHKEY result, LPDWORD disposition) override {
        if (m_refused.count(hKey)) return ERROR_ACCESS_DENIED;
        return CRegistryApi::RegCreateKeyExW(hKey, lpSubKey, reserved, lpClass, options, sam, security, result,
                                             disposition);
    }
    LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD options, REGSAM sam, PHKEY result) override {
        const REGSAM writing = KEY_SET_VALUE | KEY_CREATE_SUB_KEY;
        if (m_refused.count(hKey) && (sam & writing)) return ERROR_ACCESS_DENIED;
        return CRegistryApi::RegOpenKeyExW(hKey, lpSubKey, options, sam, result);
    }

private:
    std::set<HKEY> m_refused;
    QVWinApi::IRegistryApi* m_saved = nullptr;
};

}  // namespace qvtest
