// The scan command's options.
#include "tools/scan/ScanOptions.h"

#include "tools/scan/OptionReader.h"

#include <cctype>
#include <cmath>

namespace qvscan {

namespace {

constexpr long kMaxPages = 100000;

}  // namespace

bool ParseScanOptions(const std::vector<std::string>& args, ScanOptions& o, std::string& error) {
    std::optional<Format> format;
    OptionReader reader(args);
    while (reader.Next()) {
        const std::string& name = reader.Name();
        auto take = [&](std::string& out) { return reader.Take(out, error); };
        auto noValue = [&]() { return reader.NoValue(error); };
        std::string v;
        if (name == "-h" || name == "--help") {
            if (!noValue()) return false;
            o.help = true;
        } else if (name == "-V" || name == "--version") {
            if (!noValue()) return false;
            o.version = true;
        } else if (name == "-L" || name == "--list-devices") {
            if (!noValue()) return false;
            o.listDevices = true;
        } else if (name == "-p" || name == "--progress") {
            if (!noValue()) return false;
            o.progress = true;
        } else if (name == "-d" || name == "--device-name") {
            if (!take(v)) return false;
            if (v.empty() || v.size() > 260 || v.find('\0') != std::string::npos) {
                error = "bad device name";
                return false;
            }
            o.device = v;
        } else if (name == "--source") {
            if (!take(v)) return false;
            if (v == "Flatbed")
                o.source = Source::Flatbed;
            else if (v == "ADF")
                o.source = Source::Adf;
            else if (v == "ADF Duplex")
                o.source = Source::AdfDuplex;
            else {
                error = "--source must be Flatbed, ADF or \"ADF Duplex\"";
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
            if (v.size() > 3 && v.compare(v.size() - 3, 3, "dpi") == 0) v.resize(v.size() - 3);
            if (!ParseWholeNumber(v, 1, 4800, r)) {
                error = "--resolution must be a whole number of dpi from 1 to 4800";
                return false;
            }
            o.resolution = static_cast<unsigned>(r);
        } else if (name == "-l" || name == "-t" || name == "-x" || name == "-y") {
            double mm = 0;
            if (!take(v)) return false;
            if (!ParseMillimetres(v, mm)) {
                error = "option " + name + " must be millimetres from 0 to 10000";
                return false;
            }
            (name == "-l" ? o.left : name == "-t" ? o.top : name == "-x" ? o.width : o.height) = mm;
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
        } else if (name == "--format") {
            if (!take(v)) return false;
            if (v == "pnm")
                format = Format::Pnm;
            else if (v == "png")
                format = Format::Png;
            else {
                error = "--format must be pnm or png";
                return false;
            }
        } else if (name == "-o" || name == "--output-file") {
            if (!take(v)) return false;
            if (v.empty() || v.find('\0') != std::string::npos) {
                error = "bad output file name";
                return false;
            }
            o.outputFile = v;
        } else if (name == "-b" || name == "--batch") {
            // The pattern only as "--batch=PATTERN" or "-bPATTERN", as scanimage takes it.
            o.batch = true;
            if (reader.HasInlineValue()) {
                if (!ValidBatchPattern(reader.InlineValue())) {
                    error = "the batch pattern must hold exactly one %d (and %% for a percent sign)";
                    return false;
                }
                o.batchPattern = reader.InlineValue();
            }
        } else if (name == "--batch-start" || name == "--batch-count") {
            long n = 0;
            if (!take(v)) return false;
            if (!ParseWholeNumber(v, name == "--batch-start" ? 0 : 1, kMaxPages, n)) {
                error = "option " + name + " must be a whole number up to 100000";
                return false;
            }
            (name == "--batch-start" ? o.batchStart : o.batchCount) = n;
        } else {
            error = "unknown option " + name;
            return false;
        }
    }
    if (o.batchStart || o.batchCount) o.batch = true;
    if (o.batch && !o.outputFile.empty()) {
        error = "--output-file and --batch exclude each other";
        return false;
    }
    // The format: --format, else the name's extension; a name that cannot tell is refused rather
    // than written in a format its name does not say.
    const std::string& named = o.batch ? o.batchPattern : o.outputFile;
    const std::optional<Format> ofName = named.empty() ? std::nullopt : FormatOfName(named);
    if (format && ofName && *format != *ofName) {
        error = "the extension of " + named + " does not match --format " + (*format == Format::Png ? "png" : "pnm");
        return false;
    }
    if (!format && !named.empty() && !ofName) {
        error = "the image format cannot be told from the name " + named +
                ": give --format png or pnm, or a name ending in .png, .pnm, .pbm, .pgm or .ppm";
        return false;
    }
    o.format = format ? *format : ofName ? *ofName : Format::Pnm;
    if (o.batch && o.batchPattern.empty()) o.batchPattern = o.format == Format::Png ? "out%d.png" : "out%d.pnm";
    return true;
}

std::optional<Format> FormatOfName(const std::string& name) {
    const size_t slash = name.rfind('/');
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::nullopt;
    std::string extension;
    for (size_t i = dot + 1; i < name.size(); ++i)
        extension += static_cast<char>(name[i] >= 'A' && name[i] <= 'Z' ? name[i] - 'A' + 'a' : name[i]);
    if (extension == "png") return Format::Png;
    if (extension == "pnm" || extension == "pbm" || extension == "pgm" || extension == "ppm") return Format::Pnm;
    return std::nullopt;
}

bool ParseDeviceAddress(const std::string& text, std::string& address) {
    if (text.empty() || text.size() > 260) return false;
    std::string host, port;
    if (text[0] == '[') {
        const size_t close = text.find(']');
        if (close == std::string::npos || close < 3) return false;
        host = text.substr(0, close + 1);
        for (size_t i = 1; i < close; ++i)
            if (!std::isxdigit(static_cast<unsigned char>(host[i])) && host[i] != ':' && host[i] != '.') return false;
        if (close + 1 < text.size()) {
            if (text[close + 1] != ':') return false;
            port = text.substr(close + 2);
        }
    } else {
        const size_t colon = text.find(':');
        host = text.substr(0, colon);
        if (colon != std::string::npos) port = text.substr(colon + 1);
        if (host.empty() || host.front() == '-' || host.front() == '.') return false;
        for (char c : host)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-') return false;
        if (colon == std::string::npos && host.find('.') == std::string::npos && host != "localhost") return false;
    }
    long number = 80;
    if (!port.empty() || text.back() == ':') {
        if (!ParseWholeNumber(port, 1, 65535, number)) return false;
    }
    address = host + ":" + std::to_string(number);
    return true;
}

std::string BatchFileName(const std::string& pattern, long page) {
    std::string name;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '%' && i + 1 < pattern.size()) {
            if (pattern[i + 1] == 'd') name += std::to_string(page);
            if (pattern[i + 1] == '%') name += '%';
            ++i;
            continue;
        }
        name += pattern[i];
    }
    return name;
}

