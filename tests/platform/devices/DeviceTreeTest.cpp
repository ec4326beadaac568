// The device tree stand-in: nodes and their properties from the Enum keys, status and problem,
// information sets filtered by class, enumerator and presence, interfaces and their paths, and the
// class installer's scripted DIF_REMOVE.
#include <windows.h>

#include "platform/devseed.h"
#include "platform/regseed.h"
#include "tests/support/ScopedRoot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Seeds three instance keys. The composite has a ProblemCode under Control, the scanner has an
// empty Control key, and the printer has no Control key. One interface key under DeviceClasses
// points back at the scanner. The tests treat the printer as the only node that is not present.
constexpr char kTree[] = R"(Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\System\CurrentControlSet\Enum\USB\VID_1A2B&PID_3C4D\SN0001]
"ClassGUID"="{36FC9E60-C465-11CF-8056-444553540000}"
"HardwareID"=hex(7):55,00,53,00,42,00,5c,00,56,00,49,00,44,00,00,00,41,00,00,00,00,00
"ConfigFlags"=dword:00000000
"ParentIdPrefix"="7&abc&0"
[HKEY_LOCAL_MACHINE\System\CurrentControlSet\Enum\USB\VID_1A2B&PID_3C4D\SN0001\Control]
"ProblemCode"=dword:00000016

[HKEY_LOCAL_MACHINE\System\CurrentControlSet\Enum\USB\VID_1A2B&PID_3C4D&MI_00\7&abc&0&0000]
"ClassGUID"="{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}"
"FriendlyName"="Scanner"
[HKEY_LOCAL_MACHINE\System\CurrentControlSet\Enum\USB\VID_1A2B&PID_3C4D&MI_00\7&abc&0&0000\Control]

[HKEY_LOCAL_MACHINE\System\CurrentControlSet\Enum\USBPRINT\Model\8&def&0&USB001]
"ClassGUID"="{4D36E979-E325-11CE-BFC1-08002BE10318}"

[HKEY_LOCAL_MACHINE\System\CurrentControlSet\Control\DeviceClasses\{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\##?#usb#vid_1a2b&pid_3c4d&mi_00#7&abc&0&0000#{6bdd1fc6-810f-11d0-bec7-08002be2092f}]
"DeviceInstance"="USB\\VID_1A2B&PID_3C4D&MI_00\\7&abc&0&0000"
)";

// Instance IDs as they appear in the Enum key paths.
constexpr char16_t kComposite[] = u"USB\\VID_1A2B&PID_3C4D\\SN0001";
constexpr char16_t kScanner[] = u"USB\\VID_1A2B&PID_3C4D&MI_00\\7&abc&0&0000";
constexpr char16_t kPrinter[] = u"USBPRINT\\Model\\8&def&0&USB001";
constexpr GUID kImageClass = {0x6BDD1FC6, 0x810F, 0x11D0, {0xBE, 0xC7, 0x08, 0x00, 0x2B, 0xE2, 0x09, 0x2F}};
constexpr GUID kUsbClass = {0x36FC9E60, 0xC465, 0x11CF, {0x80, 0x56, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};

class DeviceTreeTest : public ::testing::Test {
protected:
    // Device scripts are reset both before and after each test, so a scripted removal cannot reach
    // another test.
    void SetUp() override {
        plat::devices::ResetDeviceScripts();
        ASSERT_FALSE(plat::SeedRegistryUtf8(kTree));
    }
    void TearDown() override { plat::devices::ResetDeviceScripts(); }

    // Defaults to the phantom flag so nodes that are not present are found too, and returns 0 on
    // any failure. The ID is copied because CM_Locate_DevNodeW takes a non-const pointer.
    static DEVINST Locate(const char16_t* id, ULONG flags = CM_LOCATE_DEVNODE_PHANTOM) {
        DEVINST inst = 0;
        std::u16string copy(id);
        return CM_Locate_DevNodeW(&inst, copy.data(), flags) == CR_SUCCESS ? inst : 0;
    }
    // The instance IDs of a set's members.
    static std::vector<std::u16string> Members(HDEVINFO set) {
        // Enumerates until SetupDiEnumDeviceInfo fails, then expects ERROR_NO_MORE_ITEMS, so a
        // stop for any other reason is caught. Members destroys the set, so callers must not use
        // it afterwards.
        std::vector<std::u16string> ids;
        SP_DEVINFO_DATA data{sizeof(SP_DEVINFO_DATA), {}, 0, 0};
        for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &data); ++i) {
            char16_t id[MAX_DEVICE_ID_LEN];
            EXPECT_EQ(CM_Get_Device_IDW(data.DevInst, id, MAX_DEVICE_ID_LEN, 0), CR_SUCCESS);
            ids.emplace_back(id);
        }
        EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
        EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
        return ids;
    }

    qvtest::ScopedRoot m_root;
};

