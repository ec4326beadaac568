// The state of each top-level window as text (its controls, rectangles, texts, fonts, brushes and
// colours) and its picture as PNG, under <root>/ui/windows/ (rewritten when they change) and
// <root>/ui/snapshots/ (by the script's snapshot step).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>

#include "UiInternal.h"
#include "platform/root.h"
#include "platform/text.h"

namespace plat::ui {
namespace {

// The text is converted to UTF-8 first and escaped byte by byte, so multi-byte characters pass
// through unchanged. For example, a"b followed by a newline comes out quoted, with a backslash
// before the quote and the newline written as backslash n.
std::string Quote(const std::u16string& text) {
    std::string out = "\"";
    for (char c : plat::Utf16ToUtf8(text)) {
        if (c == '"' || c == '\\') out += '\\', out += c;
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\t') out += "\\t";
        else out += c;
    }
    return out + "\"";
}

// digits is a minimum width and longer values are not cut: Hex(0x10, 8) gives 0x00000010, and a
// 12-digit value keeps all 12 digits.
std::string Hex(uint64_t value, int digits) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(value));
    return text;
}

// Written as #RRGGBB, whatever the byte order inside the COLORREF. For example, RGB(255, 0, 128)
// gives #FF0080.
std::string Colour(COLORREF c) {
    char text[16];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", GetRValue(c), GetGValue(c), GetBValue(c));
    return text;
}

// Any message not listed is shown as the generic name.
const char* ColourMessage(UINT message) {
    switch (message) {
        case WM_CTLCOLORDLG: return "WM_CTLCOLORDLG";
        case WM_CTLCOLORSTATIC: return "WM_CTLCOLORSTATIC";
        case WM_CTLCOLORBTN: return "WM_CTLCOLORBTN";
        default: return "WM_CTLCOLOR";
    }
}

// User lock held.
void Describe(Window* window, const std::string& indent, std::string& out) {
    // Writes one header line for the window, then its detail lines indented two more spaces, then
    // each child recursively at that deeper indent. Nesting in the tree therefore shows as
    // indentation.
    bool top = !window->parent;
    char line[256];
    if (top)
        out += indent + "window " + Hex(reinterpret_cast<uintptr_t>(window->hwnd), 8) + " class " +
               Quote(window->windowClass->display) + " text " + Quote(window->text) + "\n";
    else
        out += indent + "control " + std::to_string(static_cast<long long>(static_cast<int>(window->id))) + " class " +
               Quote(window->windowClass->display) + " text " + Quote(window->text) + "\n";
    std::string in = indent + "  ";
    POINT origin = ClientOriginLocked(window);
    std::snprintf(line, sizeof line, "rect %ld,%ld %ldx%ld client %dx%d picture %ld,%ld", static_cast<long>(window->rect.left),
                  static_cast<long>(window->rect.top), static_cast<long>(window->rect.right - window->rect.left),
                  static_cast<long>(window->rect.bottom - window->rect.top), window->ClientWidth(), window->ClientHeight(),
                  static_cast<long>(origin.x), static_cast<long>(origin.y));
    // WS_VISIBLE is OR-ed in from the visible field, so the printed style always agrees with the
    // shown or hidden flag on the next line.
    out += in + line + " style " + Hex(window->style | (window->visible ? WS_VISIBLE : 0), 8) + " exstyle " +
           Hex(window->exStyle, 8) + "\n";
    std::string flags = window->visible ? "shown" : "hidden";
    flags += window->enabled ? " enabled" : " disabled";
    if (FocusOfThreadLocked(window->threadId) == window->hwnd) flags += " focus";
    if (top) {
        if (ActiveOfThreadLocked(window->threadId) == window->hwnd) flags += " active";
        if (IsForegroundLocked(window->hwnd)) flags += " foreground";
        // Activation, foreground and z position are written only for top-level windows.
        flags += " z " + std::to_string(ZIndexLocked(window->hwnd));
    }
    out += in + flags + "\n";
    if (window->font) out += in + "font " + plat::Utf16ToUtf8(DescribeFont(window->font)) + "\n";
    // A count of 0xFFFFFFFF is printed as until stopped, not as a number.
    if (window->flashFlags)
        out += in + "flash " + Hex(window->flashFlags, 8) + " count " +
               (window->flashCount == 0xFFFFFFFFu ? std::string("until stopped") : std::to_string(window->flashCount)) +
               "\n";
    if (window->colours.known)
        out += in + "colours " + ColourMessage(window->colours.message) + " brush " +
               plat::Utf16ToUtf8(window->colours.brush) + " text " + Colour(window->colours.textColour) + " mode " +
               (window->colours.backgroundMode == TRANSPARENT ? "transparent" : "opaque") + "\n";
    if (window->control) {
        std::u16string extra;
        // The control appends its own lines, already indented; StaticState, for example, uses four
        // spaces.
        window->control->Describe(extra);
        out += plat::Utf16ToUtf8(extra);
    }
    for (HWND child : window->children)
        if (Window* c = FindWindowLocked(child, true)) Describe(c, in, out);
}

