// The walk-up object reached as the scanner driver reaches it: the scan service of the installed
// network device, found by its friendly name through the service model factory, hands it out;
// it subscribes, notices a scan requested at the device and unsubscribes.
#include "devicemodel/DeviceModelErrors.h"
#include "devicemodel/scan/IScanService.h"
#include "devicemodel/scan/IWalkupScan.h"
#include "devicemodel/service/ServiceModelFactory.h"
#include "tests/devicemodel/walkup/EmulatorControl.h"
#include "tests/support/ScanDeviceFixture.h"

#include <gtest/gtest.h>

namespace {

using namespace QVDeviceModel;

class WalkupServiceTest : public qvtest::ScanDeviceFixture {};

TEST_F(WalkupServiceTest, TheScanServiceHandsOutAWorkingWalkupObject) {
    CServiceModelFactory* factory = new CServiceModelFactory();
    factory->AddRef();
    IServiceModelBase* service = nullptr;
    ASSERT_EQ(S_OK, factory->CreateServiceAccess(1, 3, qvtest::ScanDevice::FriendlyName().c_str(), nullptr, &service,
                                                 false));
    IScanService* scan = dynamic_cast<IScanService*>(service);
    ASSERT_NE(nullptr, scan);
    IWalkupScan* walkup = nullptr;
    ASSERT_EQ(S_OK, scan->CreateWalkupScanInterface(&walkup));
    ASSERT_NE(nullptr, walkup);

    // The profile's device has no second-generation capabilities: the first generation's list.
    ASSERT_EQ(S_OK, walkup->Subscribe(nullptr));
    EXPECT_EQ(1u, Device().Emulator().Count("POST", "/WalkupScan/WalkupScanDestinations"));
    WalkupScanClientInfo info;
    ASSERT_EQ(S_OK, walkup->GetSubscriptionInfo(info, nullptr));
    EXPECT_EQ(u"/WalkupScan/WalkupScanDestinations/1", info.ResourceURI);
    EXPECT_EQ(2, info.LinkType);

    bool received = true;
    LONG type = -1;
    ASSERT_EQ(S_OK, walkup->IsNewScanEventReceived(received, type));
    EXPECT_FALSE(received);
    ASSERT_EQ(200, qvtest::PostToEmulator(Device().Emulator().Port(),
                                          "/Emulator/ScanRequest?dest=/WalkupScan/WalkupScanDestinations/1"));
    ASSERT_EQ(S_OK, walkup->IsNewScanEventReceived(received, type));
    EXPECT_TRUE(received);
    EXPECT_EQ(2, type);

    ASSERT_EQ(S_OK, walkup->Unsubscribe(nullptr));
    EXPECT_EQ(1u, Device().Emulator().Count("DELETE", "/WalkupScan/WalkupScanDestinations/1"));
    EXPECT_EQ(0u, walkup->Dispose());
    EXPECT_EQ(S_OK, factory->DestroyServiceAccess(service));
    factory->Dispose();
}

}  // namespace
