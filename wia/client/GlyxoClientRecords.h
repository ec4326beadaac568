// The records the WIA driver hands its scanner client: the device's identity (GLYXO_DEV_INFO) and
// one page's scan parameters (GLYXO_SCAN_PARAMS). Plain data.
#pragma once

#include <windows.h>

#include "scanner/contract/ScannerRecords.h"

#include <algorithm>
#include <cstddef>
#include <string_view>

// The device parameters in fixed-size form. Every string ends in a NUL; DevName holds ids of up to
// 260 characters, as the scanner object's buffers do.
struct GLYXO_DEV_INFO {
    WCHAR FriendlyName[256];
    WCHAR DevName[261];
    DWORD IOType;  // 1 USB, 5 network
    CLSID clsidGlyxo;
    WCHAR ModelString[16];
    WCHAR DeviceIndex[5];
};

// Copies `text` into a fixed field, cut to fit, always NUL-ended.
template <size_t N>
void CopyDevInfoText(WCHAR (&field)[N], std::u16string_view text) {
    const size_t count = std::min(text.size(), N - 1);
    std::copy_n(text.data(), count, field);
    std::fill(field + count, field + N, u'\0');
}

// One page's request: the scanner parameters followed by the feeder options and the wire
// compression.
struct GLYXO_SCAN_PARAMS : SCANNER_PARAMETERS {
    DWORD dwADFOptions;  // T_ADF_* bits
    DWORD dwJpegLevel;
    BYTE byJpegCompression;  // 1: JPEG on the wire
};
