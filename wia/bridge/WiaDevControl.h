// IWiaDevControl: the WIA half's view of the scanner (its sources and their capabilities, one scan
// request per page, the rows read), the records it exchanges with the minidriver, and the factory
// of its one implementation over `imagelink`'s scanner object.
#pragma once

#include <windows.h>

#include "wia/sti/DeviceParameters.h"

#include <vector>

namespace ZQWIA {

// Data types of a source and of a request.
constexpr BYTE kDataTypeBlackAndWhite = 1;
constexpr BYTE kDataTypeGreyscale = 2;
constexpr BYTE kDataTypeColour = 4;

// Page statuses of ScanRead.
constexpr HRESULT kScanReadEndOfPage = static_cast<HRESULT>(0x00210001);  // the page ended
constexpr HRESULT kScanReadNoData = static_cast<HRESULT>(0x00210002);     // nothing yet: read again

// One paper source. Sizes in inches.
struct SOURCE_CAPS {
    double dMinWidth = 0;
    double dMaxWidth = 0;
    double dMinHeight = 0;
    double dMaxHeight = 0;
    DWORD dwOpticalResolution = 0;
    DWORD dwDefaultResolution = 0;  // the listed resolution nearest 200
    DWORD dwResolution300 = 0;      // the listed resolution nearest 300
    BYTE byThresholdAvailable = 0;
    BYTE byToneAvailable = 0;
    BYTE byContentTypeAvailable = 0;
    BYTE byDataTypes = 0;  // kDataType* bits
    DWORD dwDefaultThreshold = 128;  // 0..255
    std::vector<DWORD> resolutions;  // dots per inch

    void Clear() { *this = SOURCE_CAPS(); }
};

struct FLATBED_INFO {
    BYTE byPresent = 0;
    SOURCE_CAPS caps;

    void Clear() { *this = FLATBED_INFO(); }
};

struct FEEDER_INFO {
    BYTE byPresent = 0;
    BYTE byDuplex = 0;
    DWORD dwMaxPages = 0;
    DWORD dwRegistration = 1;  // 0 left-justified, 1 centred, 2 right-justified
    SOURCE_CAPS caps;

    void Clear() { *this = FEEDER_INFO(); }
};

// One page's request, filled by the minidriver.
struct SCAN_REQUEST {
    LONG lSource = 0;  // 1 feeder, 0 flatbed
    BOOL bDuplex = FALSE;
    double dXPos = 0;
    double dYPos = 0;
    double dXExtent = 0;
    double dYExtent = 0;
    LONG lResolution = 0;  // dots per inch (16 bits are used)
    LONG lDataType = 0;    // 1 black and white, 2 greyscale, 4 colour
    LONG lBrightness = 0;  // -1000..1000
    LONG lContrast = 0;    // -1000..1000
    LONG lThreshold = 0;   // 0..255
    BOOL bAllPages = FALSE;
    LONG lContentType = 0;  // 0..3
    LONG lCompression = 0;  // 0 raw, 1 JPEG
};

// The image the device will deliver for a request.
struct SCAN_IMAGE_INFO {
    DWORD PixelsPerLine = 0;
    DWORD BytesPerLine = 0;
    DWORD NumLines = 0;
};

struct TONE_DEFAULTS {
    LONG lGamma = 0;  // × 1000
    LONG lBrightness = 0;
    LONG lContrast = 0;
    LONG lHighlight = 0;
    LONG lShadow = 0;
};

// The scanner as the minidriver uses it. Every failure of the scanner object comes back as a WIA
// result. The page operations answer E_UNEXPECTED while no session is open.
class IWiaDevControl {
public:
    // Closes an open session.
    virtual ~IWiaDevControl() = default;
    virtual HRESULT OpenSession(const DEVICE_PARAMETERS& parameters) = 0;
    virtual void CloseSession() = 0;
    virtual HRESULT GetSourceInfo(FEEDER_INFO* feeder) = 0;
    virtual HRESULT GetSourceInfo(FLATBED_INFO* flatbed) = 0;
    virtual HRESULT GetSourceReady(BOOL feeder, BYTE* ready) = 0;
    virtual HRESULT SetScanParameters(const SCAN_REQUEST* request, SCAN_IMAGE_INFO* info) = 0;
    virtual HRESULT ScanStart() = 0;
    // *morePages: 1 when the feeder holds another sheet of the job.
    virtual HRESULT ScanStop(LONG* morePages) = 0;
    // kScanReadNoData: nothing yet, read again; kScanReadEndOfPage: the page ended.
    virtual HRESULT ScanRead(BYTE* buffer, LONG bytes, LONG* read) = 0;
    // From any thread.
    virtual void ScanCancel() = 0;
    virtual void GetDefaultTonemap(TONE_DEFAULTS* defaults) = 0;
    // 1: the front panel's shortcut text. The string goes to the caller (SysFreeString).
    virtual HRESULT GetHWPropString(int which, BSTR* value) = 0;
    // 1 duplex, 2 scan capabilities, 3 user timeout, 4 flow state of the front panel.
    virtual HRESULT GetHWPropValue(int which, DWORD* value) = 0;
    virtual bool IsJpegTransferSupported() = 0;
    // The acquisition has ended: a page it left running is ended. A feeder job it leaves with sides
    // or sheets stays for the next acquisition when `completed` (it took every page it asked for),
    // which continues it with the same settings, whatever its page count; after a cancel or a
    // failure it is ended.
    virtual HRESULT EndAcquisition(bool completed) = 0;
};

// A new device control over a scanner client; null when memory runs out.
IWiaDevControl* CreateGlyxoDevControl();

}  // namespace ZQWIA
