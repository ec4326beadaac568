// Devices, device functions and the device collections: function table, casts, reset, detaching
// and the combined list of all installed devices.
#include "devicemanager/AllDevices.h"
#include "devicemanager/DeviceFunction.h"
#include "devicemanager/NetworkDevice.h"
#include "devicemanager/USBDevice.h"
#include "foundation/utils/Progress.h"
#include "tests/support/ScopedRoot.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace QVDeviceManager;

namespace {

// Tests cover device functions, devices and the device collections through test subclasses whose
// class-specific virtuals answer fixed values. g_destroyed counts destructor runs, so a test can
// tell whether Detach or Clear deleted a device or handed it to the caller. TestCollection lists
// the devices named in its models vector and returns a code the test sets. TestAllDevices joins a
// USB and a network collection, and TestProgress answers each progress report with a continue
// decision the test sets. The counter is shared by every test, so tests compare it against a
// snapshot and never against an absolute value.
int g_destroyed = 0;

// Concrete devices: the class-specific slots answer fixed values; the test fills the shared data.
template <class Base>
class TestDeviceT : public Base {
public:
    using Base::Init;
    explicit TestDeviceT(const std::u16string& model = u"") { this->m_sModelName = model; }
    // Each destruction of any test device adds one to the global counter; the Detach test reads it
    // before and after each step.
    ~TestDeviceT() override { ++g_destroyed; }
    HRESULT Init(LPCWSTR, QVUtils::IProgress*) override { return 0; }
    bool IsInstalled() override { return true; }
    bool IsOnline() override { return true; }
    HRESULT Refresh(QVUtils::IProgress*) override { return 0; }
    HRESULT Install(QVUtils::IProgress*) override { return 0; }
    HRESULT Uninstall(QVUtils::IProgress*) override { return 0; }