TEST_F(DeviceTreeTest, NodesPresentAndPhantomWithStatusAndProperties) {
    DEVINST composite = Locate(kComposite);
    ASSERT_NE(composite, 0u);
    // The lowercase ID finds the same node.
    EXPECT_EQ(Locate(u"usb\\vid_1a2b&pid_3c4d\\sn0001"), composite);  // IDs ignore case
    EXPECT_EQ(Locate(kPrinter, CM_LOCATE_DEVNODE_NORMAL), 0u);           // a phantom needs the flag
    EXPECT_NE(Locate(kPrinter), 0u);
    // This key only holds instance subkeys, so locating it must fail.
    EXPECT_EQ(Locate(u"USB\\VID_1A2B&PID_3C4D"), 0u);                    // a device-ID key is no node

    char16_t id[MAX_DEVICE_ID_LEN];
    // 5 characters cannot hold the ID, so the call gives CR_BUFFER_SMALL.
    EXPECT_EQ(CM_Get_Device_IDW(composite, id, 5, 0), CR_BUFFER_SMALL);
    ASSERT_EQ(CM_Get_Device_IDW(composite, id, MAX_DEVICE_ID_LEN, 0), CR_SUCCESS);
    EXPECT_EQ(std::u16string(id), kComposite);

    ULONG status = 0, problem = 0;
    ASSERT_EQ(CM_Get_DevNode_Status(&status, &problem, composite, 0), CR_SUCCESS);
    // The composite's seeded ProblemCode comes back as the problem, with DN_HAS_PROBLEM set.
    EXPECT_EQ(problem, CM_PROB_DISABLED);
    EXPECT_TRUE(status & DN_HAS_PROBLEM);
    ASSERT_EQ(CM_Get_DevNode_Status(&status, &problem, Locate(kScanner), 0), CR_SUCCESS);
    // The scanner has an empty Control key and no problem, so its status is exactly DN_STARTED.
    EXPECT_EQ(status, DN_STARTED);
    // The printer can be located as a phantom, but it has no status, so the call gives
    // CR_NO_SUCH_DEVNODE.
    EXPECT_EQ(CM_Get_DevNode_Status(&status, &problem, Locate(kPrinter), 0), CR_NO_SUCH_DEVNODE);

    // The size first, then the strings.
    ULONG type = 0, size = 0;
    // A null buffer gives CR_BUFFER_SMALL, sets size to the bytes needed and still reports the
    // value type.
    ASSERT_EQ(CM_Get_DevNode_Registry_PropertyW(composite, CM_DRP_HARDWAREID, &type, nullptr, &size, 0), CR_BUFFER_SMALL);
    EXPECT_EQ(type, REG_MULTI_SZ);
    // size is in bytes, so 22 bytes become 11 char16_t.
    std::vector<char16_t> ids(size / 2);
    ASSERT_EQ(CM_Get_DevNode_Registry_PropertyW(composite, CM_DRP_HARDWAREID, &type, ids.data(), &size, 0), CR_SUCCESS);
    // The comparison covers all 11 characters, so the embedded nulls and the final double null are
    // checked too.
    EXPECT_EQ(std::u16string(ids.data(), ids.size()), std::u16string(u"USB\\VID\0A\0\0", 11));
    // Preset to 7, so the check sees the stored 0 written over it.
    DWORD flags = 7;
    size = sizeof(flags);
    ASSERT_EQ(CM_Get_DevNode_Registry_PropertyW(composite, CM_DRP_CONFIGFLAGS, &type, &flags, &size, 0), CR_SUCCESS);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(flags, 0u);
    size = 0;
    // The composite has no FriendlyName, so the call gives CR_NO_SUCH_VALUE.
    EXPECT_EQ(CM_Get_DevNode_Registry_PropertyW(composite, CM_DRP_FRIENDLYNAME, &type, nullptr, &size, 0), CR_NO_SUCH_VALUE);
}

