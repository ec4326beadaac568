// Test helpers around the discovery object stand-in: registering its classes and driving its
// script. Compile with QV_TEST_DISCOVERY_OBJECT naming the stand-in library.
#pragma once

#include "platform/regseed.h"
#include "platform/unique_bstr.h"
#include "tests/status/discoveryobject/DiscoveryObjectStandIn.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qvtest {

// Registers the stand-in's script and, as asked, its object under the default discovery class
// and under the other class with the ProgID "QVTest.DiscoveryObject", in the current root.
inline void RegisterDiscoveryObject(bool defaultClass = true, bool otherClass = false) {
    const std::string server = std::string("@=\"") + QV_TEST_DISCOVERY_OBJECT + "\"\n";
    std::string text = "REGEDIT4\n[HKEY_CLASSES_ROOT\\CLSID\\{3C8E5A72-6D2B-4F19-A0C4-7E1B9D2F4A63}\\InprocServer32]\n" + server;
    if (defaultClass)
        text += "[HKEY_CLASSES_ROOT\\CLSID\\{06B9F131-267C-4315-AE83-9942455210E8}\\InprocServer32]\n" + server;
    if (otherClass)
        text += "[HKEY_CLASSES_ROOT\\CLSID\\{3C8E5A73-6D2B-4F19-A0C4-7E1B9D2F4A63}\\InprocServer32]\n" + server +
                "[HKEY_CLASSES_ROOT\\QVTest.DiscoveryObject\\CLSID]\n@=\"{3C8E5A73-6D2B-4F19-A0C4-7E1B9D2F4A63}\"\n";
    plat::RegSeedError error = plat::SeedRegistryUtf8(text);
    ASSERT_FALSE(error) << error.message;
}

// A found-device event of the stand-in.
inline StandInEvent FoundEvent(LPCWSTR id, LPCWSTR ip, LPCWSTR serial) {
    StandInEvent e;
    e.event = QVDiscoveryProxyCom::DISPID_Proxy_Add;
    e.id = id;
    e.mac = u"00:11:22:33:44:55";
    e.hostName = u"printer1";
    e.ipAddress = ip;
    e.manufacturer = u"ACME";
    e.modelName = u"Laser 200";
    e.serialNumber = serial;
    e.services = 0x11;
    e.networkType = 1;
    return e;
}

inline StandInEvent Event(DISPID event, UINT code = 0, BYTE percent = 0) {
    StandInEvent e;
    e.event = event;
    e.code = code;
    e.percent = percent;
    return e;
}

// The stand-in's script (shared by every object of the process), cleared when made and when done.
// Needs COM on the thread.
class CDiscoveryObjectScript {
public:
    CDiscoveryObjectScript() {
        HRESULT hr = CoCreateInstance(CLSID_DiscoveryObjectScript, nullptr, CLSCTX_INPROC_SERVER, IID_IDiscoveryObjectScript,
                                      reinterpret_cast<void**>(&m_script));
        EXPECT_EQ(S_OK, hr);
        if (m_script) m_script->Clear();
    }
    ~CDiscoveryObjectScript() {
        if (!m_script) return;
        m_script->WaitIdle();
        m_script->Clear();
        m_script->Release();
    }
    CDiscoveryObjectScript(const CDiscoveryObjectScript&) = delete;
    CDiscoveryObjectScript& operator=(const CDiscoveryObjectScript&) = delete;

    IDiscoveryObjectScript* operator->() const { return m_script; }
    bool Ready() const { return m_script != nullptr; }
    void Answer(LPCWSTR search, HRESULT answer, const std::vector<StandInEvent>& events = {}) {
        m_script->SetAnswer(search, answer, events.data(), ULONG(events.size()));
    }
    HRESULT Fire(ULONG object, const std::vector<StandInEvent>& events, bool wait = true) {
        return m_script->Fire(object, events.data(), ULONG(events.size()), wait);
    }
    std::u16string Log() {
        plat::unique_bstr log;
        m_script->GetLog(log.put());
        return log.str();
    }

private:
    IDiscoveryObjectScript* m_script = nullptr;
};

}  // namespace qvtest
