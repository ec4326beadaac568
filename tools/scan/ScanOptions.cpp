// The scan command's options.
#include "tools/scan/ScanOptions.h"

#include "tools/commandkit/CommandLine.h"
#include "tools/scan/OptionValues.h"

#include <cctype>
#include <cmath>

namespace qvscan {

namespace {

// Upper bound of --batch-start and --batch-count, and the page count a feeder batch takes when
// --batch-count is not given.
constexpr long kMaxPages = 100000;

// Each value is the index of its entry in Specs(): Take casts option.spec to this enum and
// ParseScanOptions indexes Specs() with it, so the two lists must stay in the same order.
enum Option {
    kHelp, kVersion, kList, kAllOptions, kDontScan, kProgress, kDevice, kSource, kMode, kResolution,
    kLeft, kTop, kWidth, kHeight, kCompression, kFormat, kOutput, kBatch, kBatchStart, kBatchCount, kBatchPrint,
};

const std::vector<qvkit::OptionSpec>& Specs() {
    using qvkit::Argument;
    // Built once on first use and returned by reference. The four batch entries must keep a long
    // name, since ParseScanOptions builds a message from longName.
    static const std::vector<qvkit::OptionSpec> specs = {
        {"help", 'h', Argument::None},          {"version", 'V', Argument::None},
        {"list-devices", 'L', Argument::None},  {"all-options", 'A', Argument::None},
        {"dont-scan", 'n', Argument::None},     {"progress", 'p', Argument::None},
        {"device-name", 'd', Argument::Required}, {"source", 0, Argument::Required},
        {"mode", 0, Argument::Required},        {"resolution", 0, Argument::Required},
        {nullptr, 'l', Argument::Required},     {nullptr, 't', Argument::Required},
        {nullptr, 'x', Argument::Required},     {nullptr, 'y', Argument::Required},
        {"compression", 0, Argument::Required}, {"format", 0, Argument::Required},
        {"output-file", 'o', Argument::Required}, {"batch", 'b', Argument::Optional},
        {"batch-start", 0, Argument::Required}, {"batch-count", 0, Argument::Required},
        {"batch-print", 0, Argument::None},
    };
    return specs;
}

// Applies one option to `o`, and a later repetition overwrites an earlier one. --format goes to
// `format` instead of `o`, so the caller can tell a given format from none and check it against
// the file name's extension.
bool Take(const qvkit::GivenOption& option, ScanOptions& o, std::optional<Format>& format, std::string& error) {
    int chosen = 0;
    long number = 0;
    double mm = 0;
    std::string v = option.value;
    switch (static_cast<Option>(option.spec)) {
    case kHelp:
        o.help = true;
        return true;
    case kVersion:
        o.version = true;
        return true;
    case kList:
        o.listDevices = true;
        return true;
    case kAllOptions:
        o.allOptions = true;
        return true;
    case kDontScan:
        o.dontScan = true;
        return true;
    case kProgress:
        o.progress = true;
        return true;
    case kBatchPrint:
        o.batchPrint = true;
        return true;
    case kDevice:
        // Only the length is checked here; whether the name is a network address is decided by
        // ParseDeviceAddress.
        if (v.empty() || v.size() > 260) {
            error = qvkit::BadValue(option, "a device name (up to 260 characters)");
            return false;
        }
        o.device = v;
        return true;
    case kSource:
        if (!qvkit::ChooseValue(option, {"Flatbed", "ADF", "ADF Duplex"}, "Flatbed, ADF or \"ADF Duplex\"", chosen,
                                error))
            return false;
        // ChooseValue yields the index of the value in the list, which is cast straight to Source,
        // so the list follows that enum's order; the same holds for Mode below.
        o.source = static_cast<Source>(chosen);
        return true;
    case kMode:
        if (!qvkit::ChooseValue(option, {"Color", "Gray", "Lineart"}, "Color, Gray or Lineart", chosen, error))
            return false;
        o.mode = static_cast<Mode>(chosen);
        return true;
    case kResolution:
        // A "dpi" suffix is stripped only after at least one other character, so "300dpi" reads as
        // 300, while "dpi" alone is left to fail the number check.
        if (v.size() > 3 && v.compare(v.size() - 3, 3, "dpi") == 0) v.resize(v.size() - 3);
        if (!ParseWholeNumber(v, 1, 4800, number)) {
            error = qvkit::BadValue(option, "a whole number of dpi from 1 to 4800");
            return false;
        }
        o.resolution = static_cast<unsigned>(number);
        return true;
    case kLeft:
    case kTop:
    case kWidth:
    case kHeight:
        // All four share one parse and one message; the value lands in the member chosen by
        // option.spec.
        if (!ParseMillimetres(v, mm)) {
            error = qvkit::BadValue(option, "millimetres from 0 to 10000");
            return false;
        }
        (option.spec == kLeft ? o.left : option.spec == kTop ? o.top : option.spec == kWidth ? o.width : o.height) = mm;
        return true;
    case kCompression:
        if (!qvkit::ChooseValue(option, {"None", "JPEG"}, "None or JPEG", chosen, error)) return false;
        // Index 1 is JPEG, so any other choice leaves the pages uncompressed.
        o.jpeg = chosen == 1;
        return true;
    case kFormat:
        if (!qvkit::ChooseValue(option, {"pnm", "png"}, "pnm or png", chosen, error)) return false;
        format = chosen == 0 ? Format::Pnm : Format::Png;
        return true;
    case kOutput:
        return TakeFileName(option, o.outputFile, error);
    case kBatch:
        return TakeBatch(option, o.batch, o.batchPattern, error);
    case kBatchStart:
    case kBatchCount:
        // The start may be 0 and the count must be at least 1; both share the kMaxPages ceiling.
        if (!ParseWholeNumber(v, option.spec == kBatchStart ? 0 : 1, kMaxPages, number)) {
            error = qvkit::BadValue(option, option.spec == kBatchStart ? "a whole number from 0 to 100000"
                                                                      : "a whole number from 1 to 100000");
            return false;
        }
        (option.spec == kBatchStart ? o.batchStart : o.batchCount) = number;
        return true;
    }
    return false;
}

const char* FormatWord(Format format) { return format == Format::Png ? "png" : "pnm"; }

}  // namespace

// Reads the whole command line and applies every option in order. Unless help is asked for, it
// then checks operands, the output name against batch mode, and the format and mode against the
// name's extension, before settling o.format and the batch pattern.
bool ParseScanOptions(const std::vector<std::string>& args, ScanOptions& o, std::string& error) {
    std::vector<qvkit::GivenOption> given;
    std::vector<std::string> operands;
    if (!qvkit::ReadCommandLine(args, Specs(), given, operands, error)) return false;
    std::optional<Format> format;
    bool batchWithoutName = false;
    std::string batchOption;  // the first option that makes the scan a batch
    for (const qvkit::GivenOption& option : given) {
        if (!Take(option, o, format, error)) return false;
        // Remembers a bare --batch so that a stray operand's message can point out that --batch
        // takes its name after '='.
        batchWithoutName |= option.spec == kBatch && !option.hasValue;
        // Only the first batch option is kept, as "--batch", "--batch-start" and so on, for
        // CheckOutputOrBatch's message.
        if (batchOption.empty() && (option.spec == kBatch || option.spec == kBatchStart ||
                                    option.spec == kBatchCount || option.spec == kBatchPrint))
            batchOption = std::string("--") + Specs()[option.spec].longName;
    }
    // Help is shown whatever else the command line says: the checks below are for a scan.
    if (o.help || o.allOptions) return true;
    if (!operands.empty()) {
        error = "unexpected argument '" + operands.front() + "'";
        if (batchWithoutName) error += " (--batch takes its file name as --batch=NAME)";
        return false;
    }
    // Any of --batch-start, --batch-count or --batch-print makes the scan a batch even without
    // --batch.
    if (o.batchStart || o.batchCount || o.batchPrint) o.batch = true;
    if (!CheckOutputOrBatch(o.outputFile, o.batch, batchOption, error)) return false;
    // The format: --format, else the name's extension; a name that cannot tell is refused rather
    // than written in a format its name does not say, and so is one whose format cannot hold the
    // mode.
    const std::string& named = o.batch ? o.batchPattern : o.outputFile;
    // With no name (standard output, or a batch with no pattern yet) there is no extension to go
    // by.
    const std::optional<Format> ofName = named.empty() ? std::nullopt : FormatOfName(named);
    if (format && ofName && *format != *ofName) {
        error = "the extension of " + named + " does not match --format " + FormatWord(*format);
        return false;
    }
    if (!format && !named.empty() && !ofName) {
        error = "the image format cannot be told from the name " + named +
                ": give --format png or pnm, or a name ending in .png, .pnm, .pbm, .pgm or .ppm";
        return false;
    }
    const std::optional<Mode> holds = named.empty() ? std::nullopt : ModeOfName(named);
    // Only .pbm, .pgm and .ppm constrain the mode; .pnm and .png give no mode and accept any.
    if (holds && *holds != o.mode) {
        error = "the name " + named + " says a " + (*holds == Mode::Lineart ? "PBM (lineart)" : *holds == Mode::Gray ? "PGM (grey)" : "PPM (colour)") +
                " image, which cannot hold a " + ModeName(o.mode) + " scan: give --mode " + ModeName(*holds) +
                ", or a name ending in .pnm or .png";
        return false;
    }
    // Precedence is --format, then the extension, then PNM. A batch without a pattern gets one in
    // that format, so --batch --format png alone yields out1.png, out2.png and so on.
    o.format = format ? *format : ofName ? *ofName : Format::Pnm;
    if (o.batch && o.batchPattern.empty()) o.batchPattern = o.format == Format::Png ? "out%d.png" : "out%d.pnm";
    return true;
}

// Only png, pnm, pbm, pgm and ppm are known; anything else, including no extension, gives no
// format.
std::optional<Format> FormatOfName(const std::string& name) {
    const std::string extension = ExtensionOf(name);
    if (extension == "png") return Format::Png;
    if (extension == "pnm" || extension == "pbm" || extension == "pgm" || extension == "ppm") return Format::Pnm;
    return std::nullopt;
}

std::optional<Mode> ModeOfName(const std::string& name) {
    if (FormatOfName(name) != Format::Pnm) return std::nullopt;
    // The name's second-to-last character tells the kind: b, g or p in .pbm, .pgm and .ppm. For
    // .pnm it is n, which gives no mode.
    const char kind = static_cast<char>(std::tolower(static_cast<unsigned char>(name[name.size() - 2])));
    if (kind == 'b') return Mode::Lineart;
    if (kind == 'g') return Mode::Gray;
    if (kind == 'p') return Mode::Color;
    return std::nullopt;
}

const char* ModeName(Mode mode) { return mode == Mode::Color ? "Color" : mode == Mode::Gray ? "Gray" : "Lineart"; }

// Accepts either a bracketed IPv6 literal such as "[::1]" (hex digits, colons and dots inside,
// kept with its brackets) or a host of letters, digits, dots and hyphens that does not start with
// a dot or hyphen. A plain host needs a dot, a port, or to be localhost, so "scanner.lan" becomes
// "scanner.lan:80" and "[::1]:9000" stays as given, while a bare "scanner" is refused.
bool ParseDeviceAddress(const std::string& text, std::string& address) {
    if (text.empty() || text.size() > 260) return false;
    std::string host, port;
    if (text[0] == '[') {
        const size_t close = text.find(']');
        // close < 3 refuses brackets with fewer than two characters between them, such as "[]" or
        // "[1]".
        if (close == std::string::npos || close < 3) return false;
        host = text.substr(0, close + 1);
        for (size_t i = 1; i < close; ++i)
            if (!std::isxdigit(static_cast<unsigned char>(host[i])) && host[i] != ':' && host[i] != '.') return false;
        if (close + 1 < text.size()) {
            // Anything after the closing bracket must start with a colon.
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
    // A trailing colon with nothing after it goes to the port check instead of taking the default
    // 80.
    if (!port.empty() || text.back() == ':') {
        if (!ParseWholeNumber(port, 1, 65535, number)) return false;
    }
    address = host + ":" + std::to_string(number);
    return true;
}

// Expands %d to the page number and %% to a single %. Any other character after % is dropped along
// with the %, and a % at the very end is kept. "out%d.pnm" with page 3 gives out3.pnm.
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

long PagesAtMost(const ScanOptions& o) {
    if (!o.batch) return 1;
    // Outside a batch this is one page. In a batch it is --batch-count, or else kMaxPages from a
    // feeder and a single page from the flatbed.
    return o.batchCount.value_or(o.source != Source::Flatbed ? kMaxPages : 1);
}

std::string PageFileName(const ScanOptions& o, long index) {
    // `index` counts from 0 and is added to the batch start (default 1): with --batch-start=5,
    // index 2 names page 7. Outside a batch every index gives the one output name.
    return o.batch ? BatchFileName(o.batchPattern, o.batchStart.value_or(1) + index) : o.outputFile;
}

unsigned long MillimetresToDots(double millimetres) {
    // Rounds half up to whole 1/300 inch: 25.4 mm gives 300 dots, and 215.9 mm gives 2550.
    return static_cast<unsigned long>(std::floor(millimetres / 25.4 * 300.0 + 0.5));
}

const char* UsageText() {
    return "Usage: scan [OPTION]...\n"
           "Scans from a device to image files (by default from the built-in device `0000', an emulated\n"
           "duplex-feeder scanner with 5 sheets).\n"
           "  -d, --device-name=DEVICE   a name that -L prints (default: the built-in device), or the\n"
           "                             network address host[:port] of a device (port 80 by\n"
           "                             default), such as a device emulator started on its own\n"
           "  -L, --list-devices         list the scanners and exit; with -d host[:port], ask that\n"
           "                             device and list it under a name -d accepts\n"
           "  -A, --all-options          this text and the values the device offers (--help -d\n"
           "                             DEVICE; the built-in device without -d)\n"
           "  -n, --dont-scan            check the settings against the device, scan nothing\n"
           "      --source Flatbed|ADF|\"ADF Duplex\"   (default Flatbed)\n"
           "      --mode Color|Gray|Lineart          (default Color)\n"
           "      --resolution DPI       (default 150) rounded to the nearest resolution the device\n"
           "                             offers\n"
           "  -l -t -x -y MM             scan area: left, top, width, height in millimetres\n"
           "                             (default the source's whole area; clipped to it)\n"
           "      --compression None|JPEG  how the pages travel from the device (default None)\n"
           "      --format pnm|png       (default: the output name's extension, else pnm)\n"
           "  -o, --output-file=FILE     write one page to FILE (default standard output, never\n"
           "                             a terminal); written as FILE.part, renamed when complete;\n"
           "                             .pbm holds only Lineart, .pgm only Gray, .ppm only Color\n"
           "  -b, --batch[=out%d.pnm]    write every feeder page, one file each (default out%d.pnm,\n"
           "                             out%d.png with --format png)\n"
           "      --batch-start=N        number of the first page's file (default 1)\n"
           "      --batch-count=N        scan N pages (default one page from the flatbed, every\n"
           "                             sheet from a feeder)\n"
           "      --batch-print          print each finished page's file name on standard output\n"
           "  -p, --progress             print the progress to standard error\n"
           "  -h, --help                 this text; with -d DEVICE also the values it offers\n"
           "  -V, --version              the program's version\n"
           "Exit status: 0 done, 1 error, 2 cancelled (SIGINT, SIGTERM, SIGHUP or SIGPIPE before the\n"
           "last page was written; a second SIGINT ends the command at once), 7 the feeder ran out\n"
           "before --batch-count pages, or was empty from the start (\"Document feeder out of\n"
           "documents\").\n"
           "Lineart pages: the scanner sends 1 for white, as PNG writes it; PBM writes 1 for black.\n";
}

}  // namespace qvscan
