// reminder: shows the installation reminder as a user meets it. discprompt (from the
// installation's private folder) is copied into an installation
// ("C:\Program Files\Morvant\Reminder\bin") of a fresh private platform root, beside the
// config.ini that names the model, and run. With an X display that answers, the dialog appears as
// a window for the user to answer; without one (no DISPLAY, or a DISPLAY where no X server
// answers) it is drawn headless, its picture is saved as reminder.png and Escape ends it.
// Arguments go to discprompt: /langid 1042 shows it in Korean, /user opens the link through the
// one-shot task. The command exits with discprompt's status: 0 (OK), or 66 for 1602 (any other
// end; a process status keeps 8 bits). The root goes at exit. discprompt is started from a worker
// process that leads a process group of its own: should the command be killed, a cleanup keeper
// ends that group (discprompt with its dialog) and removes the root.
#include "tools/commandkit/CleanupKeeper.h"
#include "tools/commandkit/Installation.h"
#include "tools/commandkit/PrivateRoot.h"
#include "tools/commandkit/WorkerGroup.h"

#include <X11/Xlib.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

const char kUsage[] =
    "Usage: reminder [DISCPROMPT ARGUMENT]...\n"
    "Shows the installation reminder discprompt from an installation in a fresh private platform\n"
    "root. With an X display the dialog appears on the desktop (OK ends it with 0, Escape with\n"
    "1602); without one, or when no X server answers at DISPLAY, its picture is saved as\n"
    "reminder.png and Escape ends it. Arguments go to discprompt:\n"
    "  /langid 1042     Korean (default: the user's language; every language but Korean is English)\n"
    "  /user            the link opens through the one-shot task\n"
    "  -h, --help       this text\n"
    "Exit status: discprompt's, 0 (OK) or 66 (1602, any other end: a process status keeps 8 bits);\n"
    "1 when it cannot be run.\n";

// Whether an X server answers at DISPLAY.
bool DisplayAnswers() {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) return false;
    Display* opened = XOpenDisplay(nullptr);
    if (!opened) return false;
    XCloseDisplay(opened);
    return true;
}

bool WriteText(const fs::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

// Runs the program with the arguments and waits; its exit status (128 + a signal that ended it),
// or -1 when it cannot be started.
int Run(const std::string& program, const std::vector<std::string>& arguments) {
    std::vector<std::string> storage = {program};
    storage.insert(storage.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& arg : storage) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int Remind(const std::vector<std::string>& arguments, qvkit::CleanupKeeper& keeper) {
    qvkit::PrivateRoot root;
    if (root.Path().empty()) {
        std::fprintf(stderr, "reminder: no private platform root can be made in the temporary folder\n");
        return 1;
    }
    keeper.Add(root.Path());
    const fs::path install = fs::path(root.Path()) / "drives/c/Program Files/Morvant/Reminder";
    const fs::path program = install / "bin" / "discprompt";
    std::error_code ec;
    fs::create_directories(install / "bin", ec);
    // A copy, not a link: the program finds its installation from its own resolved path.
    if (ec || !WriteText(install / "config.ini", "[DeviceInfo]\nModelName=Morvant Demo\n") ||
        !fs::copy_file(qvkit::PrivatePath("discprompt"), program, ec)) {
        std::fprintf(stderr, "reminder: discprompt cannot be installed in the private root: %s\n",
                     ec ? ec.message().c_str() : "config.ini cannot be written");
        return 1;
    }
    // The copy lies outside the installation: it finds the platform's libraries in its own.
    // Built piece by piece: GCC 12 warns falsely (-Wrestrict) about a literal added to a temporary.
    const char* paths = std::getenv("LD_LIBRARY_PATH");
    std::string libraries = qvkit::PrivateFolder();
    if (paths && *paths) libraries.append(":").append(paths);
    ::setenv("LD_LIBRARY_PATH", libraries.c_str(), 1);
    const bool window = DisplayAnswers();
    if (window) {
        ::setenv("QV_UI", "window", 1);
    } else {
        ::unsetenv("QV_UI");
        const char* display = std::getenv("DISPLAY");
        if (display && *display) std::printf("reminder: no X server answers at DISPLAY=%s\n", display);
        fs::create_directories(fs::path(root.Path()) / "ui", ec);
        WriteText(fs::path(root.Path()) / "ui" / "script", "snapshot reminder\nkey ESCAPE\n");
    }
    std::fflush(stdout);
    const int status = Run(program.string(), arguments);
    if (status < 0) {
        std::fprintf(stderr, "reminder: discprompt cannot be started\n");
        return 1;
    }
    const fs::path picture = fs::path(root.Path()) / "ui" / "snapshots" / "reminder.png";
    if (!window && fs::exists(picture, ec)) {
        fs::copy_file(picture, "reminder.png", fs::copy_options::overwrite_existing, ec);
        if (ec)
            std::printf("reminder: the dialog's picture cannot be saved as reminder.png: %s\n", ec.message().c_str());
        else
            std::printf("reminder: no display; the dialog's picture is in reminder.png\n");
    }
    std::ifstream requests(fs::path(root.Path()) / "shell" / "requests.log");
    for (std::string line; std::getline(requests, line);)
        std::printf("reminder: the link asked the shell: %s\n", line.c_str());
    std::printf("reminder: discprompt exited with %d (0: OK; 66, the low 8 bits of 1602: any other end)\n", status);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    for (const std::string& argument : arguments) {
        if (argument == "--help" || argument == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
    }
    // The keeper before any thread; discprompt started from a worker of a process group of its
    // own, which the keeper ends should the command be killed.
    qvkit::CleanupKeeper keeper;
    keeper.Start();
    qvkit::SplitOffWorker(keeper);
    const int status = Remind(arguments, keeper);
    keeper.Done();
    return status;
}
