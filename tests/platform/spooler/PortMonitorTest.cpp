// The stand-in port monitors behind XcvDataW, through monitor and port handles.
#include <windows.h>

#include "platform/spoolseed.h"
#include "tests/support/ScopedRoot.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace spool = plat::spool;

namespace {

const char16_t* const kDiscovery = u"Discovery Port Monitor (ZQ Laser 100)";

// Opens a transceive handle from a ",XcvMonitor <monitor>" or ",XcvPort <port>" name with
// server-administer access, or gives nullptr when OpenPrinterW refuses. It leaves OpenPrinterW's
// last error in place, which the malformed-input test reads for an unknown monitor.
HANDLE OpenXcv(const std::u16string& name) {
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, SERVER_ACCESS_ADMINISTER};
    HANDLE handle = nullptr;
    // OpenPrinterW takes a mutable string, so the const argument is copied into a writable,
    // null-terminated buffer.
    std::u16string text = name;
    if (!OpenPrinterW(text.data(), &handle, &defaults)) return nullptr;
    return handle;
}

// The status of one command; ~0u when the call itself failed.
DWORD Xcv(HANDLE handle, const char16_t* command, std::vector<BYTE> input) {
    DWORD needed = 0, status = ~0u;
    // No output buffer is passed, so commands sent through this helper are judged only by the
    // status XcvDataW writes. Empty input goes as nullptr with size 0.
    if (!XcvDataW(handle, command, input.empty() ? nullptr : input.data(), static_cast<DWORD>(input.size()), nullptr, 0,
                  &needed, &status)) {
        return ~0u;
    }
    return status;
}

// Gives UTF-16 text with its terminator as raw bytes: "SN123_FAX" has 9 units, so (9 + 1) * 2 = 20
// bytes, the last two zero. The local monitor's AddPort refuses odd sizes, a missing terminator,
// bytes after it and an empty name.
std::vector<BYTE> Text(const std::u16string& text) {
    std::vector<BYTE> bytes((text.size() + 1) * 2);
    std::memcpy(bytes.data(), text.c_str(), bytes.size());
    return bytes;
}

// The discovery monitor's record: three fields of 64 UTF-16 units.
std::vector<BYTE> Record(const std::u16string& port, const std::u16string& serial, const std::u16string& model) {
    // The zeroed buffer puts the fields at byte offsets 0, 128 and 256, and any field shorter than
    // 64 units ends in zero units. A field of exactly 64 units has no terminator, which the
    // malformed-input test builds on purpose.
    std::vector<BYTE> bytes(384);
    std::memcpy(bytes.data(), port.data(), port.size() * 2);
    std::memcpy(bytes.data() + 128, serial.data(), serial.size() * 2);
    std::memcpy(bytes.data() + 256, model.data(), model.size() * 2);
    return bytes;
}

// Holds the monitor that EnumPortsW level 2 names for a port and whether the port was listed. An
// absent port or a failed enumeration gives found false and an empty monitor.
struct Listed {
    std::u16string monitor;
    bool found = false;
};
Listed FindPort(const std::u16string& name) {
    DWORD needed = 0, returned = 0;
    // This call only learns the size needed; its expected failure is ignored.
    EnumPortsW(nullptr, 2, nullptr, 0, &needed, &returned);
    // uint64_t elements keep the PORT_INFO_2W records, which hold pointers, aligned. The + 1 keeps
    // the buffer non-empty when needed is 0.
    std::vector<uint64_t> buffer(needed / 8 + 1);
    if (!EnumPortsW(nullptr, 2, reinterpret_cast<LPBYTE>(buffer.data()), needed, &needed, &returned)) return {};
    auto* ports = reinterpret_cast<PORT_INFO_2W*>(buffer.data());
    for (DWORD i = 0; i < returned; ++i) {
        // The match is exact and case-sensitive, though AddPort treats names without regard to
        // case. A listed port with a null monitor name still counts as found.
        if (name == ports[i].pPortName) return {ports[i].pMonitorName ? ports[i].pMonitorName : u"", true};
    }
    return {};
}

class PortMonitorTest : public ::testing::Test {
protected:
    // Each test body runs only if the discovery monitor and its DLL name are registered.
    void SetUp() override { ASSERT_EQ(spool::AddMonitor(kDiscovery, u"zqdisc.dll"), ERROR_SUCCESS); }
    qvtest::ScopedRoot m_root;
};

