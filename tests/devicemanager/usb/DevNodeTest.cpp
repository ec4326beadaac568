// The device-node layer: node queries, the parent/child snapshot and its validation, the
// depth-first walk, removal deepest first with restart requests, and the library's count.
#include "tests/devicemanager/usb/DeviceTreeFixture.h"

#include "devicemanager/DeviceManagerErrors.h"
#include "platform/devseed.h"

#include <algorithm>

using namespace QVDeviceManager;
using namespace qvtest;

namespace {

// The class GUID given to every node built by Composite.
constexpr char kUsb[] = "{36FC9E60-C465-11CF-8056-444553540000}";

CDevNode At(const std::string& id) { return CDevNode(U16(id).c_str()); }

// Keeps the list's order and ignores the result of GetInstanceID.
std::vector<std::u16string> Ids(const DevNodeList& list) {
    std::vector<std::u16string> ids;
    for (const auto& node : list) {
        std::u16string id;
        node.GetInstanceID(id);
        ids.push_back(id);
    }
    return ids;
}

// Seeds a node that has a ParentIdPrefix. The tests below show that a node whose instance part
// begins with that prefix followed by "&" is treated as its child.
std::string Composite(const std::string& id, const std::string& prefix) {
    return Node(id, "\"ClassGUID\"=\"" + std::string(kUsb) + "\"\n\"ParentIdPrefix\"=\"" + prefix + "\"\n");
}

class DevNodeTest : public DeviceTreeFixture {};

TEST_F(DevNodeTest, QueriesOfOneNode) {
    SeedProduct();
    CDevNode printer = At(kPrinter);
    ASSERT_TRUE(printer.Exists());
    EXPECT_FALSE(At("USB\\VID_0000&PID_0000\\NONE").Exists());
    std::u16string text;
    ASSERT_TRUE(printer.GetDeviceIDPart(text));
    EXPECT_EQ(text, u"USBPRINT\\QVPrinter");
    ASSERT_TRUE(printer.GetInstancePart(text));
    EXPECT_EQ(text, u"8&def&0&USB001");
    ASSERT_TRUE(printer.GetPortName(text));
    EXPECT_EQ(text, u"USB001");
    ASSERT_TRUE(printer.GetDriverValue(u"ModelName", text));
    EXPECT_EQ(text, u"QV-4400 Series");
    std::list<std::u16string> ids;
    ASSERT_TRUE(printer.GetRegistryPropertyList(CM_DRP_HARDWAREID, ids));
    EXPECT_EQ(ids, std::list<std::u16string>{u"USBPRINT\\QVPrinter"});
    GUID cls{};
    ASSERT_TRUE(printer.GetClassGuid(cls));
    EXPECT_EQ(cls.Data1, 0x4D36E979u);
    // A failed query leaves the output at its old value of 7.
    DWORD fax = 7;
    EXPECT_FALSE(printer.GetDeviceParameter(u"Fax", fax));
    EXPECT_EQ(fax, 7u);

    // A driver key counts only when it was matched to this very node.
    HKEY key = nullptr;
    // Overwriting MatchingDeviceId with "other" makes the class key belong to some other node, so
    // the driver key lookup must fail.
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                            u"System\\CurrentControlSet\\Control\\Class\\{4D36E979-E325-11CE-BFC1-08002BE10318}\\0001", 0,
                            KEY_ALL_ACCESS, &key),
              ERROR_SUCCESS);
    // 12 bytes are the six UTF-16 units of "other" plus its terminator.
    ASSERT_EQ(RegSetValueExW(key, u"MatchingDeviceId", 0, REG_SZ, reinterpret_cast<const BYTE*>(u"other"), 12),
              ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_FALSE(printer.GetDriverKeyPath(text));

    // The drive of the disk, found from the disk and from its parent (down the first child).
    std::u16string drive;
    ASSERT_TRUE(At(kDisk).GetDriveLetter(drive));
    EXPECT_EQ(drive, u"E:");
    drive.clear();
    ASSERT_TRUE(At(kStorageIf).GetDriveLetter(drive));
    EXPECT_EQ(drive, u"E:");
    EXPECT_FALSE(At(kScan).GetDriveLetter(drive));
}

