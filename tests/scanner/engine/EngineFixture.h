// The engine over the scripted scan service: a device tree with the product's scanner ("QV-4400
// Scan"), the scripted service factory registered under service type 1 in place of the scan
// service's, and a fresh engine named after the scanner.
#pragma once

#include <windows.h>

#include "devicemodel/scan/IScanService.h"
#include "devicemodel/service/ServiceRegistry.h"
#include "scanner/engine/RestScan2.h"
#include "tests/devicemanager/usb/DeviceTreeFixture.h"
#include "tests/scanner/engine/ScriptedScan.h"

#include <gtest/gtest.h>

#include <memory>

namespace qvtest {

class EngineFixture : public DeviceTreeFixture {
protected:
    void SetUp() override {
        DeviceTreeFixture::SetUp();
        SeedProduct();
        m_factory = new ScriptedServiceFactory(&m_script);
        m_factory->AddRef();
        ASSERT_EQ(S_OK, RegisterScripted(m_factory));
        m_factory->Dispose();  // the registry holds it
        m_engine = std::make_unique<QVRestScan::CRestScan2>();
        m_engine->SetFriendlyName(u"QV-4400 Scan");
    }
    void TearDown() override {
        m_engine.reset();
        // The scan service's own factory back under type 1 (this releases the scripted one).
        bool registered = false;
        QVDeviceModel::RegisterScanServiceFactory(&registered);
        DeviceTreeFixture::TearDown();
    }
    static HRESULT RegisterScripted(QVDeviceModel::IServiceFactory* factory) {
        const HRESULT hr = QVDeviceModel::CServiceRegistry::Instance().RegisterServiceFactory(
            QVDeviceModel::ServiceType_Scan, factory);
        if (SUCCEEDED(hr)) QVDeviceModel::s_bScanServiceFactoryRegistered = true;
        return hr;
    }

    ScanScript m_script;
    ScriptedServiceFactory* m_factory = nullptr;
    std::unique_ptr<QVRestScan::CRestScan2> m_engine;
};

}  // namespace qvtest