TEST_F(PortMonitorTest, LocalPortAddsAndDeletesPortsThatEnumPortsLists) {
    HANDLE local = OpenXcv(u",XcvMonitor Local Port");
    ASSERT_NE(local, nullptr);
    EXPECT_EQ(Xcv(local, u"AddPort", Text(u"SN123_FAX")), ERROR_SUCCESS);
    EXPECT_EQ(FindPort(u"SN123_FAX").monitor, u"Local Port");
    // The lowercase spelling of an existing port counts as a duplicate.
    EXPECT_EQ(Xcv(local, u"AddPort", Text(u"sn123_fax")), ERROR_ALREADY_EXISTS);
    // An unknown command is ERROR_NOT_SUPPORTED, apart from malformed input, which is
    // ERROR_INVALID_PARAMETER.
    EXPECT_EQ(Xcv(local, u"Nonsense", Text(u"x")), ERROR_NOT_SUPPORTED);

    // Through the port's own handle; a port a printer uses is busy.
    ASSERT_EQ(spool::AddPrinter({.name = u"Fax", .port = u"SN123_FAX"}), ERROR_SUCCESS);
    HANDLE port = OpenXcv(u",XcvPort SN123_FAX");
    ASSERT_NE(port, nullptr);
    // The port handle reaches the local monitor, which refuses to delete a port while printer
    // "Fax" uses it; the next line shows the port survived.
    EXPECT_EQ(Xcv(port, u"DeletePort", Text(u"SN123_FAX")), ERROR_BUSY);
    EXPECT_TRUE(FindPort(u"SN123_FAX").found);
    EXPECT_TRUE(ClosePrinter(port));

    EXPECT_EQ(Xcv(local, u"AddPort", Text(u"LPT9:")), ERROR_SUCCESS);
    port = OpenXcv(u",XcvPort LPT9:");
    // The handle stays usable after its port is gone, so the repeated delete returns a status,
    // ERROR_UNKNOWN_PORT, rather than failing the call.
    EXPECT_EQ(Xcv(port, u"DeletePort", Text(u"LPT9:")), ERROR_SUCCESS);
    EXPECT_FALSE(FindPort(u"LPT9:").found);
    EXPECT_EQ(Xcv(port, u"DeletePort", Text(u"LPT9:")), ERROR_UNKNOWN_PORT);
    ClosePrinter(port);
    ClosePrinter(local);
}

TEST_F(PortMonitorTest, DiscoveryMonitorKeepsItsRecords) {
    HANDLE monitor = OpenXcv(std::u16string(u",XcvMonitor ") + kDiscovery);
    ASSERT_NE(monitor, nullptr);
    // A port name may equal its serial; the port is then listed under the discovery monitor's full
    // name.
    EXPECT_EQ(Xcv(monitor, u"AddPort", Record(u"SN123", u"SN123", u"ZQ Laser 100")), ERROR_SUCCESS);
    EXPECT_EQ(FindPort(u"SN123").monitor, kDiscovery);
    std::u16string serial, model;
    ASSERT_EQ(spool::GetDiscoveryRecord(u"SN123", serial, model), ERROR_SUCCESS);
    EXPECT_EQ(serial, u"SN123");
    EXPECT_EQ(model, u"ZQ Laser 100");

    EXPECT_EQ(Xcv(monitor, u"AddPort", Record(u"SN123", u"other", u"other")), ERROR_ALREADY_EXISTS);
    // ConfigPort takes the same 384-byte record: the first field picks the port, and the other two
    // replace its stored serial and model.
    EXPECT_EQ(Xcv(monitor, u"ConfigPort", Record(u"SN123", u"SN999", u"ZQ Laser 200")), ERROR_SUCCESS);
    ASSERT_EQ(spool::GetDiscoveryRecord(u"SN123", serial, model), ERROR_SUCCESS);
    EXPECT_EQ(serial, u"SN999");
    EXPECT_EQ(model, u"ZQ Laser 200");
    EXPECT_EQ(Xcv(monitor, u"ConfigPort", Record(u"SN404", u"a", u"b")), ERROR_UNKNOWN_PORT);

    // "DeletePort" through the port handle reaches the monitor that owns the port.
    HANDLE port = OpenXcv(u",XcvPort SN123");
    ASSERT_NE(port, nullptr);
    // DeletePort takes one 128-byte field. The 10 bytes copied are "SN123" without its terminator,
    // which the zero fill supplies; 127 bytes or a full field of 'x' are refused.
    std::vector<BYTE> name(128);
    std::memcpy(name.data(), u"SN123", 10);
    EXPECT_EQ(Xcv(port, u"DeletePort", name), ERROR_SUCCESS);
    EXPECT_FALSE(FindPort(u"SN123").found);
    // Deleting the port also removes its discovery record.
    EXPECT_EQ(spool::GetDiscoveryRecord(u"SN123", serial, model), ERROR_UNKNOWN_PORT);
    ClosePrinter(port);

    // A local port is not the discovery monitor's to delete.
    HANDLE local = OpenXcv(u",XcvMonitor Local Port");
    EXPECT_EQ(Xcv(local, u"AddPort", Text(u"LOCAL1")), ERROR_SUCCESS);
    std::vector<BYTE> local1(128);
    std::memcpy(local1.data(), u"LOCAL1", 12);
    // "LOCAL1" (12 bytes, six units) exists, but under the local monitor, so the discovery monitor
    // answers that it does not know the port.
    EXPECT_EQ(Xcv(monitor, u"DeletePort", local1), ERROR_UNKNOWN_PORT);
    EXPECT_TRUE(FindPort(u"LOCAL1").found);
    ClosePrinter(local);
    ClosePrinter(monitor);
}

