// The acquire command's options.
#include "tools/acquire/AcquireOptions.h"

#include "tools/commandkit/CommandLine.h"
#include "tools/scan/OptionValues.h"
#include "tools/scan/ScanOptions.h"

#include <cmath>

namespace qvacquire {

namespace {

// kMaxResolution is the upper bound --resolution accepts. kMaxPages is both the upper bound of
// --pages and the page count PagesAtMost gives when every sheet is asked for.
constexpr long kMaxResolution = 4800;
constexpr long kMaxPages = 10000;
// Filled in only after CheckOutputOrBatch has run, so that check still sees an empty outputFile
// when -o was not given.
constexpr char kDefaultOutput[] = "out.bmp";

// The enumerators follow the order of the entries in Specs(): Take casts a given option's spec to
// Option, and ParseAcquireOptions compares it with kBatch, so adding or moving an option means
// changing both in step.
enum Option {
    kHelp, kProgress, kList, kDuplex, kDevice, kSource, kMode, kCompression, kResolution, kPages,
    kLeft, kTop, kWidth, kHeight, kOutput, kBatch,
};

// Built once and kept for the program's life. An entry with a null long name has only its short
// letter. --batch's argument is Optional, so a name reaches it only when attached, as
// --batch=NAME.
const std::vector<qvkit::OptionSpec>& Specs() {
    using qvkit::Argument;
    static const std::vector<qvkit::OptionSpec> specs = {
        {"help", 'h', Argument::None},           {"progress", 'p', Argument::None},
        {"list", 0, Argument::None},             {"duplex", 0, Argument::None},
        {"device-name", 'd', Argument::Required}, {"source", 0, Argument::Required},
        {"mode", 0, Argument::Required},         {"compression", 0, Argument::Required},
        {"resolution", 0, Argument::Required},   {"pages", 0, Argument::Required},
        {nullptr, 'l', Argument::Required},      {nullptr, 't', Argument::Required},
        {nullptr, 'x', Argument::Required},      {nullptr, 'y', Argument::Required},
        {"output-file", 'o', Argument::Required}, {"batch", 'b', Argument::Optional},
    };
    return specs;
}

// Applies one parsed option to o. It returns false with error set when the value is refused, and
// then leaves the field as it was.
bool Take(const qvkit::GivenOption& option, AcquireOptions& o, std::string& error) {
    const std::string& v = option.value;
    // The chosen position is cast to Source and Mode below, and compared with 1 for JPEG, so each
    // name list must stay in its enum's order.
    auto choice = [&](std::initializer_list<const char*> names, const char* wanted, int& chosen) {
        return qvkit::ChooseValue(option, names, wanted, chosen, error);
    };
    // The field is set only when the value parses. An option that is never given stays unset,
    // which means the item's own value is used.
    auto millimetres = [&](std::optional<double>& out) {
        double mm = 0;
        if (!qvscan::ParseMillimetres(v, mm)) {
            error = qvkit::BadValue(option, "millimetres from 0 to 10000");
            return false;
        }
        out = mm;
        return true;
    };
    // Writes out only when the number lies within low..high. For example, --resolution 0 is
    // refused because low is 1.
    auto whole = [&](long low, long high, const char* wanted, std::optional<long>& out) {
        long n = 0;
        if (!qvscan::ParseWholeNumber(v, low, high, n)) {
            error = qvkit::BadValue(option, wanted);
            return false;
        }
        out = n;
        return true;
    };
    int chosen = 0;
    switch (static_cast<Option>(option.spec)) {
    case kHelp:
        // The assignment's value is true, so each flag option always succeeds.
        return o.help = true;
    case kProgress:
        return o.progress = true;
    case kList:
        return o.list = true;
    case kDuplex:
        return o.duplex = true;
    case kDevice:
        // An empty value is refused because an empty device field means the built-in device. Names
        // longer than 260 characters are refused too.
        if (v.empty() || v.size() > 260) {
            error = qvkit::BadValue(option, "a device address host[:port]");
            return false;
        }
        o.device = v;
        return true;
    case kSource:
        if (!choice({"Flatbed", "Feeder"}, "Flatbed or Feeder", chosen)) return false;
        o.source = static_cast<Source>(chosen);
        return true;
    case kMode:
        if (!choice({"Color", "Gray", "Lineart"}, "Color, Gray or Lineart", chosen)) return false;
        o.mode = static_cast<Mode>(chosen);
        return true;
    case kCompression:
        if (!choice({"None", "JPEG"}, "None or JPEG", chosen)) return false;
        // jpeg stays unset when --compression is not given, and then SetProperties writes no
        // compression property at all. None gives false and JPEG gives true.
        o.jpeg = chosen == 1;
        return true;
    case kResolution:
        return whole(1, kMaxResolution, "dots per inch from 1 to 4800", o.resolution);
    case kPages:
        // 0 is accepted here and means every sheet.
        return whole(0, kMaxPages, "a count from 0 (every sheet) to 10000", o.pages);
    case kLeft:
        return millimetres(o.left);
    case kTop:
        return millimetres(o.top);
    case kWidth:
        return millimetres(o.width);
    case kHeight:
        return millimetres(o.height);
    case kOutput:
        return qvscan::TakeFileName(option, o.outputFile, error);
    case kBatch:
        return qvscan::TakeBatch(option, o.batch, o.batchPattern, error);
    }
    // Reached only for a spec value outside the enum.
    return false;
}

}  // namespace

// Every option is applied before the combination checks below. Those checks therefore see the last
// value given for an option that appears more than once.
bool ParseAcquireOptions(const std::vector<std::string>& args, AcquireOptions& o, std::string& error) {
    std::vector<qvkit::GivenOption> given;
    std::vector<std::string> operands;
    if (!qvkit::ReadCommandLine(args, Specs(), given, operands, error)) return false;
    bool batchWithoutName = false;
    for (const qvkit::GivenOption& option : given) {
        if (!Take(option, o, error)) return false;
        // Records whether a bare --batch was given, so that a stray word can be explained. For
        // example, "--batch scan.bmp" leaves scan.bmp as an operand, and the error then adds the
        // --batch=NAME hint.
        batchWithoutName |= option.spec == kBatch && !option.hasValue;
    }
    // Help is shown whatever else the command line says: the checks below are for an acquisition.
    if (o.help) return true;
    if (!operands.empty()) {
        error = "unexpected argument '" + operands.front() + "'";
        if (batchWithoutName) error += " (--batch takes its file name as --batch=NAME)";
        return false;
    }
    if (!qvscan::CheckOutputOrBatch(o.outputFile, o.batch, "--batch", error)) return false;
    if (o.outputFile.empty()) o.outputFile = kDefaultOutput;
    // Pages are BMP images: a name that says another format, or none, is refused rather than
    // written in a format it does not say.
    const std::string& named = o.batch ? o.batchPattern : o.outputFile;
    if (qvscan::ExtensionOf(named) != "bmp") {
        error = "the name " + named + " does not say BMP, the one format acquire writes: give a name ending in .bmp";
        return false;
    }
    // pages is tested for being set, not for being nonzero, so even --pages 0 without --source
    // Feeder is refused. When both options are given, --duplex is the one named.
    if (o.source != Source::Feeder && (o.duplex || o.pages)) {
        error = std::string(o.duplex ? "--duplex" : "--pages") + " needs --source Feeder";
        return false;
    }
    // --pages 1 is allowed without --batch, but --pages 0 (every sheet) and --pages 3 are not,
    // since only a batch writes more than one file.
    if (!o.batch && (o.duplex || (o.pages && *o.pages != 1))) {
        error = "more than one page needs --batch";
        return false;
    }
    return true;
}

// 25.4 millimetres make an inch, and adding 0.5 before floor rounds to the nearest pixel. For
// example, 210 mm at 300 dpi gives 2480.3, which becomes 2480.
long MillimetresToPixels(double millimetres, long resolution) {
    return static_cast<long>(std::floor(millimetres * static_cast<double>(resolution) / 25.4 + 0.5));
}

long PagesAtMost(const AcquireOptions& o) {
    // Without --batch only one file is written, even from the feeder. The flatbed yields one page
    // whatever the options say.
    if (!o.batch || o.source != Source::Feeder) return 1;
    // --pages 3 gives 3, while --pages 0 or no --pages gives kMaxPages (10000).
    return o.pages && *o.pages > 0 ? *o.pages : kMaxPages;
}

std::string PageFileName(const AcquireOptions& o, long index) {
    // The number given to the pattern is counted from 1, so page index 0 is numbered 1. Without a
    // batch every index maps to the single output file.
    return o.batch ? qvscan::BatchFileName(o.batchPattern, index + 1) : o.outputFile;
}

// The defaults this text names (Flatbed, Color, out.bmp, page%d.bmp) must stay in step with
// AcquireOptions' initial values and kDefaultOutput.
const char* AcquireUsage() {
    return "Usage: acquire [OPTION]...\n"
           "Acquires pages through the WIA minidriver acqbridge, as the image acquisition service\n"
           "does, and writes each page's stream to a BMP file as the application receives it.\n"
           "Without -d the built-in device: the device emulator as a child on a loopback port\n"
           "(a duplex feeder with 5 sheets), imagelink and acqbridge registered in a private\n"
           "platform root.\n"
           "\n"
           "  -d, --device-name=HOST[:PORT]  a device on the network (port 80 by default; default:\n"
           "                             the built-in device)\n"
           "      --list                 the item tree with every property's value, access and\n"
           "                             valid values\n"
           "      --source Flatbed|Feeder  (default Flatbed)\n"
           "      --duplex               both sides of each sheet (the feeder)\n"
           "      --mode Color|Gray|Lineart  (default Color)\n"
           "      --resolution DPI       one of the item's resolutions (--list shows them; default\n"
           "                             the item's)\n"
           "  -l MM, -t MM               the area's top left corner (default the item's)\n"
           "  -x MM, -y MM               the area's width and height (default the item's)\n"
           "      --pages N              pages from the feeder (0: every sheet; default 1, with\n"
           "                             --batch every sheet)\n"
           "      --compression None|JPEG  the transfer between device and driver (property 38921;\n"
           "                             default JPEG)\n"
           "  -o, --output-file=FILE     the page's file (default out.bmp), written as FILE.part and\n"
           "                             renamed when the page is complete\n"
           "  -b, --batch[=PATTERN]      one file a page (default page%d.bmp), each renamed from its\n"
           "                             .part file as soon as it is complete; not with -o\n"
           "  -p, --progress             the progress the driver reports, to standard error\n"
           "  -h, --help                 this text\n"
           "Names end in .bmp. The output's folder and the room on its disk are checked before the\n"
           "acquisition starts. The driver's result is printed. Exit status: 0 done (S_OK,\n"
           "WIA_STATUS_END_OF_MEDIA), 1 error, 2 cancelled (S_FALSE, or SIGINT, SIGTERM, SIGHUP; a\n"
           "second SIGINT ends the command at once; the pages complete by then are kept).\n";
}

}  // namespace qvacquire
