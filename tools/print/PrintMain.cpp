// The print command: one print job on a fresh private platform root, through the whole print-status
// path (the spooler host, the language monitor printwatchmn, the user-session host, rundll32,
// printwatch with the stand-ins of jobherald and siteprobe, the device emulator as the printer),
// and what each side did. The deliverables, hosts and stand-ins come from the installation's private
// folder. The root and the emulator go at exit. The job runs in a worker process that leads a
// process group of its own, which the processes it starts join, while the command stays in its
// caller's group: should the command be killed, a cleanup keeper ends that group and the emulator,
// and removes the root once the last of them has ended.
#include <windows.h>

#include "tools/commandkit/CleanupKeeper.h"
#include "tools/commandkit/CommandLine.h"
#include "tools/commandkit/EmulatorChild.h"
#include "tools/commandkit/Installation.h"
#include "tools/commandkit/PrinterLayout.h"
#include "tools/commandkit/PrivateRoot.h"
#include "tools/commandkit/StatusLayout.h"
#include "tools/commandkit/WorkerGroup.h"
#include "tools/spooler/SpoolerHost.h"

#include "platform/regseed.h"
#include "platform/spoolseed.h"
#include "platform/text.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Options {
    bool tcp = false;
    bool offline = false;
    std::string herald = "continue";
    std::string document = "Test page";
    std::string file;
    bool help = false;
};

const char kUsage[] =
    "Usage: print [OPTION]... [FILE]\n"
    "Prints FILE (default: a small test page) on a fresh private platform root through the\n"
    "print-status path, and shows what each side did.\n"
    "      --tcp            the printer's standard TCP/IP port (default: its USB port USB001)\n"
    "      --offline        the network printer is offline: the writes fail, printwatch shows its\n"
    "                       install-help box, which is answered Cancel (deletes the job); needs --tcp\n"
    "      --herald MODE    how jobherald lets the job go: continue (the default), without-status,\n"
    "                       cancel (deletes the job), return (at once, without a word)\n"
    "      --document NAME  the document's name (default \"Test page\")\n"
    "  -h, --help           this text\n"
    "Exit status: 0 the job was printed or deleted, 1 it is left in the queue or an error.\n";

enum Option { kTcp, kOffline, kHerald, kDocument, kHelp };

bool Parse(int argc, char** argv, Options& options, std::string& error) {
    using qvkit::Argument;
    static const std::vector<qvkit::OptionSpec> specs = {
        {"tcp", 0, Argument::None},         {"offline", 0, Argument::None}, {"herald", 0, Argument::Required},
        {"document", 0, Argument::Required}, {"help", 'h', Argument::None},
    };
    std::vector<qvkit::GivenOption> given;
    std::vector<std::string> operands;
    if (!qvkit::ReadCommandLine(std::vector<std::string>(argv + 1, argv + argc), specs, given, operands, error))
        return false;
    for (const qvkit::GivenOption& option : given) {
        switch (static_cast<Option>(option.spec)) {
        case kTcp:
            options.tcp = true;
            break;
        case kOffline:
            options.offline = true;
            break;
        case kHerald: {
            int mode = 0;
            if (!qvkit::ChooseValue(option, {"continue", "without-status", "cancel", "return"},
                                    "continue, without-status, cancel or return", mode, error))
                return false;
            options.herald = option.value;
            break;
        }
        case kDocument:
            options.document = option.value;
            break;
        case kHelp:
            options.help = true;
            break;
        }
    }
    // Help is shown whatever else the command line says: the checks below are for a print.
    if (options.help) return true;
    if (operands.size() > 1) return error = "unexpected argument '" + operands[1] + "' (one file at a time)", false;
    if (!operands.empty()) options.file = operands.front();
    if (options.offline && !options.tcp) return error = "--offline needs --tcp", false;
    return true;
}

std::string TestPage(const std::string& document) {
    return "\x1B%-12345X@PJL JOB NAME=\"" + document + "\"\r\n@PJL ENTER LANGUAGE=PCL\r\n\x1B" "E" +
           "Hello from the print command.\r\n\x0C\x1B" "E\x1B%-12345X@PJL EOJ\r\n\x1B%-12345X";
}

// The text of a log line after its prefix (date, tick, process, thread, source line, kind).
std::string Message(const std::string& line) {
    size_t kind = line.find(": (");
    kind = kind == std::string::npos ? line.find_first_not_of(' ') : kind + 2;
    if (kind == std::string::npos || line[kind] != '(') return line;
    const size_t close = line.find(')', kind);
    size_t start = close == std::string::npos ? kind : close + 1;
    while (start < line.size() && line[start] == ' ') ++start;
    return line.substr(start);
}

