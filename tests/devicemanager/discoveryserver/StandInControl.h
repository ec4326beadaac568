// Test helpers around the discovery proxy stand-in: registering it under the proxy's class and
// scripting its answers. Compile with QV_TEST_DISCOVERY_SERVER naming the stand-in library.
#pragma once

#include "platform/regseed.h"
#include "tests/devicemanager/discoveryserver/DiscoveryServerStandIn.h"

#include <gtest/gtest.h>

#include <string>

namespace qvtest {

// Registers the stand-in as the proxy's in-process server in the current platform root.
inline void RegisterDiscoveryStandIn() {
    plat::RegSeedError error = plat::SeedRegistryUtf8(
        "REGEDIT4\n[HKEY_CLASSES_ROOT\\CLSID\\{8844CFC2-23D0-4585-8B39-8223E02BE3F8}\\InprocServer32]\n@=\"" +
        std::string(QV_TEST_DISCOVERY_SERVER) + "\"\n");
    ASSERT_FALSE(error) << error.message;
}

// A script object of the stand-in (the script is shared by every proxy object of the process).
class CStandInScript {
public:
    CStandInScript() {
        HRESULT hr = CoCreateInstance(QVDiscovery::CLSID_DiscoveryProxy, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IDiscoveryStandInScript, reinterpret_cast<void**>(&m_script));
        EXPECT_EQ(S_OK, hr);
        if (m_script) m_script->Clear();
    }
    ~CStandInScript() {
        if (m_script) {
            m_script->Clear();
            m_script->Release();
        }
    }
    CStandInScript(const CStandInScript&) = delete;
    CStandInScript& operator=(const CStandInScript&) = delete;

    void ById(LPCWSTR id, const StandInAnswer& answer) { m_script->SetAnswer(TRUE, id, &answer); }
    void ByAddress(LPCWSTR address, const StandInAnswer& answer) { m_script->SetAnswer(FALSE, address, &answer); }
    std::u16string Searches() {
        BSTR text = nullptr;
        m_script->GetSearches(&text);
        std::u16string result = text ? std::u16string(text, SysStringLen(text)) : std::u16string();
        SysFreeString(text);
        return result;
    }
    ULONG LiveObjects() { return m_script->LiveObjects(); }
    bool Ready() const { return m_script != nullptr; }

private:
    IDiscoveryStandInScript* m_script = nullptr;
};

}  // namespace qvtest
