// The acquire command's options.
#include "tools/acquire/AcquireOptions.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace qvacquire {

namespace {

constexpr double kMaxMillimetres = 10000.0;
constexpr long kMaxResolution = 4800;
constexpr long kMaxPages = 10000;

bool ParseWhole(const std::string& text, long low, long high, long& value) {
    if (text.empty() || text.size() > 12) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    errno = 0;
    char* end = nullptr;
    const long parsed = std::strtol(text.c_str(), &end, 10);
    if (errno || *end || parsed < low || parsed > high) return false;
    value = parsed;
    return true;
}

bool ParseMillimetres(const std::string& text, double& value) {
    if (text.empty() || text.size() > 32) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || c == '.')) return false;
    errno = 0;
    char* end = nullptr;
    const double parsed = std::strtod(text.c_str(), &end);
    if (errno || *end || !std::isfinite(parsed) || parsed < 0 || parsed > kMaxMillimetres) return false;
    value = parsed;
    return true;
}

// Exactly one "%d"; any other "%" only as "%%".
bool ValidPattern(const std::string& pattern) {
    if (pattern.empty() || pattern.size() > 4096) return false;
    int conversions = 0;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '\0') return false;
        if (pattern[i] != '%') continue;
        if (i + 1 >= pattern.size()) return false;
        if (pattern[i + 1] == 'd')
            ++conversions;
        else if (pattern[i + 1] != '%')
            return false;
        ++i;
    }
    return conversions == 1;
}

}  // namespace

bool ParseAcquireOptions(const std::vector<std::string>& args, AcquireOptions& o, std::string& error) {
    for (size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i], value;
        bool inlineValue = false;
        if (name.rfind("--", 0) == 0) {
            const size_t eq = name.find('=');
            if (eq != std::string::npos) {
                value = name.substr(eq + 1);
                name = name.substr(0, eq);
                inlineValue = true;
            }
        } else if (name.size() > 2 && name[0] == '-') {
            value = name.substr(2);  // "-l10" style
            name = name.substr(0, 2);
            inlineValue = true;
        }
        auto take = [&](std::string& out) {
            if (inlineValue) {
                out = value;
                return true;
            }
            if (i + 1 >= args.size()) {
                error = "option " + name + " needs a value";
                return false;
            }
            out = args[++i];
            return true;
        };
        auto flag = [&](bool& out) {
            if (inlineValue) {
                error = "option " + name + " takes no value";
                return false;
            }
            out = true;
            return true;
        };
        auto millimetres = [&](std::optional<double>& out) {
            std::string v;
            double mm = 0;
            if (!take(v)) return false;
            if (!ParseMillimetres(v, mm)) {
                error = "option " + name + " needs millimetres from 0 to 10000";
                return false;
            }
            out = mm;
            return true;
        };
        std::string v;
        if (name == "-h" || name == "--help") {
            if (!flag(o.help)) return false;
        } else if (name == "-p" || name == "--progress") {
            if (!flag(o.progress)) return false;
        } else if (name == "--list") {
            if (!flag(o.list)) return false;
        } else if (name == "--duplex") {
            if (!flag(o.duplex)) return false;
        } else if (name == "-d" || name == "--device-name") {
            if (!take(v)) return false;
            if (v.empty() || v.size() > 260) {
                error = "bad device name";
                return false;
            }
            o.device = v;
        } else if (name == "--source") {
            if (!take(v)) return false;
            if (v == "Flatbed")
                o.source = Source::Flatbed;
            else if (v == "Feeder")
                o.source = Source::Feeder;
            else {
                error = "--source must be Flatbed or Feeder";
                return false;
            }
        } else if (name == "--mode") {
            if (!take(v)) return false;
            if (v == "Color")
                o.mode = Mode::Color;
            else if (v == "Gray")
                o.mode = Mode::Gray;
            else if (v == "Lineart")
                o.mode = Mode::Lineart;
            else {
                error = "--mode must be Color, Gray or Lineart";
                return false;
            }
        } else if (name == "--resolution") {
            long r = 0;
            if (!take(v)) return false;
            if (!ParseWhole(v, 1, kMaxResolution, r)) {
                error = "--resolution needs dots per inch from 1 to 4800";
                return false;
            }
            o.resolution = r;
        } else if (name == "-l") {
            if (!millimetres(o.left)) return false;
        } else if (name == "-t") {
            if (!millimetres(o.top)) return false;
        } else if (name == "-x") {
            if (!millimetres(o.width)) return false;
        } else if (name == "-y") {
            if (!millimetres(o.height)) return false;
        } else if (name == "--pages") {
            long n = 0;
            if (!take(v)) return false;
            if (!ParseWhole(v, 0, kMaxPages, n)) {
                error = "--pages needs a count from 0 (every sheet) to 10000";
                return false;
            }
            o.pages = n;
        } else if (name == "--compression") {
            if (!take(v)) return false;
            if (v == "None")
                o.jpeg = false;
            else if (v == "JPEG")
                o.jpeg = true;
            else {
                error = "--compression must be None or JPEG";
                return false;
            }
        } else if (name == "-o" || name == "--output-file") {
            if (!take(v)) return false;
            if (v.empty() || v.size() > 4096) {
                error = "bad output file name";
                return false;
            }
            o.outputFile = v;
        } else if (name == "-b" || name == "--batch") {
            o.batch = true;
            if (inlineValue) {
                if (!ValidPattern(value)) {
                    error = "--batch needs a file name with exactly one %d";
                    return false;
                }
                o.batchPattern = value;
            }
        } else {
            error = "unknown option " + args[i];
            return false;
        }
    }
    if (o.source != Source::Feeder && (o.duplex || o.pages)) {
        error = std::string(o.duplex ? "--duplex" : "--pages") + " needs --source Feeder";
        return false;
    }
    if (!o.batch && (o.duplex || (o.pages && *o.pages != 1))) {
        error = "more than one page needs --batch";
        return false;
    }
    return true;
}

