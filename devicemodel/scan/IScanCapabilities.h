// What the device can scan, read on demand from its ScanCaps document: model name, resolution and
// extent limits of the selected input source, supported resolutions, colour modes and their
// formats, feeder capacity, duplex and single-page feeding.
#pragma once

#include <windows.h>

#include "devicemodel/scan/ScanRecords.h"
#include "foundation/utils/Disposable.h"

#include <string>
#include <vector>

namespace QVDeviceModel {

// Input sources of the scan schema.
enum ScanInputSource : LONG {
    ScanInputSource_Platen = 1,
    ScanInputSource_Adf = 2,
};

// Reference counted through the virtual base IDisposable.
class ICapabilitiesBase : public virtual IDisposable {
public:
    // The kind of capabilities (2 for scanning); E_INVALIDARG for a null out pointer.
    virtual HRESULT GetCapabilitiesType(LONG* type) = 0;

protected:
    virtual ~ICapabilitiesBase() = default;
};

// The answers are for the input source selected last (on the service's scan data adaptor, which
// every capabilities object of one service shares). Resolutions are in dots per inch, widths and
// heights in 1/300 inch as the device states them. Every operation but GetCapabilitiesType needs
// an initialised object (E_UNEXPECTED otherwise); a missing section or element, or no source
// selected, gives E_SM_INFORMATIONNOTSUPPLIED (0x83E8E8EA), and so does a number in the document
// that is not a valid value of its element. Used by one thread at a time.
class IScanCapabilities : public ICapabilitiesBase {
public:
    // Selects the source (1 platen, 2 feeder), then answers whether its largest horizontal
    // resolution can be read; the selection stays in either case.
    virtual HRESULT SetInputSource(LONG inputSource) = 0;
    virtual HRESULT GetModelName(std::u16string* modelName) = 0;
    // Always 0.
    virtual HRESULT GetDerivative(LONG* derivative) = 0;
    virtual HRESULT GetMaxXRes(LONG* value) = 0;
    virtual HRESULT GetMaxYRes(LONG* value) = 0;
    virtual HRESULT GetMinXRes(LONG* value) = 0;
    virtual HRESULT GetMinYRes(LONG* value) = 0;
    virtual HRESULT GetMaxWidth(LONG* value) = 0;
    virtual HRESULT GetMinWidth(LONG* value) = 0;
    virtual HRESULT GetMaxHeight(LONG* value) = 0;
    virtual HRESULT GetMinHeight(LONG* value) = 0;
    // Appends the source's resolutions to the list.
    virtual HRESULT GetResolutions(std::vector<ResolutionInfo>* resolutions) = 0;
    // Appends the source's InputSourceOption numbers (0 for an unknown text).
    virtual HRESULT GetInputSourceOptions(std::vector<LONG>* options) = 0;
    // Replaces the list with the device's colour entries.
    virtual HRESULT GetColorEntries(std::vector<ColorEntryInfo>* entries) = 0;
    virtual HRESULT IsColorTypeSupported(LONG colorType, bool* supported) = 0;
    // Whether a colour entry of that colour type lists Jpeg.
    virtual HRESULT IsJPEGSupported(LONG colorType, bool* supported) = 0;
    // The feeder's capacity in pages, whatever source is selected.
    virtual HRESULT GetMaxAdfPages(LONG* pages) = 0;
    // Set to false first; any failure of the reading gives E_FAIL.
    virtual HRESULT IsDuplexSupported(bool* supported) = 0;
    virtual HRESULT IsSinglePageSupported(bool* supported) = 0;

protected:
    ~IScanCapabilities() override = default;
};

}  // namespace QVDeviceModel