TEST_F(PortMonitorTest, MalformedInputsChangeNothing) {
    HANDLE monitor = OpenXcv(std::u16string(u",XcvMonitor ") + kDiscovery);
    HANDLE local = OpenXcv(u",XcvMonitor Local Port");
    ASSERT_TRUE(monitor && local);
    std::vector<BYTE> unterminated = Record(u"P", u"S", u"M");
    // Only the low byte of each serial unit is set, so all 64 units become 'x' and the field holds
    // no zero unit.
    for (int i = 0; i < 64; ++i) unterminated[128 + 2 * i] = 'x';  // serial number fills its field
    // A tab in the port name; the test expects control characters to be refused.
    std::vector<BYTE> control = Record(u"P\tQ", u"S", u"M");
    const struct {
        HANDLE handle;
        const char16_t* command;
        std::vector<BYTE> input;
    } cases[] = {
        {monitor, u"AddPort", {}},
        {monitor, u"AddPort", std::vector<BYTE>(383)},
        {monitor, u"AddPort", std::vector<BYTE>(385)},
        {monitor, u"AddPort", Record(u"", u"S", u"M")},
        {monitor, u"AddPort", unterminated},
        {monitor, u"AddPort", control},
        {monitor, u"DeletePort", std::vector<BYTE>(127)},
        {monitor, u"DeletePort", std::vector<BYTE>(128, 'x')},
        {local, u"AddPort", {}},
        {local, u"AddPort", {'P', 0, 0}},        // odd size
        {local, u"AddPort", {'P', 0, 'Q', 0}},   // no terminator
        {local, u"AddPort", {'P', 0, 0, 0, 'Q', 0, 0, 0}},  // bytes after the terminator
        {local, u"AddPort", {0, 0}},             // empty name
    };
    for (const auto& c : cases) {
        // The size printed on failure tells most cases apart; several share 384 bytes.
        EXPECT_EQ(Xcv(c.handle, c.command, c.input), ERROR_INVALID_PARAMETER) << c.input.size();
    }
    DWORD needed = 0, returned = 0;
    // Level 1 succeeds with no buffer and zero ports, showing that none of the refused inputs left
    // a port behind.
    EXPECT_TRUE(EnumPortsW(nullptr, 1, nullptr, 0, &needed, &returned));
    EXPECT_EQ(returned, 0u);

    // Handles: unknown monitors and ports do not open; XcvDataW needs a transceive handle.
    EXPECT_EQ(OpenXcv(u",XcvMonitor No Such Monitor"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PRINTER_NAME);
    // An unknown port fails to open like an unknown monitor; its error code is not checked.
    EXPECT_EQ(OpenXcv(u",XcvPort NOPORT"), nullptr);
    DWORD status = 0;
    // Bad handles and a null status pointer fail the call itself, with the reason in the last
    // error, instead of writing a status.
    EXPECT_FALSE(XcvDataW(nullptr, u"AddPort", nullptr, 0, nullptr, 0, &needed, &status));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(XcvDataW(monitor, u"AddPort", nullptr, 0, nullptr, 0, &needed, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    ClosePrinter(local);
    ClosePrinter(monitor);
}

TEST_F(PortMonitorTest, TcpMonitorsOwnPortsButAnswerNoCommandYet) {
    ASSERT_EQ(spool::AddMonitor(u"ZQ Standard TCP/IP Port", u"zqtcp.dll"), ERROR_SUCCESS);
    // "Standard TCP/IP Port" is never added with AddMonitor in this document, yet AddPort accepts
    // it as a port's owner.
    ASSERT_EQ(spool::AddPort(u"IP_10.0.0.7", u"Standard TCP/IP Port", u"Standard TCP/IP Port"), ERROR_SUCCESS);
    ASSERT_EQ(spool::AddPort(u"ZQ_10.0.0.8", u"ZQ Standard TCP/IP Port", u"ZQ TCP/IP Port"), ERROR_SUCCESS);
    // Ports of both TCP monitors and the standard monitor's own handle open, but each answers
    // ERROR_NOT_SUPPORTED.
    for (const char16_t* name : {u",XcvPort IP_10.0.0.7", u",XcvPort ZQ_10.0.0.8", u",XcvMonitor Standard TCP/IP Port"}) {
        HANDLE handle = OpenXcv(name);
        ASSERT_NE(handle, nullptr);
        EXPECT_EQ(Xcv(handle, u"AddPort", Text(u"X")), ERROR_NOT_SUPPORTED);
        ClosePrinter(handle);
    }
}

// A port's handle answers whether the port is the discovery monitor's, and the standard TCP/IP
// monitor answers its port data; sizes, versions and handles that do not fit are refused.
TEST_F(PortMonitorTest, PortQueriesOfTheTcpAndDiscoveryMonitors) {
    ASSERT_EQ(spool::AddPort(u"IP_10.0.0.7", u"Standard TCP/IP Port", u"Standard TCP/IP Port"), ERROR_SUCCESS);
    ASSERT_EQ(spool::AddPort(u"IP_bare", u"Standard TCP/IP Port", u"Standard TCP/IP Port"), ERROR_SUCCESS);
    ASSERT_EQ(spool::AddPort(u"DISCO_1", kDiscovery, u"Discovery Port"), ERROR_SUCCESS);
    EXPECT_EQ(spool::SetStandardPortConfig(u"IP_10.0.0.7", u"printer.example", u"10.0.0.7"), ERROR_SUCCESS);
    // Only ports of the standard TCP/IP monitor take this configuration.
    EXPECT_EQ(spool::SetStandardPortConfig(u"DISCO_1", u"h", u"1.2.3.4"), ERROR_UNKNOWN_PORT);
    // The host is refused at 49 units and the address at 16, matching the widths GetConfigInfo's
    // output is read with below.
    EXPECT_EQ(spool::SetStandardPortConfig(u"IP_bare", std::u16string(49, u'a'), u""), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(spool::SetStandardPortConfig(u"IP_bare", u"", u"1234567890123456"), ERROR_INVALID_PARAMETER);

    // Opens and closes a fresh handle per call. The output is filled with 0xEE first so bytes the
    // command leaves alone stay visible, and needed is reset each call. Any failure of XcvDataW
    // itself gives ~0u.
    auto query = [](const char16_t* handleName, const char16_t* command, std::vector<BYTE> input, DWORD outputSize,
                    std::vector<BYTE>& output, DWORD& needed) {
        HANDLE handle = OpenXcv(handleName);
        EXPECT_NE(handle, nullptr);
        output.assign(outputSize, 0xEE);
        DWORD status = ~0u;
        needed = 0;
        if (!XcvDataW(handle, command, input.empty() ? nullptr : input.data(), static_cast<DWORD>(input.size()),
                      output.empty() ? nullptr : output.data(), outputSize, &needed, &status))
            status = ~0u;
        ClosePrinter(handle);
        return status;
    };
    std::vector<BYTE> output;
    DWORD needed = 0;
    EXPECT_EQ(query(u",XcvPort DISCO_1", u"IsZQDiscoPort", {}, 4, output, needed), ERROR_SUCCESS);
    EXPECT_EQ(output, (std::vector<BYTE>{1, 0, 0, 0}));
    // A 2-byte output is too small for the 4-byte answer, and needed reports the 4.
    EXPECT_EQ(query(u",XcvPort DISCO_1", u"IsZQDiscoPort", {}, 2, output, needed), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(needed, 4u);
    EXPECT_EQ(query(u",XcvPort IP_10.0.0.7", u"IsZQDiscoPort", {}, 4, output, needed), ERROR_NOT_SUPPORTED);

    // The request is 132 zero bytes with byte 128 set to 1; the cases below show 131 bytes, a 2
    // there, or no input are refused.
    std::vector<BYTE> request(132, 0);
    request[128] = 1;
    ASSERT_EQ(query(u",XcvPort IP_10.0.0.7", u"GetConfigInfo", request, 964, output, needed), ERROR_SUCCESS);
    // Reads little-endian UTF-16 units at a byte offset until a zero unit or chars units, e.g.
    // text(0, 64) reads the port name from bytes 0 to 127.
    auto text = [&](size_t offset, size_t chars) {
        std::u16string result;
        for (size_t i = 0; i < chars && (output[offset + 2 * i] || output[offset + 2 * i + 1]); ++i)
            result.push_back(static_cast<char16_t>(output[offset + 2 * i] | (output[offset + 2 * i + 1] << 8)));
        return result;
    };
    EXPECT_EQ(text(0, 64), u"IP_10.0.0.7");
    EXPECT_EQ(text(144, 49), u"printer.example");
    EXPECT_EQ(text(378, 16), u"10.0.0.7");
    EXPECT_EQ(output[128], 1);
    EXPECT_EQ(output[963], 0);
    EXPECT_EQ(output[950] | output[951] << 8, 9100);  // the raw port unless set
    // Port numbers 0 and 65536 are refused and 40123 is taken; the test reads the number back
    // little-endian from bytes 950 and 951.
    EXPECT_EQ(spool::SetStandardPortConfig(u"IP_10.0.0.7", u"h", u"127.0.0.1", 0), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(spool::SetStandardPortConfig(u"IP_10.0.0.7", u"h", u"127.0.0.1", 65536), ERROR_INVALID_PARAMETER);
    ASSERT_EQ(spool::SetStandardPortConfig(u"IP_10.0.0.7", u"printer.example", u"10.0.0.7", 40123), ERROR_SUCCESS);
    ASSERT_EQ(query(u",XcvPort IP_10.0.0.7", u"GetConfigInfo", request, 964, output, needed), ERROR_SUCCESS);
    EXPECT_EQ(output[950] | output[951] << 8, 40123);

    // The cases check refusals: 963 output bytes, a short request, version 2, no input, and a
    // monitor handle. IP_bare, whose configuration was refused, is unknown, and the discovery port
    // does not answer GetConfigInfo.
    std::vector<BYTE> version2 = request;
    version2[128] = 2;
    struct Case {
        const char16_t* handle;
        std::vector<BYTE> input;
        DWORD outputSize;
        DWORD status;
    } cases[] = {
        {u",XcvPort IP_10.0.0.7", request, 963, ERROR_INSUFFICIENT_BUFFER},
        {u",XcvPort IP_10.0.0.7", std::vector<BYTE>(131, 0), 964, ERROR_INVALID_PARAMETER},
        {u",XcvPort IP_10.0.0.7", version2, 964, ERROR_INVALID_PARAMETER},
        {u",XcvPort IP_10.0.0.7", {}, 964, ERROR_INVALID_PARAMETER},
        {u",XcvMonitor Standard TCP/IP Port", request, 964, ERROR_INVALID_PARAMETER},
        {u",XcvPort IP_bare", request, 964, ERROR_UNKNOWN_PORT},
        {u",XcvPort DISCO_1", request, 964, ERROR_NOT_SUPPORTED},
    };
    for (const Case& c : cases) {
        // The char16_t handle name is narrowed unit by unit for the failure message, which prints
        // correctly only for ASCII names.
        EXPECT_EQ(query(c.handle, u"GetConfigInfo", c.input, c.outputSize, output, needed), c.status)
            << std::string(c.handle, c.handle + std::char_traits<char16_t>::length(c.handle));
    }
}

}  // namespace
