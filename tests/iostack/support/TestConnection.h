// The base of the test connections over CIOCommon: reference counting and the operations that a
// byte-carrying test channel answers the same way (no clone, nothing to initialise, no HTTP of its
// own).
#pragma once

#include "foundation/utils/IDisposableImpl.h"
#include "iostack/IOCommon.h"
#include "iostack/IOErrors.h"

namespace qvtest {

class CTestConnection : public QVIOStack::CIOCommon, public IDisposableImpl {
public:
    CTestConnection(ULONG openTimeout, ULONG readTimeout, ULONG writeTimeout)
        : CIOCommon(openTimeout, readTimeout, writeTimeout) {}
    QV_IMPLEMENT_IDISPOSABLE
    QVIOStack::IDeviceConnection* Clone(bool) override { return nullptr; }
    HRESULT Initialize(QVDeviceManager::IDevice*, QVIOStack::FunctionTypeList) override { return 0; }
    HRESULT Initialize(const WCHAR*) override { return 0; }
    bool PerformsHTTP() override { return false; }
    HRESULT Navigate(QVIOStack::IHTTPNavigateParams*, QVIOStack::IHTTPClient*, QVUtils::IProgress*) override {
        return QVIOStack::IOError_Fail;
    }
};

}  // namespace qvtest