TEST_F(DeviceTreeTest, InformationSetsHonourClassEnumeratorAndPresence) {
    // No class and no DIGCF_ALLCLASSES is refused with ERROR_INVALID_PARAMETER.
    EXPECT_EQ(SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_PROFILE), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    struct Case {
        const GUID* cls;
        const char16_t* enumerator;
        DWORD flags;
        std::vector<std::u16string> ids;
    } cases[] = {
        {nullptr, nullptr, DIGCF_ALLCLASSES | DIGCF_PROFILE, {kComposite, kScanner, kPrinter}},
        {nullptr, nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT, {kComposite, kScanner}},
        {nullptr, u"usbprint", DIGCF_ALLCLASSES, {kPrinter}},
        {&kUsbClass, nullptr, DIGCF_PROFILE, {kComposite}},
        {&kImageClass, u"USB", DIGCF_PROFILE, {kScanner}},
        {&kImageClass, u"USBPRINT", DIGCF_PROFILE, {}},
    };
    // Both lists are sorted before the comparison, so enumeration order does not matter. The
    // lowercase "usbprint" case shows that enumerators match without regard to case. DIGCF_PRESENT
    // leaves out the printer.
    for (const Case& c : cases) {
        HDEVINFO set = SetupDiGetClassDevsW(c.cls, c.enumerator, nullptr, c.flags);
        ASSERT_NE(set, INVALID_HANDLE_VALUE);
        auto ids = Members(set);
        std::sort(ids.begin(), ids.end());
        auto expected = c.ids;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(ids, expected) << (c.enumerator ? "enumerator" : "no enumerator") << " flags " << c.flags;
    }
    // A handle never returned by SetupAPI is refused with ERROR_INVALID_HANDLE.
    EXPECT_FALSE(SetupDiDestroyDeviceInfoList(reinterpret_cast<HDEVINFO>(0x1234)));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(DeviceTreeTest, InterfacePathOfOneInstance) {
    // An instance ID given as the enumerator, with DIGCF_DEVICEINTERFACE, limits the set to that
    // instance's interfaces.
    HDEVINFO set = SetupDiGetClassDevsW(&kImageClass, kScanner, nullptr, DIGCF_DEVICEINTERFACE);
    ASSERT_NE(set, INVALID_HANDLE_VALUE);
    SP_DEVICE_INTERFACE_DATA itf{sizeof(SP_DEVICE_INTERFACE_DATA), {}, 0, 0};
    ASSERT_TRUE(SetupDiEnumDeviceInterfaces(set, nullptr, &kImageClass, 0, &itf));
    DWORD needed = 0;
    // A null detail buffer fails with ERROR_INSUFFICIENT_BUFFER and reports the size needed.
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailW(set, &itf, nullptr, 0, &needed, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    // uint64_t elements align the detail structure to 8 bytes. needed / 8 + 1 elements always give
    // at least needed bytes.
    std::vector<uint64_t> buffer(needed / 8 + 1);
    auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(buffer.data());
    // cbSize is the fixed size of the structure, not the size of the buffer.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    ASSERT_TRUE(SetupDiGetDeviceInterfaceDetailW(set, &itf, detail, needed, nullptr, nullptr));
    // The path is the DeviceClasses subkey name, with its leading "##?#" replaced by "\\?\".
    EXPECT_EQ(std::u16string(detail->DevicePath),
              u"\\\\?\\usb#vid_1a2b&pid_3c4d&mi_00#7&abc&0&0000#{6bdd1fc6-810f-11d0-bec7-08002be2092f}");
    // Index 1 gives ERROR_NO_MORE_ITEMS, since the scanner has only one interface of the class.
    EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, nullptr, &kImageClass, 1, &itf));
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));

    // Another instance has no interface of the class.
    set = SetupDiGetClassDevsW(&kImageClass, kComposite, nullptr, DIGCF_DEVICEINTERFACE);
    ASSERT_NE(set, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, nullptr, &kImageClass, 0, &itf));
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
}