TEST_F(DevNodeTest, ListsByClassAndEnumeratorWithAbsentNodes) {
    SeedProduct();
    // Node's third argument, false, is how this node is seeded; the unfiltered query below must
    // still list it.
    Seed(Node("USB\\VID_1A2B&PID_9999\\GONE", "\"ClassGUID\"=\"" + std::string(kUsb) + "\"\n", false));
    CDevNodeManager manager;
    // A null output list is refused as DMError_InvalidArg.
    EXPECT_EQ(manager.GetDevices(nullptr, u"USB", nullptr, nullptr), DMError_InvalidArg);
    DevNodeList list;
    ASSERT_EQ(manager.GetDevices(nullptr, u"USBPRINT", &list, nullptr), S_OK);
    auto ids = Ids(list);
    // The IDs are sorted because the test does not rely on the order of the enumerator query.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::u16string>{U16(kFax), U16(kPrinter)}));
    const GUID diskClass = {0x4D36E967, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
    list.clear();
    ASSERT_EQ(manager.GetDevices(&diskClass, nullptr, &list, nullptr), S_OK);
    EXPECT_EQ(Ids(list), std::vector<std::u16string>{U16(kDisk)});
    list.clear();
    ASSERT_EQ(manager.GetDevices(nullptr, nullptr, &list, nullptr), S_OK);
    ids = Ids(list);
    EXPECT_NE(std::find(ids.begin(), ids.end(), u"USB\\VID_1A2B&PID_9999\\GONE"), ids.end());
}

TEST_F(DevNodeTest, ChildrenDepthFirstAndRemovalDeepestFirst) {
    SeedProduct();
    CDevNode composite = At(kComposite);
    CDevNode parent;
    ASSERT_TRUE(At(kPrinter).GetParent(parent));
    EXPECT_EQ(parent, At(kPrintIf));
    ASSERT_TRUE(parent.GetParent(parent));
    EXPECT_EQ(parent, composite);
    // The composite has no parent in the snapshot, so the walk upward stops there.
    EXPECT_FALSE(composite.GetParent(parent));

    CDevNodeManager manager;
    DevNodeList list;
    ASSERT_EQ(manager.GetDeviceChildren(composite, &list, nullptr), S_OK);
    auto ids = Ids(list);
    ASSERT_EQ(ids.size(), 8u);
    // Pre-order: each interface node is followed by its own children.
    auto at = [&](const char* id) { return std::find(ids.begin(), ids.end(), U16(id)) - ids.begin(); };
    // The two children fill the two places after their interface in either order. For example,
    // with the interface at 3 the children are at 4 and 5, and 4 + 5 = 2 * 3 + 3.
    EXPECT_EQ(at(kPrinter) + at(kFax), 2 * at(kPrintIf) + 3);
    EXPECT_EQ(at(kDisk), at(kStorageIf) + 1);

    // Scan's removal succeeds but asks for a restart. The removal goes on, and the restart request
    // becomes the overall result.
    plat::devices::ScriptDeviceRemoval(U16(kScan), 0, DI_NEEDRESTART);
    EXPECT_EQ(manager.UninstallDevice(composite, nullptr), DMError_RestartNeeded);
    // Removal runs in reverse pre-order, deepest and last first, and the composite itself goes
    // last.
    std::vector<std::u16string> expected(ids.rbegin(), ids.rend());
    expected.push_back(U16(kComposite));
    EXPECT_EQ(plat::devices::RemovedDevices(), expected);
    EXPECT_FALSE(composite.Exists());
    // Removing a node that no longer exists returns S_OK.
    EXPECT_EQ(manager.RemoveDevNode(composite), S_OK);  // already gone
}

TEST_F(DevNodeTest, RemovalFailureEndsTheListAndMapsTheError) {
    SeedProduct();
    plat::devices::ScriptDeviceRemoval(U16(kFax), ERROR_ACCESS_DENIED, 0);
    CDevNodeManager manager;
    // The fax is first in removal order, so its denied removal stops the whole list before any
    // node is removed, and the error is mapped to DMError_AccessDenied.
    EXPECT_EQ(manager.UninstallDevice(At(kPrintIf), nullptr), DMError_AccessDenied);
    EXPECT_EQ(plat::devices::RemovedDevices(), std::vector<std::u16string>{});  // the fax is the last child
    EXPECT_TRUE(At(kPrintIf).Exists());

    struct {
        DWORD error;
        HRESULT result;
    } table[] = {{5, DMError_AccessDenied}, {8, DMError_OutOfMemory},  {14, DMError_OutOfMemory},
                 {20, DMError_NotFound},    {15299, DMError_NotFound}, {55, DMError_NoFunctions},
                 {87, DMError_InvalidArg},  {2, DMError_Unexpected}};
    for (const auto& row : table) EXPECT_EQ(CDevNodeManager::MapWin32Error(row.error), row.result) << row.error;
}

TEST_F(DevNodeTest, ContainerRemovalComparesTheIdExactly) {
    SeedProduct();
    CDevNodeManager manager;
    std::string lower = kContainer;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    // An ID matching no container returns S_OK and removes nothing.
    EXPECT_EQ(manager.UninstallDeviceContainerNodes(U16(lower + "X").c_str(), nullptr), S_OK);
    EXPECT_TRUE(plat::devices::RemovedDevices().empty());
    ASSERT_EQ(manager.UninstallDeviceContainerNodes(U16(kContainer).c_str(), nullptr), S_OK);
    EXPECT_FALSE(At(kComposite).Exists());
    EXPECT_FALSE(At(kDisk).Exists());
    // The hub is outside the container and must survive.
    EXPECT_TRUE(At(kHub).Exists());
}

// A prefix that begins another ("7&abc&1", "7&abc&10") never takes the other's children.
TEST_F(DevNodeTest, PrefixMatchesOnlyBeforeAnAmpersand) {
    // "7&abc&10&0000" begins with "7&abc&1", but the next character is '0', not '&', so only B's
    // prefix owns it.
    Seed(Composite("USB\\VID_1111&PID_0001\\A", "7&abc&1") + Composite("USB\\VID_1111&PID_0001\\B", "7&abc&10") +
         Node("USB\\VID_1111&PID_0001&MI_00\\7&abc&10&0000", "") + Node("USB\\VID_1111&PID_0001&MI_00\\7&abc&1&0000", ""));
    CDevNode parent;
    ASSERT_TRUE(At("USB\\VID_1111&PID_0001&MI_00\\7&abc&10&0000").GetParent(parent));
    EXPECT_EQ(parent, At("USB\\VID_1111&PID_0001\\B"));
    ASSERT_TRUE(At("USB\\VID_1111&PID_0001&MI_00\\7&abc&1&0000").GetParent(parent));
    EXPECT_EQ(parent, At("USB\\VID_1111&PID_0001\\A"));
}

// Prefixes compare ignoring letter case: two nodes with one prefix in different case are one
// prefix (the node listed first owns it), and the case of a prefix never changes which of two
// matching prefixes owns a node.
TEST_F(DevNodeTest, PrefixesCompareIgnoringLetterCase) {
    // A and B share one prefix that differs only in letter case; A, listed first, owns the child.
    Seed(Composite("USB\\VID_1111&PID_0001\\A", "7&abc&0") + Composite("USB\\VID_1111&PID_0001\\B", "7&ABC&0") +
         Node("USB\\VID_1111&PID_0001&MI_00\\7&abc&0&0000", ""));
    CDevNode parent;
    ASSERT_TRUE(At("USB\\VID_1111&PID_0001&MI_00\\7&abc&0&0000").GetParent(parent));
    EXPECT_EQ(parent, At("USB\\VID_1111&PID_0001\\A"));

    // Both "8&def&0" and "8&def&0&5" are followed by "&" in the child's ID, so both match. The
    // test checks only that changing Y's case keeps the owner the same.
    Seed(Composite("USB\\VID_2222&PID_0001\\X", "8&def&0") + Composite("USB\\VID_2222&PID_0001\\Y", "8&def&0&5") +
         Node("USB\\VID_2222&PID_0001&MI_00\\8&def&0&5&0000", ""));
    const CDevNode child = At("USB\\VID_2222&PID_0001&MI_00\\8&def&0&5&0000");
    CDevNode lower, upper;
    ASSERT_TRUE(child.GetParent(lower));
    Seed(Composite("USB\\VID_2222&PID_0001\\Y", "8&DEF&0&5"));
    // Refreshes the cache so the second query sees the upper-case prefix.
    DevNodeCache()->RefreshMap(0, nullptr, true);
    ASSERT_TRUE(child.GetParent(upper));
    EXPECT_EQ(lower, upper);
}

// A composite whose serial number begins with its own prefix is not its own child.
TEST_F(DevNodeTest, NodeNeverMatchesItsOwnPrefix) {
    // "SER&7" begins with "SER&", but the composite is kept out of its own children; only the
    // interface node is listed.
    Seed(Composite("USB\\VID_1111&PID_0001\\SER&7", "SER") + Node("USB\\VID_1111&PID_0001&MI_00\\SER&0000", ""));
    CDevNode composite = At("USB\\VID_1111&PID_0001\\SER&7"), parent;
    EXPECT_FALSE(composite.GetParent(parent));
    DevNodeList list;
    ASSERT_EQ(CDevNodeManager().GetDeviceChildren(composite, &list, nullptr), S_OK);
    EXPECT_EQ(Ids(list), std::vector<std::u16string>{u"USB\\VID_1111&PID_0001&MI_00\\SER&0000"});
}

// Two composites each beginning with the other's prefix: the walk ends.
TEST_F(DevNodeTest, WalkEndsOnACycle) {
    // Each composite's ID begins with the other's prefix. The walk from P1 lists P2 once and does
    // not come back to P1.
    Seed(Composite("USB\\VID_1111&PID_0001\\P1&x", "P2") + Composite("USB\\VID_1111&PID_0002\\P2&y", "P1"));
    DevNodeList list;
    ASSERT_EQ(CDevNodeManager().GetDeviceChildren(At("USB\\VID_1111&PID_0001\\P1&x"), &list, nullptr), S_OK);
    EXPECT_EQ(Ids(list), std::vector<std::u16string>{u"USB\\VID_1111&PID_0002\\P2&y"});
}

// A parent whose prefix changed so that its recorded child no longer follows it with "&" makes
// the snapshot stale.
TEST_F(DevNodeTest, ValidationUsesThePrefixAndAmpersandTest) {
    Seed(Composite("USB\\VID_1111&PID_0001\\A", "7&ab&1") + Node("USB\\VID_1111&PID_0001&MI_00\\7&ab&1&0000", ""));
    CDevNode child = At("USB\\VID_1111&PID_0001&MI_00\\7&ab&1&0000"), parent;
    ASSERT_TRUE(child.GetParent(parent));
    // The child's ID still begins with "7&ab&1&0", but the next character is '0', not '&', so the
    // recorded parent no longer validates and GetParent fails.
    Seed(Composite("USB\\VID_1111&PID_0001\\A", "7&ab&1&0"));
    EXPECT_FALSE(child.GetParent(parent));
}

TEST_F(DevNodeTest, NewParentMakesTheCacheRebuild) {
    // An empty prefix matches no node, so at first the composite has no child.
    Seed(Composite("USB\\VID_1111&PID_0001\\A", "") + Node("USB\\VID_1111&PID_0001&MI_00\\7&ab&1&0000", ""));
    CDevNode composite = At("USB\\VID_1111&PID_0001\\A"), child;
    EXPECT_FALSE(composite.GetFirstChild(child));
    // Only the seed changes before the next query, and that query finds the child; a new parent is
    // enough to rebuild the cache.
    Seed(Composite("USB\\VID_1111&PID_0001\\A", "7&ab&1"));
    ASSERT_TRUE(composite.GetFirstChild(child));
    EXPECT_EQ(child, At("USB\\VID_1111&PID_0001&MI_00\\7&ab&1&0000"));
}

TEST(DeviceManagerLib, CountAndCache) {
    // Terminating without a prior Init is DMError_Internal, and no cache exists yet.
    EXPECT_EQ(TermDeviceManagerLib(), DMError_Internal);
    EXPECT_EQ(DevNodeCache(), nullptr);
    ASSERT_EQ(InitDeviceManagerLib(), S_OK);
    CDevNodeCache* cache = DevNodeCache();
    ASSERT_NE(cache, nullptr);
    // Init is counted: after two Inits the first Term keeps the same cache, and only the second
    // Term drops it.
    ASSERT_EQ(InitDeviceManagerLib(), S_OK);
    EXPECT_EQ(TermDeviceManagerLib(), S_OK);
    EXPECT_EQ(DevNodeCache(), cache);
    EXPECT_EQ(TermDeviceManagerLib(), S_OK);
    EXPECT_EQ(DevNodeCache(), nullptr);
    // Without the cache a node has no relations.
    CDevNode node(1), other;
    EXPECT_FALSE(node.GetParent(other));
    EXPECT_FALSE(node.GetFirstChild(other));
}

}  // namespace
