// The scan service against the device emulator, reached as the REST scan engine reaches it: a
// service model factory finds the installed network device by its scanner's friendly name and
// hands out the scan service, whose capabilities come from the emulator's profile. This program
// names neither the service registry nor the scan service class: the scan service's factory must
// register itself with the library.
#include "devicemodel/DeviceModelErrors.h"
#include "devicemodel/scan/IScanCapabilities.h"
#include "devicemodel/scan/IScanJob.h"
#include "devicemodel/scan/IScanJobFactory.h"
#include "devicemodel/scan/IScanService.h"
#include "devicemodel/scan/IWalkupScan.h"
#include "devicemodel/service/ServiceModelFactory.h"
#include "foundation/utils/Progress.h"
#include "tests/devicemodel/scan/ScanTestSupport.h"
#include "tests/support/ScanDeviceFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace QVDeviceModel;
using qvtest::ScanProfile;

// Holds one reference of an IDisposable and releases it at the end.
template <class T>
class Held {
public:
    Held() = default;
    explicit Held(T* p) : m_p(p) {}
    ~Held() { Reset(); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    T** operator&() { return &m_p; }
    T* operator->() const { return m_p; }
    T* get() const { return m_p; }
    void Reset() {
        if (m_p) m_p->Dispose();
        m_p = nullptr;
    }

private:
    T* m_p = nullptr;
};

// A progress sink that asks to stop once the work reaches a percentage.
class StopAt : public QVUtils::CProgress {
public:
    explicit StopAt(double percent) : m_percent(percent) {}
    bool OnProgress(double percent, DWORD, plat::FormatArgs) override {
        ++reports;
        return percent < m_percent;
    }
    int reports = 0;

private:
    double m_percent;
};

class ScanServiceTest : public qvtest::ScanDeviceFixture {
protected:
    void SetUp() override {
        ScanDeviceFixture::SetUp();
        if (HasFatalFailure()) return;
        CServiceModelFactory* factory = new CServiceModelFactory();
        factory->AddRef();
        m_factory = factory;
    }
    void TearDown() override {
        m_capabilities.Reset();
        if (m_service) m_service->Dispose();
        m_service = nullptr;
        if (m_factory) m_factory->Dispose();
        m_factory = nullptr;
        ScanDeviceFixture::TearDown();
    }
    HRESULT Create(LONG serviceType = 1, const std::u16string& name = qvtest::ScanDevice::FriendlyName(),
                   QVUtils::IProgress* progress = nullptr) {
        return m_factory->CreateServiceAccess(serviceType, 3, name.c_str(), progress, &m_service, false);
    }
    IScanService* Scan() { return dynamic_cast<IScanService*>(m_service); }
    IScanCapabilities* Capabilities() {
        m_capabilities.Reset();
        EXPECT_EQ(S_OK, Scan()->GetCapabilities(&m_capabilities));
        return m_capabilities.get();
    }