bool WriteFile(const std::string& path, const std::string& data) {
    // Data goes to a temporary file named with the process id, and is then renamed over the
    // target. A reader then sees either the old file or the new one, whole.
    std::string temporary = path + ".tmp" + std::to_string(::getpid());
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << data;
        if (!out) return false;
    }
    return ::rename(temporary.c_str(), path.c_str()) == 0;
}

// The cairo PNG stream callback: each chunk is appended to the string passed as closure, and the
// callback always reports success.
cairo_status_t ToString(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

// Guards the map of last written texts. It is separate from the user lock and is taken inside it.
std::mutex g_lastLock;
std::map<std::string, std::string>& LastWritten() {
    // Allocated and never freed, so the map stays usable during process exit.
    static auto* last = new std::map<std::string, std::string>();
    return *last;
}

}  // namespace

// With an empty name, writes the per-window files under windows/, named by process id and serial,
// and only when the text or picture changed. With a name, writes a snapshot under snapshots/,
// always with its picture. Everything is read under the user lock; directories and files are
// written after it is released.
void WriteWindowState(HWND topLevel, const std::u16string& name) {
    std::string text, png;
    std::string folder = plat::RootFolder() + "/ui";
    std::string base;
    {
        std::lock_guard<std::recursive_mutex> guard(UserLock());
        Window* window = FindWindowLocked(topLevel, true);
        if (!window) return;
        window = TopLevelLocked(window);
        Describe(window, "", text);
        base = name.empty() ? folder + "/windows/" + std::to_string(::getpid()) + "-" + std::to_string(window->serial)
                            : folder + "/snapshots/" + plat::Utf16ToUtf8(name);
        // Snapshots always include the picture; regular writes include it only when pictureChanged
        // is set.
        bool pictureDue = !name.empty() || window->pictureChanged;
        if (name.empty()) {
            std::lock_guard<std::mutex> last(g_lastLock);
            // The text is never empty, because Describe always writes a header line. So the first
            // call for a base never matches the empty default entry and always writes.
            if (!pictureDue && LastWritten()[base] == text) return;
            LastWritten()[base] = text;
        }
        if (pictureDue && window->surface) {
            cairo_surface_flush(window->surface);
            cairo_surface_write_to_png_stream(window->surface, ToString, &png);
            // Only regular writes clear pictureChanged. A snapshot leaves it set, so the next
            // regular write still produces its PNG.
            if (name.empty()) window->pictureChanged = false;
        }
    }
    ::mkdir(folder.c_str(), 0777);
    ::mkdir((folder + (name.empty() ? "/windows" : "/snapshots")).c_str(), 0777);
    WriteFile(base + ".txt", text);
    // With no picture due, or no surface, png stays empty and any earlier PNG file is left in
    // place.
    if (!png.empty()) WriteFile(base + ".png", png);
}

}  // namespace plat::ui