// The lines of a UTF-16 log file under the root that hold one of the markers; the file is read a
// block at a time (a long job's log is large).
std::vector<std::string> LogLines(const std::string& root, const std::string& fileName,
                                  const std::vector<std::string>& markers) {
    std::vector<std::string> lines;
    auto take = [&](std::u16string& wide) {
        if (!wide.empty() && wide.back() == u'\r') wide.pop_back();
        const std::string line = plat::Utf16ToUtf8(wide);
        wide.clear();
        for (const std::string& marker : markers) {
            if (line.find(marker) == std::string::npos) continue;
            lines.push_back(Message(line));
            break;
        }
    };
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->path().filename() != fileName) continue;
        std::ifstream in(it->path(), std::ios::binary);
        std::vector<char> block(1 << 16);
        std::u16string line;
        bool first = true;
        while (in.read(block.data(), std::streamsize(block.size())) || in.gcount() > 0) {
            const size_t units = size_t(in.gcount()) / 2;  // the log's units never straddle a block
            for (size_t i = 0; i < units; ++i) {
                char16_t unit;
                std::memcpy(&unit, block.data() + 2 * i, 2);
                if (first && unit == 0xFEFF) {
                    first = false;
                    continue;
                }
                first = false;
                if (unit == u'\n') {
                    take(line);
                } else {
                    line.push_back(unit);
                }
            }
        }
        if (!line.empty()) take(line);
    }
    return lines;
}

void Show(const char* side, const std::vector<std::string>& lines) {
    if (lines.empty()) std::printf("%-13s (nothing)\n", side);
    for (const std::string& line : lines) std::printf("%-13s %s\n", side, line.c_str());
}

// A job's bytes: what was read ahead of the stream (or made up), then the rest of the stream.
class JobSource : public std::streambuf {
public:
    JobSource(std::string head, std::istream* rest) : m_head(std::move(head)), m_rest(rest) {
        char* begin = m_head.data();
        setg(begin, begin, begin + m_head.size());
    }

protected:
    int_type underflow() override {
        if (!m_rest) return traits_type::eof();
        m_rest->read(m_buffer, sizeof m_buffer);
        const std::streamsize got = m_rest->gcount();
        if (got <= 0) {
            if (m_rest->bad()) throw std::ios_base::failure("read error");
            m_rest = nullptr;
            return traits_type::eof();
        }
        setg(m_buffer, m_buffer, m_buffer + got);
        return traits_type::to_int_type(m_buffer[0]);
    }

private:
    std::string m_head;
    std::istream* m_rest;
    char m_buffer[1 << 16];
};

