// Port-monitor records and transceive handles, sent to the stand-in port monitors.
#include "devicemanager/DeviceManagerErrors.h"
#include "devicemanager/PortData.h"
#include "platform/spoolseed.h"
#include "tests/support/ScopedRoot.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>

using QVDeviceManager::CPortData;
namespace dm = QVDeviceManager;
namespace spool = plat::spool;

namespace {

const char16_t* const kModel = u"ZQ Laser 100";

// Returns the status the monitor wrote, or ~0u when XcvDataW itself fails, so a failed call never
// reads as ERROR_SUCCESS (0); no output buffer is passed.
DWORD Send(const CPortData& port, const char16_t* command) {
    DWORD size = 0, needed = 0, status = ~0u;
    const BYTE* input = port.GetCommandInput(size);
    if (!XcvDataW(port.GetTransceiveHandle(), command, const_cast<PBYTE>(input), size, nullptr, 0, &needed, &status)) {
        return ~0u;
    }
    return status;
}

bool PortListed(const std::u16string& name, std::u16string* monitor = nullptr) {
    DWORD needed = 0, returned = 0;
    // This first call, with no buffer, only learns the needed size; its failure is expected and
    // ignored.
    EnumPortsW(nullptr, 2, nullptr, 0, &needed, &returned);
    // uint64_t elements keep the PORT_INFO_2W entries aligned, and needed / 8 + 1 always covers
    // needed bytes: for example, needed 20 gives 3 elements, which is 24 bytes.
    std::vector<uint64_t> buffer(needed / 8 + 1);
    if (!EnumPortsW(nullptr, 2, reinterpret_cast<LPBYTE>(buffer.data()), needed, &needed, &returned)) return false;
    auto* ports = reinterpret_cast<PORT_INFO_2W*>(buffer.data());
    for (DWORD i = 0; i < returned; ++i) {
        // The names must match exactly, case included.
        if (name != ports[i].pPortName) continue;
        if (monitor) *monitor = ports[i].pMonitorName ? ports[i].pMonitorName : u"";
        return true;
    }
    return false;
}

class PortDataTest : public ::testing::Test {
protected:
    // m_root is constructed before SetUp runs, so the monitor is added under that root; the
    // monitor's name ends with kModel in parentheses, which is how OpenTransceiveInterface finds
    // it.
    void SetUp() override {
        ASSERT_EQ(spool::AddMonitor(u"Discovery Port Monitor (ZQ Laser 100)", u"zqdisc.dll"), ERROR_SUCCESS);
    }
    qvtest::ScopedRoot m_root;
};

TEST_F(PortDataTest, RecordLayoutAndTransceiveNames) {
    // true selects the discovery monitor and false the local port monitor, as the two transceive
    // names below show.
    CPortData port(true);
    ASSERT_EQ(port.OpenTransceiveInterface(kModel), S_OK);
    EXPECT_EQ(port.GetTransceiveName(), u",XcvMonitor Discovery Port Monitor (ZQ Laser 100)");
    ASSERT_EQ(port.SetPortData(u"SN1", u"SERIAL", kModel), S_OK);
    DWORD size = 0;
    const BYTE* record = port.GetCommandInput(size);
    // The record is three 128-byte fields: the port name at 0, the serial at 128 and the model at
    // 256; each field holds 64 char16_t, that is 63 characters and a terminator.
    ASSERT_EQ(size, 384u);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(record)), u"SN1");
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(record + 128)), u"SERIAL");
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(record + 256)), kModel);
    // "SN1" and its terminator take 4 × 2 = 8 bytes, so bytes 8 to 127 must all be zero.
    for (DWORD i = 8; i < 128; ++i) EXPECT_EQ(record[i], 0) << i;  // zero after the terminator
    EXPECT_EQ(port.GetPortName(), u"SN1");

    CPortData local(false);
    ASSERT_EQ(local.OpenTransceiveInterface(kModel), S_OK);
    EXPECT_EQ(local.GetTransceiveName(), u",XcvMonitor Local Port");
    ASSERT_EQ(local.SetPortData(u"SN1_FAX", u"", u""), S_OK);
    const BYTE* text = local.GetCommandInput(size);
    // "SN1_FAX" has 7 characters plus a terminator, 8 × 2 = 16 bytes; the serial and model fields
    // are not sent.
    EXPECT_EQ(size, 16u);  // the name and its terminator
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(text)), u"SN1_FAX");

    CPortData unknown(true);
    // No monitor is registered under this model name.
    EXPECT_EQ(unknown.OpenTransceiveInterface(u"Other Model"), dm::DMError_Unexpected);
}

