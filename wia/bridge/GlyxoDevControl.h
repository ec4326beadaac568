// CGlyxoDevControl: the device control over one scanner client (`imagelink`'s scanner object). It
// keeps the capability records and the device's tone defaults of the session, turns a WIA request
// (inches, WIA brightness and contrast, data type) into the scanner's parameters with their tone
// settings (or gamma tables when the scanner cannot apply them), and maps every failure of the
// scanner object to a WIA result.
//
//   closed --OpenSession--> open (capabilities and tone defaults read) --CloseSession--> closed
//
// Thread-bound to the minidriver's thread, except ScanCancel, which may come from any thread.
#pragma once

#include <windows.h>

#include "wia/bridge/WiaDevControl.h"
#include "wia/client/ScanGlyxo.h"
#include "wia/tonemap/ContoneParams.h"

#include <atomic>

namespace ZQWIA {

class CGlyxoDevControl final : public IWiaDevControl {
public:
    CGlyxoDevControl() = default;
    ~CGlyxoDevControl() override;
    CGlyxoDevControl(const CGlyxoDevControl&) = delete;
    CGlyxoDevControl& operator=(const CGlyxoDevControl&) = delete;

    HRESULT OpenSession(const DEVICE_PARAMETERS& parameters) override;
    void CloseSession() override;
    HRESULT GetSourceInfo(FEEDER_INFO* feeder) override;
    HRESULT GetSourceInfo(FLATBED_INFO* flatbed) override;
    HRESULT GetSourceReady(BOOL feeder, BYTE* ready) override;
    HRESULT SetScanParameters(const SCAN_REQUEST* request, SCAN_IMAGE_INFO* info) override;
    HRESULT ScanStart() override;
    HRESULT ScanStop(LONG* morePages) override;
    HRESULT ScanRead(BYTE* buffer, LONG bytes, LONG* read) override;
    void ScanCancel() override;
    void GetDefaultTonemap(TONE_DEFAULTS* defaults) override;
    HRESULT GetHWPropString(int which, BSTR* value) override;
    HRESULT GetHWPropValue(int which, DWORD* value) override;
    bool IsJpegTransferSupported() override;
    HRESULT EndAcquisition(bool completed) override;

private:
    void ReadToneDefaults();
    // A hardware property value that the scanner answered without an error code.
    bool ReadDefault(const WCHAR* tag, DWORD* value);
    void FillSourceCaps(WORD source, SOURCE_CAPS& caps);
    HRESULT SetTonemap(LONG brightness, LONG contrast, LONG threshold, GLYXO_SCAN_PARAMS& params);
    HRESULT SendGammaTables(bool threshold, BYTE brightness, BYTE contrast, LONG wiaThreshold);

    DEVICE_PARAMETERS m_params;
    Glyxo::CScanGlyxo m_client;
    std::atomic<bool> m_bSessionOpen{false};  // read by ScanCancel
    SCANNER_CAPABILITIES m_scannerCaps = {};
    ADF2_CAPABILITIES m_adf2Caps = {};
    COMPRESSION_CAPABILITIES m_compressionCaps = {};
    DWORD m_dwLastError = 0;
    CONTONE_PARAMS m_contone;

    // The device's tone defaults (0..255, gamma in thousandths).
    LONG m_lGamma = 1000;
    LONG m_lBrightness = 128;
    LONG m_lContrast = 128;
    LONG m_lHighlight = 255;
    LONG m_lShadow = 0;
    LONG m_lThreshold = 128;

    bool m_bEmulateThreshold = false;
    bool m_bEmulateTone = false;
    bool m_bThresholdAvailable = false;
    bool m_bToneAvailable = false;
};

}  // namespace ZQWIA
