// The input script: <root>/ui/script, one step a line, run whenever a thread with a shown window
// has nothing else to do (headless, and also on a display, where a person's input comes as well). Steps: click <id> [link <n>], key [SHIFT+]<key>,
// type <text>, post|send <message> <wparam> <lparam>, snapshot <name>, answer <IDOK...>, close,
// wait <ms>. What each step did goes to <root>/ui/script.log.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>

#include "UiInternal.h"
#include "platform/root.h"
#include "platform/text.h"

namespace plat::ui {
namespace {

// The timeout, in milliseconds, that IdleCloseTimeout returns once a headless thread's script has
// no steps left. With a display, or while steps remain, it returns INFINITE instead.
constexpr DWORD kIdleCloseMs = 5000;

// The one script shared by every thread of the process, guarded by `lock`. It holds the kept
// steps, the index of the next step to run, and the file's size and modification time from the
// last read, which Refresh compares to tell whether the file changed.
struct Script {
    std::mutex lock;
    std::vector<std::string> steps;
    size_t next = 0;
    bool loaded = false;
    struct timespec stamp{};
    // A size of -1 with `loaded` false makes the next Refresh read the file whatever its size.
    off_t size = -1;
    // Counts CloseOnIdle calls for each window, so that repeated calls escalate. The counts last
    // until ResetScript clears them.
    std::map<HWND, int> closeAttempts;
};

Script& TheScript() {
    // The object is allocated once and never deleted, so it stays usable while static objects are
    // being destroyed.
    static auto* script = new Script();
    return *script;
}

std::string Folder() { return plat::RootFolder() + "/ui"; }

// Registered as a root reset hook by Refresh. It clears everything, so the next Refresh reads the
// script again from its first step.
void ResetScript() {
    Script& script = TheScript();
    std::lock_guard<std::mutex> guard(script.lock);
    script.steps.clear();
    script.next = 0;
    script.loaded = false;
    script.size = -1;
    script.closeAttempts.clear();
}

// With the script's lock held: (re)reads the file when it appeared or changed.
void Refresh(Script& script) {
    // The static initializer runs once per process, the first time Refresh is called, and
    // registers ResetScript.
    static bool hooked = [] {
        plat::RegisterRootResetHook(ResetScript);
        return true;
    }();
    (void)hooked;
    std::string path = Folder() + "/script";
    struct stat info;
    // With no script file, the steps already loaded are kept and nothing is cleared.
    if (::stat(path.c_str(), &info) != 0) return;
    // Same size and same modification time to the nanosecond count as the same file. Returning
    // here keeps `next` where it is.
    if (script.loaded && info.st_size == script.size && info.st_mtim.tv_sec == script.stamp.tv_sec &&
        info.st_mtim.tv_nsec == script.stamp.tv_nsec)
        return;
    std::ifstream in(path);
    // Any change restarts the script from its first step, even when only lines after the current
    // step changed.
    script.steps.clear();
    std::string line;
    while (std::getline(in, line)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
        size_t start = line.find_first_not_of(" \t");
        // Blank lines and lines whose first non-blank character is # are dropped. The number
        // written to the log therefore counts only kept steps, not lines of the file.
        if (start == std::string::npos || line[start] == '#') continue;
        script.steps.push_back(line.substr(start));
    }
    script.next = 0;
    script.loaded = true;
    script.size = info.st_size;
    script.stamp = info.st_mtim;
}

void Log(const std::string& text) {
    ::mkdir(Folder().c_str(), 0777);
    std::ofstream out(Folder() + "/script.log", std::ios::app);
    out << text << "\n";
}

// Base 0 accepts decimal, 0x hexadecimal and leading-0 octal. The whole text must be used: for
// "12ms", `used` is 2 but the size is 4, so it fails. std::stoll throws invalid_argument or
// out_of_range, and both derive from logic_error.
bool ParseNumber(const std::string& text, int64_t& value) {
    if (text.empty()) return false;
    try {
        size_t used = 0;
        value = std::stoll(text, &used, 0);
        return used == text.size();
    } catch (const std::logic_error&) {
        return false;
    }
}

struct KeyName {
    const char* name;
    int vk;
};
// Names are matched exactly. Key uppercases the spec before looking it up.
const KeyName kKeys[] = {{"TAB", VK_TAB},   {"ENTER", VK_RETURN}, {"RETURN", VK_RETURN}, {"ESCAPE", VK_ESCAPE},
                         {"ESC", VK_ESCAPE}, {"SPACE", VK_SPACE}, {"LEFT", VK_LEFT},     {"RIGHT", VK_RIGHT},
                         {"UP", VK_UP},      {"DOWN", VK_DOWN},   {"HOME", VK_HOME},     {"END", VK_END},
                         {"BACK", VK_BACK},  {"F1", VK_F1}};

int KeyCode(const std::string& name) {
    for (const KeyName& key : kKeys)
        if (name == key.name) return key.vk;
    // A single letter or digit maps to its uppercase character code, so "a" gives 'A' and "7"
    // gives '7'.
    if (name.size() == 1 && std::isalnum(static_cast<unsigned char>(name[0])))
        return std::toupper(static_cast<unsigned char>(name[0]));
    // 0 means unknown.
    return 0;
}

int AnswerCode(const std::string& name) {
    // A name not in the table is tried as a number. Because 0 means unknown, a numeric answer of 0
    // is also refused.
    static const std::pair<const char*, int> kAnswers[] = {
        {"IDOK", IDOK},       {"IDCANCEL", IDCANCEL}, {"IDABORT", IDABORT},       {"IDRETRY", IDRETRY},
        {"IDIGNORE", IDIGNORE}, {"IDYES", IDYES},     {"IDNO", IDNO},             {"IDCLOSE", IDCLOSE},
        {"IDHELP", IDHELP},   {"IDTRYAGAIN", IDTRYAGAIN}, {"IDCONTINUE", IDCONTINUE}};
    for (const auto& [text, code] : kAnswers)
        if (name == text) return code;
    int64_t value = 0;
    return ParseNumber(name, value) ? static_cast<int>(value) : 0;
}

// Prefers the thread's recorded active window while it still exists. Otherwise it takes the last
// visible, parentless, not-destroying window of the thread in AllWindowsLocked order. If there is
// none, it returns what ActiveOfThreadLocked gave.
HWND ActiveWindowOf(DWORD threadId) {
    std::lock_guard<std::recursive_mutex> guard(UserLock());
    HWND active = ActiveOfThreadLocked(threadId);
    if (FindWindowLocked(active)) return active;
    for (Window* window : AllWindowsLocked())
        if (window->threadId == threadId && !window->parent && window->visible && !window->destroying)
            active = window->hwnd;
    return active;
}

// A click at a point of the screen, delivered to the window under it.
std::string ClickAt(POINT screen) {
    HWND target = WindowFromPoint(screen);
    if (!target) return "nothing under the point";
    // Walks from the target up through its parents. A disabled window anywhere on that path stops
    // the click.
    for (HWND w = target; w; w = GetParent(w))
        if (!IsWindowEnabled(w)) return "the window under the point is disabled";
    POINT client = screen;
    ScreenToClient(target, &client);
    // The client coordinates are packed into the low and high words, as mouse messages carry them.
    // Each coordinate is truncated to 16 bits.
    LPARAM at = MAKELONG(static_cast<WORD>(client.x), static_cast<WORD>(client.y));
    // Down and up go to the same window at the same point. LinkProc fires NM_CLICK only when both
    // land on the same link.
    PostInput(target, WM_LBUTTONDOWN, MK_LBUTTON, at);
    PostInput(target, WM_LBUTTONUP, 0, at);
    return "";
}

std::string Click(HWND active, std::istringstream& args) {
    std::string idText, word;
    args >> idText;
    int64_t id = 0;
    if (!ParseNumber(idText, id)) return "click needs a control id";
    HWND control = GetDlgItem(active, static_cast<int>(id));
    if (!control) return "no control " + idText + " in the active window";
    RECT r;
    GetClientRect(control, &r);
    // The centre of the control's client area is the point used for any control that is not a link
    // control.
    POINT at{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    WCHAR className[32] = {};
    GetClassNameW(control, className, 32);
    int64_t link = 0;
    // An optional trailing "link <n>" is read here, and any other trailing word is an error.
    // `link` stays 0 otherwise, so a plain click on a link control aims at link 0.
    if (args >> word) {
        if (word != "link" || !(args >> idText) || !ParseNumber(idText, link)) return "click: expected link <n>";
    }
    // Only link controls move the point onto a link. For other classes, "link <n>" is parsed and
    // then ignored.
    if (std::u16string(className) == WC_LINK) {
        RECT place;
        if (!LinkItemRect(control, static_cast<int>(link), place)) return "no such link, or it is not shown";
        at = POINT{(place.left + place.right) / 2, (place.top + place.bottom) / 2};
    }
    // The point becomes screen coordinates so that ClickAt can find the window with
    // WindowFromPoint. A window lying over the control gets the click instead.
    ClientToScreen(control, &at);
    return ClickAt(at);
}

std::string Key(HWND active, DWORD threadId, const std::string& spec) {
    bool shift = false;
    std::string name = spec;
    // The whole spec is uppercased, so "shift+tab" and "Tab" both work.
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (name.rfind("SHIFT+", 0) == 0) {
        shift = true;
        name = name.substr(6);
    }
    int vk = KeyCode(name);
    if (!vk) return "unknown key " + spec;
    HWND target = nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(UserLock());
        // The thread's focus window is the target while it still exists. Otherwise the active
        // window gets the key.
        target = FocusOfThreadLocked(threadId);
        if (!FindWindowLocked(target)) target = active;
    }
    // Shift goes down before the key and comes up after it, so the target sees the key pressed
    // with Shift held.
    if (shift) PostInput(target, WM_KEYDOWN, VK_SHIFT, 1);
    PostInput(target, WM_KEYDOWN, static_cast<WPARAM>(vk), 1);
    // The key-up lParam holds a repeat count of 1 with the previous-state and transition bits set,
    // in the Win32 key message layout.
    PostInput(target, WM_KEYUP, static_cast<WPARAM>(vk), static_cast<LPARAM>(0xC0000001u));
    if (shift) PostInput(target, WM_KEYUP, VK_SHIFT, static_cast<LPARAM>(0xC0000001u));
    return "";
}

std::string Message(HWND active, const std::string& kind, std::istringstream& args) {
    std::string rest;
    std::getline(args, rest);
    std::istringstream fields(rest);
    std::string name, wText, lText;
    fields >> std::ws;
    UINT message = 0;
    // A quoted name is registered with RegisterWindowMessageW, so it gets the same number as any
    // other code registering that string. An unquoted message must be a number, such as 0x0010.
    if (fields.peek() == '"') {
        fields.get();
        std::getline(fields, name, '"');
        message = RegisterWindowMessageW(plat::Utf8ToUtf16(name).c_str());
    } else {
        fields >> name;
        int64_t value = 0;
        if (!ParseNumber(name, value)) return "bad message " + name;
        message = static_cast<UINT>(value);
    }
    int64_t w = 0, l = 0;
    // A missing wparam or lparam stays 0. Both go through ParseNumber, so hex works for them too.
    fields >> wText >> lText;
    if ((!wText.empty() && !ParseNumber(wText, w)) || (!lText.empty() && !ParseNumber(lText, l)))
        return "bad parameters";
    // "post" returns at once. "send" runs the window procedure to completion before the step is
    // logged.
    if (kind == "post")
        PostMessageW(active, message, static_cast<WPARAM>(w), static_cast<LPARAM>(l));
    else
        SendMessageW(active, message, static_cast<WPARAM>(w), static_cast<LPARAM>(l));
    return "";
}

bool IsMessageBox(HWND hwnd) {
    std::lock_guard<std::recursive_mutex> guard(UserLock());
    Window* window = FindWindowLocked(hwnd);
    return window && window->dialog && window->dialog->messageBox;
}

// Runs one step for the thread; false when the script has none left.
bool RunStep(DWORD threadId) {
    std::string step;
    size_t number = 0;
    {
        Script& script = TheScript();
        std::lock_guard<std::mutex> guard(script.lock);
        Refresh(script);
        if (script.next >= script.steps.size()) return false;
        // The number is the 1-based index among kept steps and is used only in the log.
        number = script.next + 1;
        step = script.steps[script.next++];
    }
    HWND active = ActiveWindowOf(threadId);
    std::istringstream args(step);
    std::string verb;
    args >> verb;
    std::string problem;
    if (verb == "click") {
        problem = Click(active, args);
    } else if (verb == "key") {
        std::string key;
        args >> key;
        problem = Key(active, threadId, key);
    } else if (verb == "type") {
        std::string text;
        std::getline(args >> std::ws, text);
        // Falls back to the active window when this thread has no focus. Each UTF-16 unit is
        // posted as its own WM_CHAR, so a character outside the BMP arrives as two surrogate
        // halves.
        HWND focus = GetFocus() ? GetFocus() : active;
        for (char16_t c : plat::Utf8ToUtf16(text)) PostInput(focus, WM_CHAR, c, 1);
    } else if (verb == "post" || verb == "send") {
        problem = Message(active, verb, args);
    } else if (verb == "snapshot") {
        std::string name;
        args >> name;
        // The name may not contain a slash or start with a dot, so it cannot be a path, ".", or
        // "..".
        if (name.empty() || name.find('/') != std::string::npos || name[0] == '.')
            problem = "snapshot needs a plain name";
        else
            WriteWindowState(active, plat::Utf8ToUtf16(name));
    } else if (verb == "answer") {
        std::string answer;
        args >> answer;
        // The step is refused unless the active window is a message box. The known code is then
        // passed to EndDialog as the box's result.
        if (!IsMessageBox(active)) problem = "no message box is shown";
        else if (!AnswerCode(answer)) problem = "unknown answer " + answer;
        else EndDialog(active, AnswerCode(answer));
    } else if (verb == "close") {
        PostMessageW(active, WM_CLOSE, 0, 0);
    } else if (verb == "wait") {
        int64_t ms = 0;
        std::string text;
        args >> text;
        // Sleep blocks this thread, so none of its windows handle messages during the wait.
        if (!ParseNumber(text, ms) || ms < 0) problem = "wait needs milliseconds";
        else Sleep(static_cast<DWORD>(ms));
    } else {
        problem = "unknown step";
    }
    char header[64];
    // The process id prefixes each entry, so processes appending to the same log can be told
    // apart.
    std::snprintf(header, sizeof header, "[%u] line %zu: ", static_cast<unsigned>(GetCurrentProcessId()), number);
    Log(header + step + (problem.empty() ? std::string(" -> done") : " -> " + problem));
    return true;
}

}  // namespace

// Collects the thread's shown top-level windows under UserLock, then writes their state outside
// it. It does this on every idle pass, even when no script exists. It returns false when there are
// no windows; otherwise it presents them on a display and runs at most one step.
bool OnThreadIdle(DWORD threadId) {
    std::vector<HWND> shown;
    {
        std::lock_guard<std::recursive_mutex> guard(UserLock());
        for (Window* window : AllWindowsLocked())
            if (window->threadId == threadId && !window->parent && window->visible && !window->destroying)
                shown.push_back(window->hwnd);
    }
    for (HWND hwnd : shown) WriteWindowState(hwnd, std::u16string());
    if (shown.empty()) return false;
    if (DisplayEnabled())
        for (HWND hwnd : shown) DisplayPresent(hwnd);
    return RunStep(threadId);
}

// The thread id is unused. Headless, the thread waits forever while steps remain and gets
// kIdleCloseMs once they run out.
DWORD IdleCloseTimeout(DWORD) {
    if (DisplayEnabled()) return INFINITE;
    Script& script = TheScript();
    std::lock_guard<std::mutex> guard(script.lock);
    Refresh(script);
    return script.next < script.steps.size() ? INFINITE : kIdleCloseMs;
}

// Each call raises the active window's attempt count and escalates. For a dialog: attempt 1 posts
// WM_CLOSE, attempt 2 calls EndDialog with IDCANCEL, and attempt 3 destroys it. A plain window
// skips EndDialog and is destroyed on attempt 2.
void CloseOnIdle(DWORD threadId) {
    HWND active = ActiveWindowOf(threadId);
    if (!active) return;
    int attempt = 0;
    {
        Script& script = TheScript();
        std::lock_guard<std::mutex> guard(script.lock);
        attempt = ++script.closeAttempts[active];
    }
    char text[96];
    std::snprintf(text, sizeof text, "[%u] input ran out: closing window %p (attempt %d)",
                  static_cast<unsigned>(GetCurrentProcessId()), static_cast<void*>(active), attempt);
    Log(text);
    bool dialog = false;
    {
        std::lock_guard<std::recursive_mutex> guard(UserLock());
        Window* window = FindWindowLocked(active);
        dialog = window && window->dialog;
    }
    if (attempt == 1)
        PostMessageW(active, WM_CLOSE, 0, 0);
    else if (dialog && attempt == 2)
        EndDialog(active, IDCANCEL);
    else {
        DestroyWindow(active);
        PostThreadMessageW(threadId, WM_NULL, 0, 0);  // the loop looks at its windows again
    }
}

// Peeks at the next step without going through RunStep. It consumes the step only when it is
// "answer" with a known code, and logs it as RunStep would. `scriptHasSteps` tells the caller
// whether steps remain, even when this returns false.
bool TakeMessageBoxAnswer(int& answer, bool& scriptHasSteps) {
    Script& script = TheScript();
    std::lock_guard<std::mutex> guard(script.lock);
    Refresh(script);
    scriptHasSteps = script.next < script.steps.size();
    if (!scriptHasSteps) return false;
    std::istringstream args(script.steps[script.next]);
    std::string verb, value;
    args >> verb >> value;
    if (verb != "answer" || !AnswerCode(value)) return false;
    answer = AnswerCode(value);
    char header[64];
    std::snprintf(header, sizeof header, "[%u] line %zu: ", static_cast<unsigned>(GetCurrentProcessId()),
                  script.next + 1);
    Log(header + script.steps[script.next] + " -> done");
    ++script.next;
    return true;
}

}  // namespace plat::ui