    // Returns the device itself so calls chain; each SetFunction must return non-null, so a
    // rejected type fails the calling test at this line.
    TestDeviceT& With(FunctionType type, LPCWSTR address) {
        EXPECT_NE(this->SetFunction(type, u"name", u"driver", address), nullptr);
        return *this;
    }
    // Sets the shared fields Reset is expected to clear (serial number, container ID, install
    // problem) and the missing-driver flag, which Reset keeps.
    void Fill() {
        this->m_sSerialNumber = u"SN1";
        this->m_sContainerID = u"{C}";
        this->m_bInstallProblem = true;
        this->m_bMissingDriver = true;
    }
};

class TestUSBDevice : public TestDeviceT<CUSBDevice> {
public:
    using TestDeviceT::TestDeviceT;
};

class TestNetworkDevice : public TestDeviceT<CNetworkDevice> {
public:
    using TestDeviceT::TestDeviceT;
    // The network setters store the value straight into the base class's members and always
    // succeed.
    HRESULT SetIPAddress(LPCWSTR address) override {
        m_sIPAddress = address;
        return 0;
    }
    HRESULT SetHostName(LPCWSTR name) override {
        m_sHostName = name;
        return 0;
    }
    void SetMulticastEnabled(bool enabled) override { m_bMulticastEnabled = enabled; }
};

// A collection that lists the devices a test gives it, or fails with a code.
template <class T, class Device>
class TestCollection : public CDevicesT<T> {
public:
    std::vector<std::u16string> models;
    HRESULT result = 0;
    // Clearing first makes a repeated listing replace the earlier devices instead of adding to
    // them. Devices are appended in models order, and the set code is returned only after
    // appending, so a failure code still comes with a full list.
    HRESULT GetInstalledDevices(QVUtils::IProgress*) override {
        this->Clear();
        for (const auto& model : models) this->Append(std::make_unique<Device>(model));
        return result;
    }
};
using TestUSBCollection = TestCollection<CUSBDevice, TestUSBDevice>;
using TestNetworkCollection = TestCollection<CNetworkDevice, TestNetworkDevice>;

class TestAllDevices : public CAllDevices {
public:
    // Ownership of both collections passes to CAllDevices; the fixture keeps raw pointers to them
    // in order to steer and inspect them afterwards.
    TestAllDevices(std::unique_ptr<TestUSBCollection> usb, std::unique_ptr<TestNetworkCollection> network)
        : CAllDevices(std::move(usb), std::move(network)) {}
};

// A progress receiver that answers the caller's continue decision.
class TestProgress : public QVUtils::CProgress {
public:
    bool goOn = true;
    // With goOn false, a listing that reports progress gets a stop answer; the cancellation test
    // expects DMError_Cancelled.
    bool OnProgress(double, DWORD, plat::FormatArgs) override { return goOn; }
};

TEST(DeviceFunction, InitTakesNullAsEmptyAndClearKeepsTheType) {
    CDeviceFunction function(FunctionType_Scan);
    function.Init(u"Scanner", u"qvscan", u"http://10.0.0.2/scan");
    EXPECT_EQ(function.GetAddress(), u"http://10.0.0.2/scan");
    function.Init(nullptr, nullptr, nullptr);
    EXPECT_TRUE(function.GetFriendlyName().empty());
    EXPECT_TRUE(function.GetDriverName().empty());
    EXPECT_TRUE(function.GetAddress().empty());
    function.Init(u"a", u"b", u"c");
    // Clear empties the three texts but keeps the type given at construction.
    function.Clear();
    EXPECT_TRUE(function.GetFriendlyName().empty() && function.GetDriverName().empty() && function.GetAddress().empty());
    EXPECT_EQ(function.GetFunctionType(), FunctionType_Scan);
}

TEST(Device, FunctionTableAnswersByType) {
    TestUSBDevice device;
    device.With(FunctionType_Scan, u"scan-address").With(FunctionType_ConfigurationChannel, u"config-address");
    struct Case {
        DWORD type;
        bool supported;
    } cases[] = {{0, false}, {1, true}, {2, false}, {3, true}, {6, false}, {7, false}, {0xFFFFFFFF, false}};
    for (const auto& c : cases) EXPECT_EQ(device.SupportsFunction(FunctionType(c.type)), c.supported) << c.type;

    IDeviceFunction* function = nullptr;
    ASSERT_EQ(device.GetFunction(FunctionType_ConfigurationChannel, &function), 0);
    EXPECT_EQ(function->GetAddress(), u"config-address");
    EXPECT_EQ(function->GetFunctionType(), FunctionType_ConfigurationChannel);
    // On a device with some function, both a type outside the table (7) and an unset type (Print)
    // give DMError_FunctionNotFound; a null out pointer gives DMError_InvalidArg.
    EXPECT_EQ(device.GetFunction(FunctionType(7), &function), DMError_FunctionNotFound);
    EXPECT_EQ(device.GetFunction(FunctionType_Print, &function), DMError_FunctionNotFound);
    EXPECT_EQ(device.GetFunction(FunctionType_Scan, nullptr), DMError_InvalidArg);

    // An empty list of types is never supported; one supported type in the list is enough.
    EXPECT_FALSE(device.SupportsAnyFunction({}));
    EXPECT_FALSE(device.SupportsAnyFunction({FunctionType_Print, FunctionType_Fax}));
    EXPECT_TRUE(device.SupportsAnyFunction({FunctionType_Print, FunctionType_Scan}));

    TestNetworkDevice empty;
    EXPECT_FALSE(empty.HasAnyFunction());
    // With no function at all, GetFunction answers DMError_NoFunctions before the type is looked
    // at, even for the out-of-table type 7.
    EXPECT_EQ(empty.GetFunction(FunctionType(7), &function), DMError_NoFunctions);
    EXPECT_EQ(empty.GetFunction(FunctionType_Scan, &function), DMError_NoFunctions);
    empty.With(FunctionType_Unused, u"");  // slot 6 is a valid index that counts as a function
    EXPECT_TRUE(empty.HasAnyFunction());
    // Once slot 6 is filled, the same lookup changes from DMError_NoFunctions to
    // DMError_FunctionNotFound.
    EXPECT_EQ(empty.GetFunction(FunctionType_Scan, &function), DMError_FunctionNotFound);
}

TEST(Device, CastsAnswerOnlyTheDevicesOwnKind) {
    TestUSBDevice usb;
    TestNetworkDevice network;
    IDevice* devices[] = {&usb, &network};
    for (IDevice* device : devices) {
        IBluetoothDevice* bluetooth = nullptr;
        INetworkDevice* asNetwork = nullptr;
        IUSBDevice* asUSB = nullptr;
        bool isUSB = device == &usb;
        EXPECT_EQ(device->GetBluetoothDevice(&bluetooth), DMError_NotSupported);
        EXPECT_EQ(device->GetNetworkDevice(&asNetwork), isUSB ? DMError_NotSupported : 0);
        EXPECT_EQ(device->GetUSBDevice(&asUSB), isUSB ? 0 : DMError_NotSupported);
        // A successful cast hands back the same object, only seen through the other interface.
        if (isUSB) EXPECT_EQ(static_cast<IDevice*>(asUSB), device);
        else EXPECT_EQ(static_cast<IDevice*>(asNetwork), device);
        EXPECT_EQ(device->GetBluetoothDevice(nullptr), DMError_InvalidArg);
        EXPECT_EQ(device->GetNetworkDevice(nullptr), DMError_InvalidArg);
        EXPECT_EQ(device->GetUSBDevice(nullptr), DMError_InvalidArg);
        EXPECT_EQ(device->GetConnectionType(), isUSB ? ConnectionType_USB : ConnectionType_Network);
        EXPECT_FALSE(device->IsWSDDevice());
    }
}

TEST(Device, ResetKeepsTheSecureAndMissingDriverFlags) {
    TestUSBDevice device(u"QV-4400");
    device.Fill();
    device.With(FunctionType_Print, u"p");
    device.SetSecure(true);
    // Reset clears the model, serial number, container ID, install problem and every function, but
    // keeps the secure and missing-driver flags.
    device.Reset();
    EXPECT_TRUE(device.GetModelName().empty());
    EXPECT_TRUE(device.GetSerialNumber().empty());
    EXPECT_TRUE(device.GetContainerID().empty());
    EXPECT_FALSE(device.HasInstallProblem());
    EXPECT_FALSE(device.HasAnyFunction());
    EXPECT_TRUE(device.IsSecure());
    EXPECT_TRUE(device.HasMissingDriver());

    TestNetworkDevice network;
    network.Fill();
    EXPECT_FALSE(network.HasMissingDriver());  // nothing sets it for network devices
}

TEST(Devices, DetachHandsOutOrDeletesAndKeepsTheOrder) {
    TestUSBCollection collection;
    collection.models = {u"A", u"B", u"C"};
    ASSERT_EQ(collection.GetInstalledDevices(nullptr), 0);
    // The out pointer is preset to a marker so the test can see that a failed Detach leaves it
    // untouched.
    IDevice* out = reinterpret_cast<IDevice*>(0x1);
    // An index equal to the count is out of range: the call fails, nothing is removed, and
    // GetDevice at that index returns null.
    EXPECT_EQ(collection.Detach(collection.GetCount(), &out), DMError_InvalidArg);
    EXPECT_EQ(out, reinterpret_cast<IDevice*>(0x1));
    EXPECT_EQ(collection.GetCount(), 3u);
    EXPECT_EQ(collection.GetDevice(3), nullptr);

    int destroyed = g_destroyed;
    // With a null out pointer, Detach deletes the device, and the later devices move down: "B" is
    // now at index 0.
    ASSERT_EQ(collection.Detach(0, nullptr), 0);
    EXPECT_EQ(g_destroyed, destroyed + 1);
    ASSERT_EQ(collection.GetCount(), 2u);
    EXPECT_EQ(collection.GetDevice(0)->GetModelName(), u"B");

    // With an out pointer, the device is removed without being deleted; the counter only moves
    // when the caller deletes it.
    ASSERT_EQ(collection.Detach(1, &out), 0);
    EXPECT_EQ(out->GetModelName(), u"C");
    EXPECT_EQ(g_destroyed, destroyed + 1);  // now the caller's
    delete out;
    EXPECT_EQ(g_destroyed, destroyed + 2);
    // Clear deletes the one device still held, so the counter rises to three past the snapshot.
    collection.Clear();
    EXPECT_EQ(collection.GetCount(), 0u);
    EXPECT_EQ(g_destroyed, destroyed + 3);
}

struct AllDevicesFixture : ::testing::Test {
    TestUSBCollection* usb = nullptr;
    TestNetworkCollection* network = nullptr;
    std::unique_ptr<TestAllDevices> all;

