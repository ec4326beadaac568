// The plain records that the scan documents are read into and written from. They belong to their
// callers; a reader fills only the fields whose elements the document holds and leaves the others
// as the caller set them. Enumerated fields carry 1-based positions in the scan schema's
// enumeration (0: no value known).
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace QVDeviceModel {

// One colour mode of the device's capabilities.
struct ColorEntryInfo {
    LONG ColorType = 0;                // 1 K1, 2 Gray8, 3 Gray16, 4 Color8, 5 Color16, 6 Cyborg8, 7 Cyborg16
    std::vector<LONG> Formats;         // 1 Raw, 2 Jpeg, 3 Pdf, 4 Tiff, 5 Png
    std::vector<LONG> ImageTransforms; // 1 ToneMap ... 6 BwThreshold
    std::vector<LONG> GrayRenderings;  // 1 NTSC ... 6 Blue
};

// One supported resolution of an input source.
struct ResolutionInfo {
    LONG XResolution = 0;  // dots per inch
    LONG YResolution = 0;
    LONG NumCcd = 0;
    std::vector<LONG> ColorTypes;  // ColorType numbers
};

// The settings of a scan job, the input of the ScanSettings document, in the order of the scan
// job's settings. Values are written unchanged, in the caller's units.
struct ScanJobSettings {
    ULONG XResolution = 0;
    ULONG YResolution = 0;
    ULONG XStart = 0;
    ULONG Width = 0;
    ULONG YStart = 0;
    ULONG Height = 0;
    LONG Format = 0;  // 1 Raw, 2 Jpeg, ...
    ULONG CompressionQFactor = 0;
    LONG ColorSpace = 0;   // 1 K, 2 Gray, 3 Color, 4 Cyborg
    LONG BitDepth = 0;     // 1 "1", 2 "8", 3 "16"
    LONG InputSource = 0;  // 1 Platen, 2 Adf
    LONG GrayRendering = 0;
    ULONG Gamma = 0;
    ULONG Brightness = 0;
    ULONG Contrast = 0;
    ULONG Highlite = 0;
    ULONG Shadow = 0;
    ULONG Threshold = 0;
    ULONG SharpeningLevel = 0;
    ULONG NoiseRemoval = 0;
    LONG ContentType = 0;  // 1 Photo, 2 Document
    BYTE AdfDuplex = 0;
    BYTE AdfSelectSinglePage = 0;
};

// The BufferInfo of a page about to be uploaded.
struct ScanBufferInfo {
    ULONG ImageWidth = 0;
    ULONG ImageHeight = 0;
    ULONG BytesPerLine = 0;
    bool Cooked = false;  // BufferInfo/Cooked reads "enabled"
};

// The PreScanPage of a job document: the page about to be uploaded.
struct PreScanInfo {
    LONG PageNumber = 0;
    LONG PageState = 0;  // 1 CanceledByClient, 2 CanceledByDevice, 3 PreparingScan, 4 ReadyToUpload,
                         // 5 UploadCompleted, 6 Uploading
    ScanBufferInfo Buffer;
    std::u16string BinaryURL;
    LONG Format = 0;            // of BufferInfo/ScanSettings/Format
    LONG ImageOrientation = 0;  // 1 Normal, 2 Rotated180, 3 RowMirror, 4 VerticalInvert
};

// The PostScanPage of a job document: the page just finished.
struct PostScanInfo {
    LONG PageNumber = 0;
    LONG PageState = 0;
    ULONG TotalLines = 0;
};

// The ScanStatus document.
struct ScanStatusInfo {
    LONG ScannerState = 1;  // 1 Idle ... 10 BusyWithNonScanJob
    LONG AdfState = 1;      // 1 CoverOpen, 2 Empty, 3 Loaded, 4 Jammed, 5 FeedingPaper, 6 PickFailure, 7 Scanning
};

}  // namespace QVDeviceModel
