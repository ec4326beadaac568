// The machine settings of a platform root (Windows version, elevation), kept in one small text
// file under the root so that every process on it reads the same answers.
#include "platform/machine.h"

#include "platform/paths.h"
#include "platform/root.h"
#include "platform/text.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace plat::machine {
namespace {

// Keys missing from the file keep WindowsVersion's defaults and elevated stays false. An absent
// file therefore reads as Windows10() and not elevated.
struct Settings {
    WindowsVersion version;
    bool elevated = false;
};

// Makes read-modify-write atomic among this process's threads. Readers in any process see a
// complete file, because the file is replaced by a rename.
std::mutex g_writeLock;  // writers of this process; the file is replaced whole by a rename

std::string SettingsPath() { return RootFolder() + "/system/machine.txt"; }

// strtoul stops at the first non-digit, so text that does not start with digits reads as 0.
DWORD Number(const std::string& text) { return static_cast<DWORD>(std::strtoul(text.c_str(), nullptr, 10)); }

Settings Read() {
    Settings settings;
    FILE* f = std::fopen(SettingsPath().c_str(), "r");
    if (!f) return settings;
    char line[512];
    // Lines without '=' and unknown keys are skipped, and a repeated key overwrites the earlier
    // value.
    while (std::fgets(line, sizeof line, f)) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        size_t eq = text.find('=');
        if (eq == std::string::npos) continue;
        std::string key = text.substr(0, eq), value = text.substr(eq + 1);
        if (key == "major") settings.version.major = Number(value);
        else if (key == "minor") settings.version.minor = Number(value);
        else if (key == "build") settings.version.build = Number(value);
        else if (key == "servicepack") settings.version.servicePack = Utf8ToUtf16(value);
        else if (key == "spmajor") settings.version.servicePackMajor = static_cast<WORD>(Number(value));
        else if (key == "spminor") settings.version.servicePackMinor = static_cast<WORD>(Number(value));
        else if (key == "producttype") settings.version.productType = static_cast<BYTE>(Number(value));
        else if (key == "elevated") settings.elevated = value == "1";
    }
    std::fclose(f);
    return settings;
}

void Write(const Settings& settings) {
    // An mkdir that fails because the folder already exists changes nothing; the later open
    // reports any real problem.
    std::string folder = RootFolder() + "/system";
    ::mkdir(folder.c_str(), 0700);
    // The temporary name carries the process id, so two processes writing at once do not share a
    // temporary file.
    std::string temp = folder + "/.machine.txt." + std::to_string(::getpid());
    FILE* f = std::fopen(temp.c_str(), "w");
    // If the temporary file cannot be created, the stored settings stay as they were.
    if (!f) return;
    const WindowsVersion& v = settings.version;
    std::fprintf(f,
                 "major=%u\nminor=%u\nbuild=%u\nservicepack=%s\nspmajor=%u\nspminor=%u\nproducttype=%u\n"
                 "elevated=%d\n",
                 v.major, v.minor, v.build, Utf16ToUtf8(v.servicePack).c_str(), v.servicePackMajor,
                 v.servicePackMinor, unsigned(v.productType), settings.elevated ? 1 : 0);
    std::fclose(f);
    std::rename(temp.c_str(), SettingsPath().c_str());
}

}  // namespace

// Every call rereads the file, so a change made by another process is seen at once.
WindowsVersion Version() { return Read().version; }

void SetVersion(const WindowsVersion& version) {
    std::lock_guard<std::mutex> guard(g_writeLock);
    // The current file is read first, so setting the version keeps the elevation flag, and vice
    // versa.
    Settings settings = Read();
    settings.version = version;
    Write(settings);
}

bool Elevated() { return Read().elevated; }

void SetElevated(bool elevated) {
    std::lock_guard<std::mutex> guard(g_writeLock);
    Settings settings = Read();
    settings.elevated = elevated;
    Write(settings);
}

// Maps the Windows path to a host path and makes it a symbolic link to the host program. Mapping
// errors are returned unchanged.
DWORD InstallProgram(const std::u16string& windowsPath, const std::string& hostProgram) {
    std::string host;
    if (DWORD err = MapToHostPath(windowsPath, host); err != ERROR_SUCCESS) return err;
    const std::string root = RootFolder();
    // Missing parent folders are created only for paths under the root. Under root /r, the path
    // /r/c/x/a.exe makes /r/c and then /r/c/x, ignoring those that already exist.
    if (host.rfind(root + "/", 0) == 0) {
        for (size_t i = root.size() + 1; i < host.size(); ++i)
            if (host[i] == '/') ::mkdir(host.substr(0, i).c_str(), 0755);
    }
    ::unlink(host.c_str());
    // Whatever is at the path is removed first, because symlink fails on an existing name. Any
    // symlink failure is reported as ERROR_ACCESS_DENIED.
    return ::symlink(hostProgram.c_str(), host.c_str()) == 0 ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

// Fields are given in aggregate order: major, minor, build, service-pack text, service-pack major
// and minor, then product type. Fields left out keep their defaults, so only the 2003 entry sets
// product type 3.
WindowsVersion WindowsXp() { return {5, 1, 2600, u"Service Pack 3", 3, 0}; }
WindowsVersion WindowsServer2003() { return {5, 2, 3790, u"Service Pack 2", 2, 0, 3}; }
WindowsVersion WindowsVista() { return {6, 0, 6002, u"Service Pack 2", 2, 0}; }
WindowsVersion Windows10() { return {}; }

}  // namespace plat::machine
