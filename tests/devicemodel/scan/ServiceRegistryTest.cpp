// The service registry and the by-device form of the service model factory, with scripted
// service factories under service types of their own; and a scan service that was never
// initialised.
#include "devicemodel/DeviceModelErrors.h"
#include "devicemodel/scan/ScanService.h"
#include "devicemodel/service/ServiceFactory.h"
#include "devicemodel/service/ServiceModelFactory.h"
#include "devicemodel/service/ServiceRegistry.h"

#include <gtest/gtest.h>

namespace {

using namespace QVDeviceModel;

// A service whose Initialize answers a scripted result; counts the live ones.
class ScriptedService : public IDisposableImpl, public IServiceModelBase {
public:
    QV_IMPLEMENT_IDISPOSABLE
    static inline int live = 0;
    // Shared by every instance: a test sets it before CreateServiceAccess to choose what
    // Initialize answers, and must set it back to S_OK because it outlives the test.
    static inline HRESULT initializeResult = S_OK;
    ScriptedService() { ++live; }
    ~ScriptedService() override { --live; }
    // Ignores the device, progress and function types, so the scripted result alone decides
    // whether the by-device factory keeps the service.
    HRESULT Initialize(QVDeviceManager::IDevice*, QVUtils::IProgress*, QVIOStack::FunctionTypeList) override {
        return initializeResult;
    }
    HRESULT OpenSession(QVUtils::IProgress*, ULONG) override { return S_OK; }
    HRESULT CloseSession() override { return S_OK; }
    HRESULT GetDevice(QVDeviceManager::IDevice**) override { return E_NOTIMPL; }
    HRESULT GetHTTPClient(QVIOStack::IHTTPClient**) override { return E_NOTIMPL; }
    HRESULT GetFriendlyName(std::u16string*) override { return E_NOTIMPL; }
    HRESULT GetFunctionTypes(QVIOStack::FunctionTypeList*) override { return E_NOTIMPL; }
    HRESULT PurgeXmlFileCache() override { return E_NOTIMPL; }
};

// A factory that counts the live ones.
class CountedFactory : public CServiceFactory<ScriptedService> {
public:
    // Counts factories as live counts services, so a test can see whether the registry still holds
    // or has released one.
    static inline int live = 0;
    CountedFactory() { ++live; }
    ~CountedFactory() override { --live; }
};

// The registry is one instance for the whole process, so these tests use this type and the next
// two values to keep apart from each other's registrations and from type 1.
constexpr LONG kScriptedType = 77;

// Never dereferenced: the scripted service only stores nothing.
QVDeviceManager::IDevice* SomeDevice() {
    // A static's address gives a non-null pointer that stays valid for the whole run.
    static int placeholder;
    return reinterpret_cast<QVDeviceManager::IDevice*>(&placeholder);
}

TEST(ServiceRegistry, TheScanServiceRegisteredItselfAtStartUp) {
    // Set when the scan service's factory registered itself under type 1 during static
    // initialisation.
    EXPECT_TRUE(s_bScanServiceFactoryRegistered);
    IServiceFactory* factory = nullptr;
    ASSERT_EQ(S_OK, CServiceRegistry::Instance().GetServiceFactory(1, &factory));
    IServiceModelBase* service = nullptr;
    ASSERT_EQ(S_OK, factory->Create(&service));
    EXPECT_NE(nullptr, dynamic_cast<IScanService*>(service));
    service->Dispose();
    factory->Dispose();
}

TEST(ServiceRegistry, RegistrationAndLookUp) {
    CServiceRegistry& registry = CServiceRegistry::Instance();
    // out starts non-null so the next expectation proves that a failed lookup writes nullptr.
    IServiceFactory* out = reinterpret_cast<IServiceFactory*>(&registry);
    EXPECT_EQ(E_SM_SERVICENOTREGISTERED, registry.GetServiceFactory(2, &out));
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(E_INVALIDARG, registry.RegisterServiceFactory(kScriptedType, nullptr));
    EXPECT_EQ(E_SM_SERVICENOTREGISTERED, registry.GetServiceFactory(kScriptedType, &out));

    auto* first = new CountedFactory();
    first->AddRef();
    ASSERT_EQ(S_OK, registry.RegisterServiceFactory(kScriptedType, first));
    // Only the test's reference is dropped here; the registry's own reference keeps the factory
    // alive, as the count shows.
    first->Dispose();
    EXPECT_EQ(1, CountedFactory::live);  // the registry keeps it
    auto* second = new CountedFactory();
    second->AddRef();
    // A second registration under the same type replaces the first and releases it, so the live
    // count stays at 1.
    ASSERT_EQ(S_OK, registry.RegisterServiceFactory(kScriptedType, second));
    EXPECT_EQ(1, CountedFactory::live);  // the first one was released
    ASSERT_EQ(S_OK, registry.GetServiceFactory(kScriptedType, &out));
    EXPECT_EQ(static_cast<IServiceFactory*>(second), out);
    out->Dispose();
    second->Dispose();
}

TEST(ServiceModelFactory, ByDeviceFormDestroysAServiceWhoseInitialisationFails) {
    auto* scripted = new CountedFactory();
    scripted->AddRef();
    // Uses kScriptedType + 1 so it does not meet the factory that RegistrationAndLookUp left
    // registered under kScriptedType.
    ASSERT_EQ(S_OK, CServiceRegistry::Instance().RegisterServiceFactory(kScriptedType + 1, scripted));
    scripted->Dispose();

    auto* factory = new CServiceModelFactory();
    factory->AddRef();
    IServiceModelBase* service = nullptr;
    // A null device and then a null out pointer are both refused before any lookup.
    EXPECT_EQ(E_INVALIDARG, factory->CreateServiceAccess(kScriptedType + 1, nullptr, nullptr, &service, {}));
    EXPECT_EQ(E_INVALIDARG, factory->CreateServiceAccess(kScriptedType + 1, SomeDevice(), nullptr, nullptr, {}));
    EXPECT_EQ(E_SM_SERVICENOTREGISTERED, factory->CreateServiceAccess(kScriptedType + 2, SomeDevice(), nullptr, &service, {}));

    ScriptedService::initializeResult = E_SM_FUNCTIONNOTSUPPORTED;
    // The factory returns Initialize's code unchanged and disposes the new service instead of
    // handing it out.
    EXPECT_EQ(E_SM_FUNCTIONNOTSUPPORTED, factory->CreateServiceAccess(kScriptedType + 1, SomeDevice(), nullptr, &service, {}));
    EXPECT_EQ(nullptr, service);
    EXPECT_EQ(0, ScriptedService::live);

    // Restored so that later tests start from a succeeding Initialize.
    ScriptedService::initializeResult = S_OK;
    ASSERT_EQ(S_OK, factory->CreateServiceAccess(kScriptedType + 1, SomeDevice(), nullptr, &service, {}));
    EXPECT_EQ(1, ScriptedService::live);
    EXPECT_EQ(S_OK, factory->DestroyServiceAccess(service));
    EXPECT_EQ(0, ScriptedService::live);
    factory->Dispose();
}

// A scan service that was never initialised holds nothing and answers every question with its
// code for that state.
TEST(ScanService, UninitialisedAnswers) {
    IServiceFactory* factory = nullptr;
    ASSERT_EQ(S_OK, CServiceRegistry::Instance().GetServiceFactory(1, &factory));
    IServiceModelBase* base = nullptr;
    ASSERT_EQ(S_OK, factory->Create(&base));
    factory->Dispose();
    IScanService* service = dynamic_cast<IScanService*>(base);
    ASSERT_NE(nullptr, service);
    // With no initialisation there is no session to open or close; calls that need the document
    // cache answer E_SM_NOFILECACHE instead.
    EXPECT_EQ(E_UNEXPECTED, service->OpenSession(nullptr, 0));
    EXPECT_EQ(E_UNEXPECTED, service->CloseSession());
    std::u16string name;
    EXPECT_EQ(E_SM_NOFILECACHE, service->GetFriendlyName(&name));
    EXPECT_EQ(E_SM_NOFILECACHE, service->PurgeXmlFileCache());
    IScanCapabilities* capabilities = nullptr;
    EXPECT_EQ(E_INVALIDARG, service->GetCapabilities(&capabilities));
    EXPECT_EQ(nullptr, capabilities);
    QVIOStack::FunctionTypeList types;
    // The function types are fixed, so they are answered even before Initialize.
    EXPECT_EQ(S_OK, service->GetFunctionTypes(&types));
    EXPECT_EQ(QVIOStack::FunctionTypeList{QVDeviceManager::FunctionType_Scan}, types);
    EXPECT_EQ(E_INVALIDARG, service->Initialize(nullptr, nullptr, {}));
    // device starts non-null so the expectation below proves GetDevice writes nullptr.
    QVDeviceManager::IDevice* device = SomeDevice();
    EXPECT_EQ(S_OK, service->GetDevice(&device));
    EXPECT_EQ(nullptr, device);  // a failed initialisation leaves nothing
    base->Dispose();
}

}  // namespace