// Removes one node the way a client does; returns the installer's error (0) and the flags.
DWORD Remove(const char16_t* id, DWORD& flags) {
    HDEVINFO set = SetupDiCreateDeviceInfoList(nullptr, nullptr);
    SP_DEVINFO_DATA data{sizeof(SP_DEVINFO_DATA), {}, 0, 0};
    DWORD error = 0;
    // A failed open returns its error directly, for example ERROR_NO_SUCH_DEVINST for a node
    // already removed. flags is left untouched on any failure.
    if (!SetupDiOpenDeviceInfoW(set, id, nullptr, 0, &data)) {
        error = GetLastError();
    } else {
        // The header's cbSize is the size of the header alone, while the whole parameter
        // structure's size goes to SetupDiSetClassInstallParamsW.
        SP_REMOVEDEVICE_PARAMS params{{sizeof(SP_CLASSINSTALL_HEADER), DIF_REMOVE}, DI_REMOVEDEVICE_GLOBAL, 0};
        EXPECT_TRUE(SetupDiSetClassInstallParamsW(set, &data, &params.ClassInstallHeader, sizeof(params)));
        if (!SetupDiCallClassInstaller(DIF_REMOVE, set, &data)) {
            error = GetLastError();
        } else {
            SP_DEVINSTALL_PARAMS_W install{};
            install.cbSize = sizeof(install);
            EXPECT_TRUE(SetupDiGetDeviceInstallParamsW(set, &data, &install));
            flags = install.Flags;
        }
    }
    SetupDiDestroyDeviceInfoList(set);
    return error;
}

TEST_F(DeviceTreeTest, ClassInstallerRemovesAsScripted) {
    // Pins the size of the structure whose cbSize Remove sets.
    static_assert(sizeof(SP_DEVINSTALL_PARAMS_W) == 584);
    // The composite's removal is scripted to fail with ERROR_ACCESS_DENIED, and the scanner's to
    // succeed with DI_NEEDRESTART. The printer has no script and is expected to go with flags 0.
    plat::devices::ScriptDeviceRemoval(kComposite, ERROR_ACCESS_DENIED, 0);
    plat::devices::ScriptDeviceRemoval(kScanner, 0, DI_NEEDRESTART);
    DWORD flags = 0;
    EXPECT_EQ(Remove(kComposite, flags), DWORD(ERROR_ACCESS_DENIED));
    // A refused removal leaves the node locatable.
    EXPECT_NE(Locate(kComposite), 0u);

    ASSERT_EQ(Remove(kScanner, flags), 0u);
    EXPECT_EQ(flags, DI_NEEDRESTART);
    EXPECT_EQ(Locate(kScanner), 0u);
    HKEY key = nullptr;
    // A successful removal also deletes the scanner's interface key.
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                            u"System\\CurrentControlSet\\Control\\DeviceClasses\\{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\"
                            u"##?#usb#vid_1a2b&pid_3c4d&mi_00#7&abc&0&0000#{6bdd1fc6-810f-11d0-bec7-08002be2092f}",
                            0, KEY_READ, &key),
              ERROR_FILE_NOT_FOUND);

    ASSERT_EQ(Remove(kPrinter, flags), 0u);
    EXPECT_EQ(flags, 0u);
    // A second removal of the same node fails when opening it, with ERROR_NO_SUCH_DEVINST.
    EXPECT_EQ(Remove(kPrinter, flags), ERROR_NO_SUCH_DEVINST);
    // Only successful removals are listed, in order, so the composite is absent.
    EXPECT_EQ(plat::devices::RemovedDevices(), (std::vector<std::u16string>{kScanner, kPrinter}));
}

}  // namespace
