// The scan command's options, in the manner of scanimage: parsed from the command line, checked,
// nothing else. Pure functions; reentrant.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qvscan {

enum class Source { Flatbed, Adf, AdfDuplex };
enum class Mode { Color, Gray, Lineart };
enum class Format { Pnm, Png };

struct ScanOptions {
    std::string device;  // empty: the built-in device
    bool listDevices = false;
    Source source = Source::Flatbed;
    Mode mode = Mode::Color;
    unsigned resolution = 150;  // dots per inch
    // Scan area in millimetres (left, top, width, height); unset: the source's whole area.
    std::optional<double> left, top, width, height;
    bool jpeg = false;  // --compression JPEG
    Format format = Format::Pnm;
    std::string outputFile;  // one page; empty: standard output
    bool batch = false;
    std::string batchPattern = "out%d.pnm";
    std::optional<long> batchStart, batchCount;
    bool progress = false;
    bool help = false;
    bool version = false;
};

// Parses the arguments (without the program name). False with a message for an unknown option, a
// missing or malformed value, a value out of range or a batch pattern without exactly one "%d".
bool ParseScanOptions(const std::vector<std::string>& args, ScanOptions& options, std::string& error);

// The batch file name of a page: the pattern with its one "%d" replaced ("%%" is a "%").
std::string BatchFileName(const std::string& pattern, long page);

// Millimetres to 1/300 inch, rounded to the nearest.
unsigned long MillimetresToDots(double millimetres);

const char* UsageText();

}  // namespace qvscan