    // The raw pointers are taken before the unique pointers are moved into TestAllDevices.
    void SetUp() override {
        auto usbCollection = std::make_unique<TestUSBCollection>();
        auto networkCollection = std::make_unique<TestNetworkCollection>();
        usb = usbCollection.get();
        network = networkCollection.get();
        usb->models = {u"U1", u"U2"};
        network->models = {u"N1"};
        all = std::make_unique<TestAllDevices>(std::move(usbCollection), std::move(networkCollection));
    }
};

// The combined list holds the USB devices first, then the network ones, so indexes 0 and 1 are U1
// and U2 and index 2 is N1. Detaching by combined index removes the device from the collection
// that owns it.
TEST_F(AllDevicesFixture, ListsUSBFirstAndDetachesFromTheOwningCollection) {
    ASSERT_EQ(all->GetInstalledDevices(nullptr), 0);
    ASSERT_EQ(all->GetCount(), 3u);
    EXPECT_EQ(all->GetDevice(0)->GetModelName(), u"U1");
    EXPECT_EQ(all->GetDevice(2)->GetConnectionType(), ConnectionType_Network);
    IDevice* out = nullptr;
    ASSERT_EQ(all->Detach(2, &out), 0);
    EXPECT_EQ(out->GetModelName(), u"N1");
    EXPECT_EQ(network->GetCount(), 0u);
    EXPECT_EQ(usb->GetCount(), 2u);
    delete out;
    ASSERT_EQ(all->Detach(0, nullptr), 0);
    EXPECT_EQ(usb->GetCount(), 1u);
    ASSERT_EQ(all->GetCount(), 1u);
    EXPECT_EQ(all->GetDevice(0)->GetModelName(), u"U2");
    // After two detaches one device is left, so index 1 is out of range.
    EXPECT_EQ(all->Detach(1, &out), DMError_InvalidArg);
    // Clearing the combined list also empties the underlying collections.
    all->Clear();
    EXPECT_EQ(all->GetCount(), 0u);
    EXPECT_EQ(usb->GetCount(), 0u);
}

TEST_F(AllDevicesFixture, MasksFailuresAndCancellation) {
    // The network mask lists only N1; the Other mask is accepted but lists nothing; 0x8 and a zero
    // mask are rejected.
    EXPECT_EQ(all->GetInstalledDevices(DeviceTypeMask_Network, nullptr), 0);
    EXPECT_EQ(all->GetCount(), 1u);
    EXPECT_EQ(all->GetInstalledDevices(DeviceTypeMask_Other, nullptr), 0);  // accepted, no devices
    EXPECT_EQ(all->GetCount(), 0u);
    EXPECT_EQ(all->GetInstalledDevices(0x8, nullptr), DMError_InvalidArg);
    EXPECT_EQ(all->GetInstalledDevices(0, nullptr), DMError_InvalidArg);

    network->result = DMError_Internal;  // the USB devices listed before stay
    EXPECT_EQ(all->GetInstalledDevices(DeviceTypeMask_All, nullptr), DMError_Internal);
    EXPECT_EQ(all->GetCount(), 2u);
    usb->result = DMError_AccessDenied;  // a failing first collection ends the listing
    EXPECT_EQ(all->GetInstalledDevices(DeviceTypeMask_All, nullptr), DMError_AccessDenied);
    EXPECT_EQ(all->GetCount(), 0u);

    usb->result = network->result = 0;
    TestProgress progress;
    progress.goOn = false;
    // Progress is checked after the USB step, so the two USB devices stay listed when the listing
    // is cancelled.
    EXPECT_EQ(all->GetInstalledDevices(DeviceTypeMask_All, &progress), DMError_Cancelled);
    EXPECT_EQ(all->GetCount(), 2u);  // cancelled after the USB step
}

// An empty system: no USB node and no NetworkDevices folder list no device and succeed.
TEST(AllDevices, AnEmptySystemListsNothing) {
    // The scoped root gives the test its empty system, and the real collections of a default
    // CAllDevices list against it.
    qvtest::ScopedRoot root;
    CAllDevices all;
    EXPECT_EQ(all.GetInstalledDevices(DeviceTypeMask_USB, nullptr), 0);
    EXPECT_EQ(all.GetCount(), 0u);
    EXPECT_EQ(all.GetInstalledDevices(nullptr), 0);
    EXPECT_EQ(all.GetCount(), 0u);
    // The Other mask succeeds here as well, with no collection to ask.
    EXPECT_EQ(all.GetInstalledDevices(DeviceTypeMask_Other, nullptr), 0);
}

}  // namespace