    IServiceModelFactory* m_factory = nullptr;
    IServiceModelBase* m_service = nullptr;
    Held<IScanCapabilities> m_capabilities;
};

TEST_F(ScanServiceTest, FactoryGivesTheScanServiceOfTheDeviceFoundByFriendlyName) {
    ASSERT_EQ(S_OK, Create());
    ASSERT_NE(nullptr, Scan());
    std::u16string name;
    EXPECT_EQ(S_OK, Scan()->GetFriendlyName(&name));
    EXPECT_EQ(qvtest::ScanDevice::FriendlyName(), name);
    QVIOStack::FunctionTypeList types;
    EXPECT_EQ(S_OK, Scan()->GetFunctionTypes(&types));
    EXPECT_EQ(QVIOStack::FunctionTypeList{QVDeviceManager::FunctionType_Scan}, types);
    // Initialisation rediscovered the device when it connected, read the discovery tree and
    // closed its session again.
    EXPECT_EQ(u"id:urn:uuid:fa411030-4322-489d-9a17-36c52560fb1d\n", Device().DiscoverySearches());
    EXPECT_EQ(1u, Device().Emulator().Count("GET", "/DevMgmt/DiscoveryTree.xml"));
    EXPECT_EQ(0u, Device().OpenConnections());

    // A new job factory on every call, each making scan jobs, and a walk-up object over the
    // service's document layer.
    IScanJobFactory* jobFactory = nullptr;
    IScanJobFactory* second = nullptr;
    ASSERT_EQ(S_OK, Scan()->GetJobFactory(&jobFactory));
    ASSERT_EQ(S_OK, Scan()->GetJobFactory(&second));
    EXPECT_NE(jobFactory, second);
    QVDeviceModel::IScanJob* job = nullptr;
    ASSERT_EQ(S_OK, jobFactory->CreateScanJob(&job));
    ASSERT_NE(nullptr, job);
    second->Dispose();
    jobFactory->Dispose();
    bool ready = false;
    // The job reads the device through the service's document layer: a status without AdfState
    // reads CoverOpen.
    EXPECT_EQ(QVDeviceModel::E_SCAN_ADF_COVER_OPEN, job->IsAdfReady(&ready));
    job->Dispose();
    EXPECT_EQ(E_INVALIDARG, Scan()->GetJobFactory(nullptr));
    IWalkupScan* walkup = nullptr;
    ASSERT_EQ(S_OK, Scan()->CreateWalkupScanInterface(&walkup));
    ASSERT_NE(nullptr, walkup);
    walkup->Dispose();
    EXPECT_EQ(E_INVALIDARG, Scan()->CreateWalkupScanInterface(nullptr));
    EXPECT_EQ(E_INVALIDARG, Scan()->GetCapabilities(nullptr));

    EXPECT_EQ(S_OK, m_factory->DestroyServiceAccess(m_service));
    m_service = nullptr;
    EXPECT_EQ(E_FAIL, m_factory->DestroyServiceAccess(nullptr));
}

TEST_F(ScanServiceTest, LookupFailures) {
    EXPECT_EQ(E_SM_SERVICENOTREGISTERED, Create(2));
    EXPECT_EQ(nullptr, m_service);
    EXPECT_EQ(E_SM_DEVICENOTFOUND, Create(1, u"Nobody's Scanner"));
    EXPECT_EQ(nullptr, m_service);
    // The device manager stays open for the next call.
    EXPECT_EQ(S_OK, Create());
}

TEST_F(ScanServiceTest, SessionOpensAndClosesTheDeviceConnection) {
    ASSERT_EQ(S_OK, Create());
    ASSERT_EQ(S_OK, Scan()->OpenSession(nullptr, 0));
    EXPECT_EQ(1u, Device().OpenConnections());
    IScanCapabilities* caps = Capabilities();
    std::u16string model;
    EXPECT_EQ(S_OK, caps->GetModelName(&model));
    EXPECT_EQ(u"ZQ Inkjet 3000", model);
    EXPECT_EQ(S_OK, Scan()->CloseSession());
    EXPECT_EQ(0u, Device().OpenConnections());
}

// A step of the initialisation that fails after the device session was opened leaves the session
// closed: no socket to the emulator stays open, and the service is not handed out.
TEST_F(ScanServiceTest, FailedInitialisationLeavesNoSessionOpen) {
    ASSERT_TRUE(Device().Emulator().SetScript("GET /DevMgmt/DiscoveryTree.xml status=500\n"));
    HRESULT hr = Create();
    EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
    EXPECT_EQ(nullptr, m_service);
    EXPECT_EQ(1u, Device().Emulator().Count("GET", "/DevMgmt/DiscoveryTree.xml"));
    EXPECT_EQ(0u, Device().OpenConnections());

    // A discovery tree that is not one: the data adaptor fails after its fetch.
    ASSERT_TRUE(Device().Emulator().SetScript(""));
    Device().PutDocument("/DevMgmt/DiscoveryTree.xml", "<?xml version=\"1.0\"?><nothing/>");
    EXPECT_TRUE(FAILED(Create()));
    EXPECT_EQ(nullptr, m_service);
    EXPECT_EQ(0u, Device().OpenConnections());
}

TEST_F(ScanServiceTest, CancelAfterTheDeviceWasFound) {
    // The factory's first step is finding the device; it ends at 50 %.
    StopAt stop(50.0);
    EXPECT_EQ(E_SM_CANCELLED, Create(1, qvtest::ScanDevice::FriendlyName(), &stop));
    EXPECT_LT(0, stop.reports);
    EXPECT_EQ(nullptr, m_service);
    EXPECT_EQ(0u, Device().OpenConnections());
}

TEST_F(ScanServiceTest, PlatenOnlyCapabilities) {
    ASSERT_EQ(S_OK, Create());
    IScanCapabilities* caps = Capabilities();
    LONG value = -7;
    EXPECT_EQ(E_SM_INFORMATIONNOTSUPPLIED, caps->GetMaxXRes(&value));  // no source selected yet
    EXPECT_EQ(-7, value);
    EXPECT_EQ(S_OK, caps->SetInputSource(1));
    EXPECT_EQ(S_OK, caps->GetMaxXRes(&value));
    EXPECT_EQ(1200, value);
    LONG minX = 0, minY = 0;
    EXPECT_EQ(S_OK, caps->GetMinXRes(&minX));
    EXPECT_EQ(S_OK, caps->GetMinYRes(&minY));
    EXPECT_EQ(75, minX);
    EXPECT_EQ(minX, minY);
    EXPECT_EQ(S_OK, caps->GetMaxHeight(&value));
    EXPECT_EQ(3508, value);
    std::vector<ResolutionInfo> resolutions;
    EXPECT_EQ(S_OK, caps->GetResolutions(&resolutions));
    EXPECT_EQ(5u, resolutions.size());
    std::vector<ColorEntryInfo> entries;
    EXPECT_EQ(S_OK, caps->GetColorEntries(&entries));
    ASSERT_EQ(3u, entries.size());
    bool jpeg = false;
    EXPECT_EQ(S_OK, caps->IsJPEGSupported(4, &jpeg));
    EXPECT_TRUE(jpeg);
    EXPECT_EQ(S_OK, caps->IsJPEGSupported(1, &jpeg));
    EXPECT_FALSE(jpeg);
    bool color = false;
    EXPECT_EQ(S_OK, caps->IsColorTypeSupported(2, &color));
    EXPECT_TRUE(color);
    EXPECT_EQ(S_OK, caps->IsColorTypeSupported(5, &color));
    EXPECT_FALSE(color);

    // No feeder: selecting it fails and stays selected.
    EXPECT_EQ(E_SM_INFORMATIONNOTSUPPLIED, caps->SetInputSource(2));
    EXPECT_EQ(E_SM_INFORMATIONNOTSUPPLIED, caps->GetMaxWidth(&value));
    EXPECT_EQ(E_SM_INFORMATIONNOTSUPPLIED, caps->GetMaxAdfPages(&value));
    bool duplex = true;
    EXPECT_EQ(E_FAIL, caps->IsDuplexSupported(&duplex));
    EXPECT_FALSE(duplex);
    LONG type = 0, derivative = -1;
    EXPECT_EQ(S_OK, caps->GetCapabilitiesType(&type));
    EXPECT_EQ(2, type);
    EXPECT_EQ(S_OK, caps->GetDerivative(&derivative));
    EXPECT_EQ(0, derivative);
}

// Malformed numbers in the device's capabilities give the clear result, not a failure of the
// process.
TEST_F(ScanServiceTest, MalformedNumbersInTheCapabilitiesGiveTheClearResult) {
    ASSERT_EQ(S_OK, Create());
    std::string caps = qvtest::ReadProfile("platen/Scan/ScanCaps.xml");
    const std::string good = "<scan:MaxOpticalXResolution>1200</scan:MaxOpticalXResolution>";
    caps.replace(caps.find(good), good.size(), "<scan:MaxOpticalXResolution>1200dpi</scan:MaxOpticalXResolution>");
    const std::string width = "<scan:MaxWidth>2550</scan:MaxWidth>";
    caps.replace(caps.find(width), width.size(), "<scan:MaxWidth>99999999999</scan:MaxWidth>");
    Device().PutDocument("/Scan/ScanCaps.xml", caps);
    IScanCapabilities* capabilities = Capabilities();
    EXPECT_EQ(E_SM_INFORMATIONNOTSUPPLIED, capabilities->SetInputSource(1));
    LONG value = -7;
    EXPECT_EQ(E_SM_INFORMATIONNOTSUPPLIED, capabilities->GetMaxWidth(&value));
    EXPECT_EQ(-7, value);
    EXPECT_EQ(S_OK, capabilities->GetMaxHeight(&value));
    EXPECT_EQ(3508, value);
}

class FeederServiceTest : public ScanServiceTest {
protected:
    ScanProfile Profile() const override { return ScanProfile::Feeder; }
};

TEST_F(FeederServiceTest, FeederWithoutDuplex) {
    ASSERT_EQ(S_OK, Create());
    IScanCapabilities* caps = Capabilities();
    EXPECT_EQ(S_OK, caps->SetInputSource(2));
    LONG value = 0;
    EXPECT_EQ(S_OK, caps->GetMaxXRes(&value));
    EXPECT_EQ(600, value);
    EXPECT_EQ(S_OK, caps->GetMaxAdfPages(&value));
    EXPECT_EQ(35, value);
    std::vector<ResolutionInfo> resolutions;
    EXPECT_EQ(S_OK, caps->GetResolutions(&resolutions));
    EXPECT_EQ(3u, resolutions.size());
    bool duplex = true, single = false;
    EXPECT_EQ(S_OK, caps->IsDuplexSupported(&duplex));
    EXPECT_FALSE(duplex);
    EXPECT_EQ(S_OK, caps->IsSinglePageSupported(&single));
    EXPECT_TRUE(single);
}

class DuplexServiceTest : public ScanServiceTest {
protected:
    ScanProfile Profile() const override { return ScanProfile::Duplex; }
};

// Every capabilities object of one service shares the selected source.
TEST_F(DuplexServiceTest, DuplexFeederAndTheSharedSource) {
    ASSERT_EQ(S_OK, Create());
    IScanCapabilities* first = Capabilities();
    first->AddRef();
    Held<IScanCapabilities> keep(first);
    IScanCapabilities* second = Capabilities();
    ASSERT_NE(first, second);
    EXPECT_EQ(S_OK, first->SetInputSource(2));
    LONG value = 0;
    EXPECT_EQ(S_OK, second->GetMaxHeight(&value));
    EXPECT_EQ(4200, value);
    EXPECT_EQ(S_OK, second->GetMaxAdfPages(&value));
    EXPECT_EQ(50, value);
    bool duplex = false;
    EXPECT_EQ(S_OK, second->IsDuplexSupported(&duplex));
    EXPECT_TRUE(duplex);
    std::vector<LONG> options;
    EXPECT_EQ(S_OK, second->GetInputSourceOptions(&options));
    EXPECT_EQ(std::vector<LONG>{3}, options);  // HeightKnownAtEnd
}

}  // namespace
