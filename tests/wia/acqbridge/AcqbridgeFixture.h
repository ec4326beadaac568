// The minidriver `acqbridge` as the image acquisition service meets it, for its tests: the library
// registered in the test's root through its own DllRegisterServer, the scanner's image class key
// naming the scanner object's class (GlyxoCLSID), and the WIA host (tools/wiahost) that creates
// the minidriver by its CLSID and starts it. Two scanners behind it: the scripted scanner object
// (tests/wia/client, on the virtual clock) and `imagelink` on the emulated device (real clock).
// Also the independent reading of the pages: BMP through stb_image.
#pragma once

#include <windows.h>

#include "tests/support/ImageClassFixture.h"
#include "tests/support/ScanDeviceFixture.h"
#include "tests/support/ScopedRoot.h"
#include "tests/support/ServerLibrary.h"
#include "tests/wia/client/ScriptedScanner.h"
#include "tools/wiahost/WiaHost.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace acqtest {

// {7171846B-1B31-436A-87F2-68D64135D22F}
DEFINE_GUID(kAcqbridgeClsid, 0x7171846B, 0x1B31, 0x436A, 0x87, 0xF2, 0x68, 0xD6, 0x41, 0x35, 0xD2, 0x2F);
constexpr PROPID kCompressionType = 38921;

using Values = std::vector<std::pair<PROPID, plat::wia::PropValue>>;

// A page's BMP as stb_image reads it: `channels` samples a pixel (3 red-green-blue, 1 grey).
struct BmpImage {
    bool ok = false;
    int width = 0, height = 0;
    std::vector<unsigned char> pixels;
};
BmpImage ReadBmp(const std::vector<BYTE>& bytes, int channels);

// The common part: the host, an item by name, property reads and writes.
class HostFixture : public ::testing::Test {
protected:
    const QVTools::WiaHostItem& Item(const char16_t* name);
    LONG Long(const char16_t* item, PROPID id);
    plat::wia::PropertyRecord Record(const char16_t* item, PROPID id);
    HRESULT Write(const char16_t* item, const Values& values);
    QVTools::WiaTransferResult Acquire(const char16_t* item, const QVTools::WiaTransferScript& script = {});

    QVTools::CWiaHost m_host;
};

// The scripted scanner (clienttest::FeederScript with a feeder that has its own resolutions and
// sizes, applying tone settings itself) behind the minidriver, on the virtual clock. Start() opens the host with the script.
class ScriptedAcqbridge : public HostFixture {
protected:
    void SetUp() override;
    void TearDown() override;
    // The script Start() serves; tests change it before.
    static clienttest::ScannerScript BaseScript();
    HRESULT Start();
    clienttest::ScriptedScanner& Scanner() { return *m_server.last; }

    qvtest::ScopedRoot m_root;
    clienttest::ScriptedServer m_server;
};

// `imagelink` on the emulated duplex-feeder device behind the minidriver, on the real clock.
class AcqbridgeOnDevice : public HostFixture {
protected:
    void SetUp() override;
    void TearDown() override;
    // Starts the device with the emulator script and opens the host.
    void Start(const std::string& script = "");

    std::unique_ptr<qvtest::ScanDevice> m_device;
};

}  // namespace acqtest