// "AddPort", "ConfigPort" after ERROR_ALREADY_EXISTS, and "DeletePort" through the port handle,
// as the network device sends them.
TEST_F(PortDataTest, PortLifeOnTheDiscoveryMonitor) {
    {
        CPortData port(true);
        ASSERT_EQ(port.OpenTransceiveInterface(kModel), S_OK);
        ASSERT_EQ(port.SetPortData(u"SN1", u"SN1", kModel), S_OK);
        EXPECT_EQ(Send(port, u"AddPort"), ERROR_SUCCESS);
        // The handle is closed before the ports are listed.
        port.ClosePrinter();
    }
    std::u16string monitor;
    ASSERT_TRUE(PortListed(u"SN1", &monitor));
    EXPECT_EQ(monitor, u"Discovery Port Monitor (ZQ Laser 100)");
    {
        CPortData port(true);
        ASSERT_EQ(port.OpenTransceiveInterface(kModel), S_OK);
        // The same port name is sent with a new serial and model: AddPort is refused, and
        // ConfigPort then rewrites the stored record.
        ASSERT_EQ(port.SetPortData(u"SN1", u"SN1-NEW", u"ZQ Laser 100 Plus"), S_OK);
        EXPECT_EQ(Send(port, u"AddPort"), ERROR_ALREADY_EXISTS);
        EXPECT_EQ(Send(port, u"ConfigPort"), ERROR_SUCCESS);
    }  // the destructor closes the handle
    std::u16string serial, model;
    ASSERT_EQ(spool::GetDiscoveryRecord(u"SN1", serial, model), ERROR_SUCCESS);
    EXPECT_EQ(serial, u"SN1-NEW");
    EXPECT_EQ(model, u"ZQ Laser 100 Plus");

    dm::PortDeletionRecord deletion;
    // The deletion record is built from the port name alone.
    ASSERT_EQ(CPortData::MakeDeletionRecord(u"SN1", deletion), S_OK);
    // A queue printing to SN1 makes the monitor refuse the deletion.
    ASSERT_EQ(spool::AddPrinter({.name = u"ZQ Laser 100", .port = u"SN1"}), ERROR_SUCCESS);
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, SERVER_ACCESS_ADMINISTER};
    HANDLE handle = nullptr;
    // The port's own transceive name is opened with administer access, separately from any
    // CPortData handle.
    ASSERT_TRUE(OpenPrinterW(const_cast<LPWSTR>(u",XcvPort SN1"), &handle, &defaults));
    DWORD needed = 0, status = 0;
    ASSERT_TRUE(XcvDataW(handle, u"DeletePort", reinterpret_cast<PBYTE>(&deletion), sizeof(deletion), nullptr, 0,
                         &needed, &status));
    EXPECT_EQ(status, ERROR_BUSY);  // the queue still prints to it
    EXPECT_TRUE(PortListed(u"SN1"));
    ClosePrinter(handle);

    // The local port monitor takes the name as text.
    CPortData fax(false);
    ASSERT_EQ(fax.OpenTransceiveInterface(kModel), S_OK);
    // The serial and model given here do not reach the local monitor, which takes only the name.
    ASSERT_EQ(fax.SetPortData(u"SN1_FAX", u"SN1", kModel), S_OK);
    EXPECT_EQ(Send(fax, u"AddPort"), ERROR_SUCCESS);
    ASSERT_TRUE(PortListed(u"SN1_FAX", &monitor));
    EXPECT_EQ(monitor, u"Local Port");
}

// A field longer than 63 characters is refused before anything is sent: cut, two devices sharing
// their first 63 characters would share one port, and "ConfigPort" would rewrite the other's.
TEST_F(PortDataTest, OverlongFieldsAreRefusedBeforeAnythingIsSent) {
    // 63 characters exactly fill a field with its terminator.
    const std::u16string fits(63, u'S');
    const std::u16string first = fits + u"1";
    const std::u16string second = fits + u"2";
    {
        CPortData port(true);
        ASSERT_EQ(port.OpenTransceiveInterface(kModel), S_OK);
        ASSERT_EQ(port.SetPortData(fits, fits, fits), S_OK);  // exactly a field
        EXPECT_EQ(Send(port, u"AddPort"), ERROR_SUCCESS);
    }
    const struct {
        std::u16string port, serial, model;
    } cases[] = {{first, u"SN", kModel}, {u"SN", second, kModel}, {u"SN", u"SN", second}};
    for (const auto& c : cases) {
        CPortData port(true);
        ASSERT_EQ(port.OpenTransceiveInterface(kModel), S_OK);
        EXPECT_EQ(port.SetPortData(c.port, c.serial, c.model), dm::DMError_InvalidArg);
        // After a refusal the port name stays empty and all 384 bytes of the record stay zero, so
        // no field is partly written.
        EXPECT_EQ(port.GetPortName(), u"");
        DWORD size = 0;
        const BYTE* record = port.GetCommandInput(size);
        EXPECT_EQ(std::count(record, record + size, 0), 384);  // nothing stored
    }
    std::u16string serial, model;
    ASSERT_EQ(spool::GetDiscoveryRecord(fits, serial, model), ERROR_SUCCESS);
    EXPECT_EQ(serial, fits);  // the other device's record is untouched
    // The "SN" port never appears, because no refused case sent anything.
    EXPECT_FALSE(PortListed(u"SN"));

    dm::PortDeletionRecord deletion;
    EXPECT_EQ(CPortData::MakeDeletionRecord(first, deletion), dm::DMError_InvalidArg);
    // The refused deletion record holds no name.
    EXPECT_EQ(deletion.portName[0], 0);
    EXPECT_EQ(CPortData::MakeDeletionRecord(fits, deletion), S_OK);
    // For a 63-character name, index 63 holds the terminator.
    EXPECT_EQ(deletion.portName[63], 0);
}

}  // namespace
