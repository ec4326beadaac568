// CScanCapabilities: the scan service's capabilities object, answering from the device's ScanCaps
// document through the service's scan data adaptor.
#pragma once

#include <windows.h>

#include "devicemodel/scan/IScanCapabilities.h"
#include "foundation/utils/IDisposableImpl.h"

namespace QVDeviceManager {
class IDevice;
}

namespace QVDeviceModel {

class CScanDataAdaptor;

// Reference counted. Holds no state of its own beyond the adaptor it keeps alive: the selected
// input source belongs to the adaptor, so every capabilities object of one service sees the same
// selection. Used by one thread at a time (the adaptor's input source is atomic).
class CScanCapabilities : public IDisposableImpl, public IScanCapabilities {
public:
    QV_IMPLEMENT_IDISPOSABLE

    CScanCapabilities();
    ~CScanCapabilities() override;
    CScanCapabilities(const CScanCapabilities&) = delete;
    CScanCapabilities& operator=(const CScanCapabilities&) = delete;

    // Stores the device (borrowed) and the adaptor (one reference, replacing one held before);
    // E_INVALIDARG when either is null.
    HRESULT Initialize(QVDeviceManager::IDevice* device, CScanDataAdaptor* adaptor);

    // A null out pointer gives E_INVALIDARG for GetCapabilitiesType and E_POINTER for the others.
    HRESULT GetCapabilitiesType(LONG* type) override;
    HRESULT SetInputSource(LONG inputSource) override;
    HRESULT GetModelName(std::u16string* modelName) override;
    HRESULT GetDerivative(LONG* derivative) override;
    HRESULT GetMaxXRes(LONG* value) override;
    HRESULT GetMaxYRes(LONG* value) override;
    HRESULT GetMinXRes(LONG* value) override;
    HRESULT GetMinYRes(LONG* value) override;
    HRESULT GetMaxWidth(LONG* value) override;
    HRESULT GetMinWidth(LONG* value) override;
    HRESULT GetMaxHeight(LONG* value) override;
    HRESULT GetMinHeight(LONG* value) override;
    HRESULT GetResolutions(std::vector<ResolutionInfo>* resolutions) override;
    HRESULT GetInputSourceOptions(std::vector<LONG>* options) override;
    HRESULT GetColorEntries(std::vector<ColorEntryInfo>* entries) override;
    HRESULT IsColorTypeSupported(LONG colorType, bool* supported) override;
    HRESULT IsJPEGSupported(LONG colorType, bool* supported) override;
    HRESULT GetMaxAdfPages(LONG* pages) override;
    HRESULT IsDuplexSupported(bool* supported) override;
    HRESULT IsSinglePageSupported(bool* supported) override;

private:
    QVDeviceManager::IDevice* m_pDevice = nullptr;  // borrowed, not used by any question
    CScanDataAdaptor* m_pAdaptor = nullptr;         // one reference
};

}  // namespace QVDeviceModel