long MillimetresToPixels(double millimetres, long resolution) {
    return static_cast<long>(std::floor(millimetres * static_cast<double>(resolution) / 25.4 + 0.5));
}

const char* AcquireUsage() {
    return "Usage: acquire [OPTION]...\n"
           "Acquires pages through the WIA minidriver acqbridge, as the image acquisition service\n"
           "does, and writes each page's stream to a BMP file as the application receives it.\n"
           "Without -d the built-in device: the device emulator as a child on a loopback port\n"
           "(a duplex feeder with 5 sheets), imagelink and acqbridge registered in a private\n"
           "platform root.\n"
           "\n"
           "  -d, --device-name=HOST[:PORT]  a device on the network (port 80 by default)\n"
           "      --list                 the item tree with every property's value, access and\n"
           "                             valid values\n"
           "      --source Flatbed|Feeder\n"
           "      --duplex               both sides of each sheet (the feeder)\n"
           "      --mode Color|Gray|Lineart\n"
           "      --resolution DPI       one of the item's resolutions (--list shows them)\n"
           "  -l MM, -t MM               the area's top left corner\n"
           "  -x MM, -y MM               the area's width and height\n"
           "      --pages N              pages from the feeder (0: every sheet)\n"
           "      --compression None|JPEG  the transfer between device and driver (property 38921)\n"
           "  -o, --output-file=FILE     the page's file (default out.bmp)\n"
           "  -b, --batch[=PATTERN]      one file a page (default page%d.bmp)\n"
           "  -p, --progress             the progress the driver reports, to standard error\n"
           "  -h, --help                 this text\n"
           "The driver's result is printed. Exit status: 0 done (S_OK, WIA_STATUS_END_OF_MEDIA), 1 error,\n"
           "2 cancelled (S_FALSE, or SIGINT, SIGTERM, SIGHUP).\n";
}

}  // namespace qvacquire
