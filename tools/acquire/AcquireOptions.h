// The acquire command's options: read from the command line with getopt_long and checked, nothing
// else. Pure functions but for the parse, which is not reentrant (getopt_long's state).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qvacquire {

enum class Source { Flatbed, Feeder };
enum class Mode { Color, Gray, Lineart };

struct AcquireOptions {
    std::string device;  // empty: the built-in device; "host[:port]": a device on the network
    Source source = Source::Flatbed;
    bool duplex = false;
    Mode mode = Mode::Color;
    std::optional<long> resolution;               // unset: the item's default
    std::optional<double> left, top, width, height;  // millimetres; unset: the item's own
    std::optional<long> pages;                    // WIA_DPS_PAGES (0: every sheet)
    std::optional<bool> jpeg;                     // --compression (property 38921)
    std::string outputFile;  // -o; "out.bmp" once parsed without one
    bool batch = false;
    std::string batchPattern = "page%d.bmp";
    bool list = false;
    bool progress = false;
    bool help = false;
};

// Parses the arguments (without the program name). False with a message for an unknown option, a
// missing or malformed value (named with its option), a value out of range, a stray word, a batch
// pattern without exactly one "%d", -o with --batch, an output name or batch pattern that does not
// end in .bmp (any letter case), --duplex or --pages without the feeder, or more than one page
// without --batch. With --help only the options themselves are checked (the help is shown whatever
// else is given).
bool ParseAcquireOptions(const std::vector<std::string>& args, AcquireOptions& options, std::string& error);

// Millimetres as pixels at `resolution`, rounded to the nearest.
long MillimetresToPixels(double millimetres, long resolution);

// The most pages one acquisition with these options writes: the pages asked for, every sheet up to
// the command's page limit, or one (the flatbed, or no --batch).
long PagesAtMost(const AcquireOptions& options);
// The file of the page counted from 0.
std::string PageFileName(const AcquireOptions& options, long index);

const char* AcquireUsage();

}  // namespace qvacquire