int Run(const Options& options, qvkit::CleanupKeeper& keeper) {
    // The job is streamed from its file to the spooler, never held whole.
    std::ifstream file;
    std::string head = options.file.empty() ? TestPage(options.document) : std::string();
    if (!options.file.empty()) {
        file.open(options.file, std::ios::binary);
        if (!file) {
            std::fprintf(stderr, "print: cannot read %s\n", options.file.c_str());
            return 1;
        }
    }
    if (options.offline) {
        // more than the connection holds unread (the port's send buffer and the printer's receive
        // window), so that a write fails
        constexpr size_t kLeast = 1u << 20;
        if (file.is_open()) {
            head.resize(kLeast);
            file.read(head.data(), std::streamsize(kLeast));
            head.resize(size_t(file.gcount()));
        }
        if (head.size() < kLeast && (!file.is_open() || file.eof())) head.resize(kLeast, ' ');
    }
    JobSource source(std::move(head), file.is_open() ? &file : nullptr);
    std::istream data(&source);  // a read error of the file leaves it bad (the source throws)
    qvkit::PrivateRoot root;
    if (root.Path().empty()) {
        std::fprintf(stderr, "print: no private platform root can be made in the temporary folder\n");
        return 1;
    }
    keeper.Add(root.Path());
    const std::string documents = root.Path() + "/emulator-documents";
    std::error_code ec;
    std::filesystem::create_directories(documents, ec);
    qvkit::EmulatorChild emulator({documents});
    keeper.Add(emulator.Folder());
    const qvkit::StatusPrograms programs{qvkit::PrivatePath("rundll32"), qvkit::PrivatePath("asyncuihost"),
                                         qvkit::PrivatePath("printwatch.dll"), qvkit::PrivatePath("jobherald.dll"),
                                         qvkit::PrivatePath("siteprobe.dll")};
    std::string error;
    const std::u16string printer = options.tcp ? u"ZQ Net" : u"ZQ USB";
    const std::u16string port = options.tcp ? qvkit::kTcpPrinterPort : qvkit::kUsbPrinterPort;
    emulator.SetPrinter("usb_path=" + plat::Utf16ToUtf8(qvkit::PrinterUsbInterfacePath()) + "\nprinting_ms=1500\n");
    const bool started = emulator.Start(qvkit::ProgramFolder() + "/qv_emulator", "", error);
    if (emulator.Pid() > 0) keeper.EndGroup(emulator.Pid());
    struct EmulatorEnd {
        qvkit::EmulatorChild& emulator;
        qvkit::CleanupKeeper& keeper;
        ~EmulatorEnd() {
            const pid_t group = emulator.Pid();
            emulator.Stop();
            keeper.ForgetGroup(group);
        }
    } emulatorEnd{emulator, keeper};
    if (!started || !qvkit::InstallPrinter(emulator.PrintPort(), qvkit::PrivatePath("printwatchmn.dll"), error) ||
        !qvkit::AddPrinterQueue(printer, port, true) || !qvkit::InstallStatusInterface(programs, error) ||
        !qvkit::InstallComponents(u"ZQ Inkjet", "*", programs, error)) {
        std::fprintf(stderr, "print: cannot lay the printer out: %s\n", error.c_str());
        return 1;
    }
    qvkit::ScriptJobHerald("mode=" + options.herald + "\n");
    // printwatch's own log: the session's steps.
    plat::SeedRegistryUtf8(
        "REGEDIT4\n[HKEY_CURRENT_USER\\Software\\ZQ\\QV\\Logging\\rundll32]\n\"LogFileName\"=\"C:\\\\printwatch.log\"\n"
        "\"LogCategories\"=dword:000000f0\n\"LogInfoDetailLevel\"=dword:00000001\n");
    if (options.offline) {
        emulator.Control("/Emulator/PrinterOffline?offline=1");
        qvkit::SetPrinterStatus(printer, PRINTER_STATUS_OFFLINE);
        qvkit::WriteUiScript("answer IDCANCEL\n");
    }
    uint64_t size = 0;
    const DWORD job = qvkit::SpoolJob(printer, data, plat::Utf8ToUtf16(options.document), size);
    if (data.bad()) {
        std::fprintf(stderr, "print: cannot read %s\n", options.file.c_str());
        return 1;
    }
    if (!job) {
        std::fprintf(stderr, "print: the job could not be spooled\n");
        return 1;
    }
    std::printf("print: job %lu \"%s\" (%llu bytes) on %s (%s)\n", static_cast<unsigned long>(job),
                options.document.c_str(), static_cast<unsigned long long>(size), plat::Utf16ToUtf8(printer).c_str(),
                plat::Utf16ToUtf8(port).c_str());
    std::fflush(stdout);
    qvspool::SpoolerHost host;
    const DWORD result = host.PrintNextJob(printer);
    host.Shutdown();
    plat::spool::JobRecord record;
    const bool queued = plat::spool::GetJobRecord(printer, job, record) == ERROR_SUCCESS;
    const auto outcomes = host.Outcomes();
    std::vector<std::string> spooler;
    if (!outcomes.empty()) {
        const auto& last = outcomes.back();
        const bool printed = !queued && result == ERROR_SUCCESS && last.bytes == size;
        spooler.push_back("through " + plat::Utf16ToUtf8(last.languageMonitor) + ": " + std::to_string(last.bytes) +
                          " bytes taken by the port, job " +
                          (printed  ? std::string("printed")
                           : queued ? "failed with " + std::to_string(result) + ", still queued"
                                    : "deleted"));
    }
    Show("[spooler]", spooler);
    Show("[monitor]", LogLines(root.Path(), "printwatchmn.log",
                               {"StartDocData:", "pbBuf:", "hStartDocContinueEvent", "SetEvent (hEndDocEvent)",
                                "hEndDocContinueEvent", "Secondary Status Call", "Job DELETING"}));
    Show("[printwatch]", LogLines(root.Path(), "printwatch.log",
                                  {"[E] ", "ProcessStartDoc: Waiting", "Status Call:", "Unable to create"}));
    Show("[jobherald]", qvkit::JobHeraldLog());
    std::vector<std::string> boxes;
    for (const auto& box : qvkit::MessageBoxRecords()) {
        std::string line;
        for (const std::string& field : box)
            if (field.rfind("caption=", 0) == 0 || field.rfind("buttons=", 0) == 0 || field.rfind("answer=", 0) == 0)
                line += (line.empty() ? "" : ", ") + field;
        boxes.push_back(line);
        for (const std::string& field : box)
            if (field.rfind("text=", 0) == 0) boxes.push_back(field.substr(0, 100) + (field.size() > 100 ? "..." : ""));
    }
    if (!boxes.empty()) Show("[message box]", boxes);
    std::vector<std::string> printed;
    for (const auto& received : emulator.WaitForPrintJobs(1, queued || result ? 100 : 3000))
        printed.push_back("received " + std::to_string(received.bytes) + " bytes over " + received.channel +
                          ", SHA-256 " + received.sha256);
    Show("[printer]", printed);
    return queued ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    std::string error;
    if (!Parse(argc, argv, options, error)) {
        std::fprintf(stderr, "print: %s\nTry 'print --help'.\n", error.c_str());
        return 1;
    }
    if (options.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    // The keeper before any thread; the job in a worker of a process group of its own, which the
    // hosts the spooler and the monitor start join, so that the keeper can end them all should the
    // command be killed.
    qvkit::CleanupKeeper keeper;
    keeper.Start();
    qvkit::SplitOffWorker(keeper);
    const int status = Run(options, keeper);
    keeper.Done();
    return status;
}