unsigned long MillimetresToDots(double millimetres) {
    return static_cast<unsigned long>(std::floor(millimetres / 25.4 * 300.0 + 0.5));
}

const char* UsageText() {
    return "Usage: scan [OPTION]...\n"
           "Scans from a device to image files (by default from the built-in device, an emulated\n"
           "duplex-feeder scanner).\n"
           "  -d, --device-name=DEVICE   a name that -L prints (the built-in device), or the\n"
           "                             network address host[:port] of a device (port 80 by\n"
           "                             default), such as a device emulator started on its own\n"
           "  -L, --list-devices         list the scanners and exit\n"
           "      --source Flatbed|ADF|\"ADF Duplex\"\n"
           "      --mode Color|Gray|Lineart\n"
           "      --resolution DPI       rounded to the nearest resolution the device offers\n"
           "  -l -t -x -y MM             scan area: left, top, width, height in millimetres\n"
           "                             (default the source's whole area; clipped to it)\n"
           "      --compression None|JPEG  how the pages travel from the device\n"
           "      --format pnm|png       (default: the output name's extension, else pnm)\n"
           "  -o, --output-file=FILE     write one page to FILE (default standard output, never\n"
           "                             a terminal); written as FILE.part, renamed when complete\n"
           "  -b, --batch[=out%d.pnm]    write every feeder page, one file each (the default\n"
           "                             name's extension follows the format)\n"
           "      --batch-start=N        number of the first page's file (default 1)\n"
           "      --batch-count=N        scan at most N pages\n"
           "  -p, --progress             print the progress to standard error\n"
           "  -h, --help                 this text; with -d DEVICE also the values it offers\n"
           "  -V, --version              the program's version\n"
           "Exit status: 0 done, 1 error, 2 cancelled (SIGINT, SIGTERM, SIGHUP or SIGPIPE; a\n"
           "second SIGINT ends the command at once).\n"
           "Lineart pages: the scanner sends 1 for white, as PNG writes it; PBM writes 1 for black.\n";
}

}  // namespace qvscan
