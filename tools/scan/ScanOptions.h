// The scan command's options, in the manner of scanimage: read from the command line with
// getopt_long, checked, nothing else. Pure functions but for the parse, which is not reentrant
// (getopt_long's state).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qvscan {

enum class Source { Flatbed, Adf, AdfDuplex };
enum class Mode { Color, Gray, Lineart };
enum class Format { Pnm, Png };

struct ScanOptions {
    std::string device;  // empty: the built-in device; a name -L prints, or "host[:port]"
    bool listDevices = false;
    bool allOptions = false;  // -A: --help with the device's values (the built-in device without -d)
    bool dontScan = false;    // -n: the settings checked against the device, nothing scanned
    Source source = Source::Flatbed;
    Mode mode = Mode::Color;
    unsigned resolution = 150;  // dots per inch
    // Scan area in millimetres (left, top, width, height); unset: the source's whole area.
    std::optional<double> left, top, width, height;
    bool jpeg = false;  // --compression JPEG
    // --format, else the output name's extension, else PNM.
    Format format = Format::Pnm;
    std::string outputFile;  // one page; empty: standard output
    bool batch = false;
    std::string batchPattern;  // the default ("out%d.pnm" or "out%d.png") follows the format
    std::optional<long> batchStart, batchCount;
    bool batchPrint = false;  // each finished page's file name on standard output
    bool progress = false;
    bool help = false;
    bool version = false;
};

// Parses the arguments (without the program name). False with a message for an unknown option, a
// missing or malformed value (named with its option), a value out of range, a stray word, a
// batch pattern without exactly one "%d", an output name whose extension is not an image format's
// when --format is not given, one whose extension disagrees with --format, or one whose format
// cannot hold the mode (.pbm only lineart, .pgm only grey, .ppm only colour). With --help or -A
// only the options themselves are checked (the help is shown whatever else is given).
bool ParseScanOptions(const std::vector<std::string>& args, ScanOptions& options, std::string& error);

// The format an output name's extension names (".png"; ".pnm", ".pbm", ".pgm", ".ppm"; any
// letter case), or nothing.
std::optional<Format> FormatOfName(const std::string& name);
// The one mode a name's extension holds (".pbm" lineart, ".pgm" grey, ".ppm" colour), or nothing.
std::optional<Mode> ModeOfName(const std::string& name);

// A device named by its network address: "host:port", "host" when it holds a dot or is
// "localhost", "[v6]" or "[v6]:port" (any other word is a device name). On success `address` is
// "host:port", the port 80 when none was given.
bool ParseDeviceAddress(const std::string& text, std::string& address);

// The batch file name of a page: the pattern with its one "%d" replaced ("%%" is a "%").
std::string BatchFileName(const std::string& pattern, long page);
// The most pages a scan with these options writes: --batch-count, else every sheet up to the
// command's page limit from a feeder and one from the flatbed; one without --batch.
long PagesAtMost(const ScanOptions& options);
// The file of the page counted from 0 (--batch-start numbers the first; empty: standard output).
std::string PageFileName(const ScanOptions& options, long index);

// Millimetres to 1/300 inch, rounded to the nearest.
unsigned long MillimetresToDots(double millimetres);

const char* ModeName(Mode mode);

const char* UsageText();

}  // namespace qvscan
