// The acquire command's options.
#include "tools/acquire/AcquireOptions.h"

#include "tools/scan/OptionReader.h"

#include <cmath>

namespace qvacquire {

namespace {

constexpr long kMaxResolution = 4800;
constexpr long kMaxPages = 10000;

}  // namespace

bool ParseAcquireOptions(const std::vector<std::string>& args, AcquireOptions& o, std::string& error) {
    qvscan::OptionReader reader(args);
    while (reader.Next()) {
        const std::string& name = reader.Name();
        std::string v;
        auto flag = [&](bool& out) { return (out = reader.NoValue(error)); };
        auto choice = [&](std::initializer_list<const char*> names, const char* message, int& chosen) {
            if (!reader.Take(v, error)) return false;
            chosen = 0;
            for (const char* n : names) {
                if (v == n) return true;
                ++chosen;
            }
            error = message;
            return false;
        };
        auto millimetres = [&](std::optional<double>& out) {
            double mm = 0;
            if (!reader.Take(v, error)) return false;
            if (!qvscan::ParseMillimetres(v, mm)) {
                error = "option " + name + " needs millimetres from 0 to 10000";
                return false;
            }
            out = mm;
            return true;
        };
        auto whole = [&](long low, long high, const char* message, std::optional<long>& out) {
            long n = 0;
            if (!reader.Take(v, error)) return false;
            if (!qvscan::ParseWholeNumber(v, low, high, n)) {
                error = message;
                return false;
            }
            out = n;
            return true;
        };
        int chosen = 0;
        bool ok = true;
        if (name == "-h" || name == "--help") {
            ok = flag(o.help);
        } else if (name == "-p" || name == "--progress") {
            ok = flag(o.progress);
        } else if (name == "--list") {
            ok = flag(o.list);
        } else if (name == "--duplex") {
            ok = flag(o.duplex);
        } else if (name == "-d" || name == "--device-name") {
            ok = reader.Take(v, error) && !v.empty() && v.size() <= 260;
            if (ok) o.device = v;
            if (!ok && error.empty()) error = "bad device name";
        } else if (name == "--source") {
            ok = choice({"Flatbed", "Feeder"}, "--source must be Flatbed or Feeder", chosen);
            if (ok) o.source = static_cast<Source>(chosen);
        } else if (name == "--mode") {
            ok = choice({"Color", "Gray", "Lineart"}, "--mode must be Color, Gray or Lineart", chosen);
            if (ok) o.mode = static_cast<Mode>(chosen);
        } else if (name == "--compression") {
            ok = choice({"None", "JPEG"}, "--compression must be None or JPEG", chosen);
            if (ok) o.jpeg = chosen == 1;
        } else if (name == "--resolution") {
            ok = whole(1, kMaxResolution, "--resolution needs dots per inch from 1 to 4800", o.resolution);
        } else if (name == "--pages") {
            ok = whole(0, kMaxPages, "--pages needs a count from 0 (every sheet) to 10000", o.pages);
        } else if (name == "-l" || name == "-t" || name == "-x" || name == "-y") {
            ok = millimetres(name == "-l" ? o.left : name == "-t" ? o.top : name == "-x" ? o.width : o.height);
        } else if (name == "-o" || name == "--output-file") {
            ok = reader.Take(v, error) && !v.empty() && v.size() <= 4096;
            if (ok) o.outputFile = v;
            if (!ok && error.empty()) error = "bad output file name";
        } else if (name == "-b" || name == "--batch") {
            o.batch = true;
            if (reader.HasInlineValue()) {
                ok = qvscan::ValidBatchPattern(reader.InlineValue());
                if (ok) o.batchPattern = reader.InlineValue();
                else error = "--batch needs a file name with exactly one %d";
            }
        } else {
            error = "unknown option " + name;
            ok = false;
        }
        if (!ok) return false;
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
