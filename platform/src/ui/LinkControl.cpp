// The link control (SysLink): text with <a> links drawn in the link colour; a click on a link, or
// Enter while a link has the focus, tells the parent with NM_CLICK or NM_RETURN and the link's
// address and id.
#include <windows.h>

#include <algorithm>

#include "GdiInternal.h"
#include "UiInternal.h"
#include "platform/linkmarkup.h"

namespace plat::ui {
namespace {

// `focused` and `pressed` use -1 for no link. `visited` runs parallel to markup.items and is
// resized by SetMarkup.
struct LinkState : ControlState {
    LinkMarkup markup;
    int focused = -1;  // the link that has the focus
    int pressed = -1;  // the link under a mouse press
    std::vector<bool> visited;
    // Writes one line per link: its index, address, text and, for the focused link, a marker.
    void Describe(std::u16string& out) const override {
        for (size_t i = 0; i < markup.items.size(); ++i) {
            // The index's digits are ASCII, so copying the chars one by one gives the same UTF-16
            // digits.
            std::string index = std::to_string(i);
            out += u"    link " + std::u16string(index.begin(), index.end()) + u" href \"" +
                   markup.items[i].url + u"\" text \"" +
                   markup.text.substr(markup.items[i].begin, markup.items[i].end - markup.items[i].begin) + u"\"" +
                   (static_cast<int>(i) == focused ? u" focused" : u"") + u"\n";
        }
    }
};

LinkState* StateLocked(HWND hwnd) {
    Window* window = FindWindowLocked(hwnd, true);
    // dynamic_cast yields null when the window's control state is not a LinkState.
    return window ? dynamic_cast<LinkState*>(window->control.get()) : nullptr;
}

// Word-wrapped text, with & not treated as a prefix and tabs expanded. Painting, hit testing and
// the ideal height all use these flags, so their layouts agree.
constexpr UINT kFormat = DT_WORDBREAK | DT_NOPREFIX | DT_EXPANDTABS;

// The links' places in the control, from the current text and font.
std::vector<RECT> LinkRects(HWND hwnd) {
    HFONT font = nullptr;
    std::u16string text;
    std::vector<std::pair<size_t, size_t>> ranges;
    RECT client{};
    {
        std::lock_guard<std::recursive_mutex> guard(UserLock());
        Window* window = FindWindowLocked(hwnd);
        LinkState* state = StateLocked(hwnd);
        if (!window || !state) return {};
        font = window->font;
        text = state->markup.text;
        for (const LinkItem& item : state->markup.items) ranges.emplace_back(item.begin, item.end);
        client = RECT{0, 0, window->ClientWidth(), window->ClientHeight()};
    }
    // HitTest and LinkItemRect treat entry i of the result as link i.
    return TextRangeRects(font, text, client, kFormat, ranges);
}

// Takes a point in client coordinates and returns the first link whose rectangle contains it, or
// -1.
int HitTest(HWND hwnd, POINT at) {
    std::vector<RECT> rects = LinkRects(hwnd);
    for (size_t i = 0; i < rects.size(); ++i)
        if (PtInRect(&rects[i], at)) return static_cast<int>(i);
    return -1;
}

// Fills the item record of link `index`; false when there is no such link.
bool FillItem(HWND hwnd, int index, LITEM& item) {
    std::lock_guard<std::recursive_mutex> guard(UserLock());
    LinkState* state = StateLocked(hwnd);
    if (!state || index < 0 || static_cast<size_t>(index) >= state->markup.items.size()) return false;
    const LinkItem& link = state->markup.items[static_cast<size_t>(index)];
    item.mask = LIF_ITEMINDEX | LIF_STATE | LIF_ITEMID | LIF_URL;
    item.iLink = index;
    item.state = LIS_ENABLED | (state->focused == index ? LIS_FOCUSED : 0) |
                 (state->visited[static_cast<size_t>(index)] ? LIS_VISITED : 0);
    item.stateMask = LIS_ENABLED | LIS_FOCUSED | LIS_VISITED;
    size_t id = std::min<size_t>(link.id.size(), MAX_LINKID_TEXT - 1);
    std::copy(link.id.begin(), link.id.begin() + static_cast<long>(id), item.szID);
    item.szID[id] = 0;
    size_t url = std::min<size_t>(link.url.size(), L_MAX_URL_LENGTH - 1);
    std::copy(link.url.begin(), link.url.begin() + static_cast<long>(url), item.szUrl);
    item.szUrl[url] = 0;
    return true;
}

// The item is filled before `visited` is set, so the notification carries the link's state from
// before this activation. The NMLINK lives until SendMessageW returns, which covers the parent's
// handling, and UserLock is not held during the send.
void Notify(HWND hwnd, int index, UINT code) {
    auto link = std::make_unique<NMLINK>();
    if (!FillItem(hwnd, index, link->item)) return;
    {
        std::lock_guard<std::recursive_mutex> guard(UserLock());
        if (LinkState* state = StateLocked(hwnd)) state->visited[static_cast<size_t>(index)] = true;
    }
    link->hdr.hwndFrom = hwnd;
    link->hdr.idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(hwnd));
    link->hdr.code = code;
    SendMessageW(GetParent(hwnd), WM_NOTIFY, link->hdr.idFrom, reinterpret_cast<LPARAM>(link.get()));
    InvalidateRect(hwnd, nullptr, TRUE);
}

// Parsing new text resets visited flags and the focused link. `pressed` is left as it is.
void SetMarkup(HWND hwnd, const std::u16string& text) {
    std::lock_guard<std::recursive_mutex> guard(UserLock());
    if (LinkState* state = StateLocked(hwnd)) {
        state->markup = ParseLinkMarkup(text);
        state->visited.assign(state->markup.items.size(), false);
        state->focused = -1;
    }
}

// Copies the text and focus under UserLock, then draws without holding it. Links are drawn in the
// COLOR_HOTLIGHT system colour.
void Paint(HWND hwnd) {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(hwnd, &paint);
    if (!dc) return;
    ControlLook look = LookOf(hwnd);
    std::u16string text;
    std::vector<std::pair<size_t, size_t>> ranges;
    int focused = -1;
    {
        std::lock_guard<std::recursive_mutex> guard(UserLock());
        if (LinkState* state = StateLocked(hwnd)) {
            text = state->markup.text;
            for (const LinkItem& item : state->markup.items) ranges.emplace_back(item.begin, item.end);
            focused = state->focused;
        }
    }
    HFONT font = look.font;
    DWORD style = look.style;
    const RECT& client = look.client;
    HBRUSH brush = RequestColours(hwnd, look.parent, WM_CTLCOLORSTATIC, dc);
    // The background is filled only when the parent's colour request gave a brush and
    // LWS_TRANSPARENT is not set.
    if (brush && !(style & LWS_TRANSPARENT)) FillRect(dc, &client, brush);
    DrawTextRuns(dc, font, text, client, kFormat, ranges, GetSysColor(COLOR_HOTLIGHT));
    // The focus rectangle is drawn only while this control itself has the keyboard focus. It is
    // widened by one pixel on each side.
    if (focused >= 0 && GetFocus() == hwnd) {
        std::vector<RECT> rects = TextRangeRects(font, text, client, kFormat, ranges);
        if (static_cast<size_t>(focused) < rects.size()) {
            RECT focus = rects[static_cast<size_t>(focused)];
            InflateRect(&focus, 1, 0);
            DrawFocusRect(dc, &focus);
        }
    }
    EndPaint(hwnd, &paint);
}

int LinkCount(HWND hwnd) {
    std::lock_guard<std::recursive_mutex> guard(UserLock());
    LinkState* state = StateLocked(hwnd);
    return state ? static_cast<int>(state->markup.items.size()) : 0;
}

int Focused(HWND hwnd) {
    std::lock_guard<std::recursive_mutex> guard(UserLock());
    LinkState* state = StateLocked(hwnd);
    return state ? state->focused : -1;
}

void SetFocused(HWND hwnd, int index) {
    {
        std::lock_guard<std::recursive_mutex> guard(UserLock());
        if (LinkState* state = StateLocked(hwnd)) state->focused = index;
    }
    InvalidateRect(hwnd, nullptr, TRUE);
}

}  // namespace

// An index out of range, or a link whose rectangle is empty, counts as not shown.
bool LinkItemRect(HWND link, int index, RECT& place) {
    std::vector<RECT> rects = LinkRects(link);
    if (index < 0 || static_cast<size_t>(index) >= rects.size() || IsRectEmpty(&rects[static_cast<size_t>(index)]))
        return false;
    place = rects[static_cast<size_t>(index)];
    return true;
}

LRESULT CALLBACK LinkProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT common = 0;
    // WM_SETTEXT bypasses the common handling so that the markup is parsed again below.
    if (message != WM_SETTEXT && CommonControlMessage(hwnd, message, wParam, lParam, common)) return common;
    switch (message) {
        case WM_NCCREATE: {
            {
                std::lock_guard<std::recursive_mutex> guard(UserLock());
                // The state is created at WM_NCCREATE, so the creation text can be parsed before
                // any other message arrives.
                if (Window* window = FindWindowLocked(hwnd)) window->control = std::make_unique<LinkState>();
            }
            auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
            // Names given as resource ids are skipped.
            if (create && create->lpszName && !IS_INTRESOURCE(create->lpszName)) SetMarkup(hwnd, create->lpszName);
            return DefWindowProcW(hwnd, message, wParam, lParam);
        }
        case WM_SETTEXT: {
            // The default procedure stores the raw text, then the markup is parsed from the same
            // text. A null lParam clears the links.
            LRESULT result = DefWindowProcW(hwnd, message, wParam, lParam);
            SetMarkup(hwnd, lParam ? reinterpret_cast<LPCWSTR>(lParam) : u"");
            InvalidateRect(hwnd, nullptr, TRUE);
            return result;
        }
        // Claims Enter only while a link has focus and LWS_IGNORERETURN is not set. Claims Tab
        // only while a link lies in that direction. For example, with 3 links and link 2 focused,
        // Tab gives next = 3, which is not less than 3, so 0 is returned and the dialog moves
        // focus on.
        case WM_GETDLGCODE: {
            int focused = Focused(hwnd);
            if (wParam == VK_RETURN && focused >= 0 && !(GetWindowLongW(hwnd, GWL_STYLE) & LWS_IGNORERETURN))
                return DLGC_WANTMESSAGE;
            if (wParam == VK_TAB && focused >= 0) {
                bool back = (GetKeyState(VK_SHIFT) & 0x8000) != 0;
                int next = focused + (back ? -1 : 1);
                if (next >= 0 && next < LinkCount(hwnd)) return DLGC_WANTTAB;
            }
            return 0;
        }
        case WM_KEYDOWN:
            if (wParam == VK_RETURN && Focused(hwnd) >= 0) Notify(hwnd, Focused(hwnd), NM_RETURN);
            if (wParam == VK_TAB) {
                bool back = (GetKeyState(VK_SHIFT) & 0x8000) != 0;
                int next = Focused(hwnd) + (back ? -1 : 1);
                // The same bounds as WM_GETDLGCODE, so Tab never moves the focus past the first or
                // last link.
                if (next >= 0 && next < LinkCount(hwnd)) SetFocused(hwnd, next);
            }
            return 0;
        case WM_SETFOCUS: {
            int count = LinkCount(hwnd);
            bool back = (GetKeyState(VK_SHIFT) & 0x8000) != 0;
            // Gaining focus with no focused link picks the first link, or the last one when Shift
            // is held. A link already focused stays focused.
            if (count > 0 && Focused(hwnd) < 0) SetFocused(hwnd, back ? count - 1 : 0);
            InvalidateRect(hwnd, nullptr, TRUE);
            return 0;
        }
        case WM_KILLFOCUS: InvalidateRect(hwnd, nullptr, TRUE); return 0;
        case WM_NCHITTEST: return HTCLIENT;
        case WM_LBUTTONDOWN: {
            // The short casts keep negative coordinates negative.
            int hit = HitTest(hwnd, POINT{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))});
            {
                std::lock_guard<std::recursive_mutex> guard(UserLock());
                // `pressed` is recorded even when it is -1, so a press off every link cancels any
                // earlier press.
                if (LinkState* state = StateLocked(hwnd)) state->pressed = hit;
            }
            if (hit >= 0) {
                SetFocused(hwnd, hit);
                SetFocus(hwnd);
            }
            return 0;
        }
        case WM_LBUTTONUP: {
            int hit = HitTest(hwnd, POINT{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))});
            int pressed = -1;
            {
                std::lock_guard<std::recursive_mutex> guard(UserLock());
                if (LinkState* state = StateLocked(hwnd)) {
                    pressed = state->pressed;
                    state->pressed = -1;
                }
            }
            // NM_CLICK fires only when the release lands on the same link as the press.
            if (hit >= 0 && hit == pressed) Notify(hwnd, hit, NM_CLICK);
            return 0;
        }
        case LM_HITTEST: {
            auto* info = reinterpret_cast<LHITTESTINFO*>(lParam);
            if (!info) return FALSE;
            int hit = HitTest(hwnd, info->pt);
            return hit >= 0 && FillItem(hwnd, hit, info->item) ? TRUE : FALSE;
        }
        case LM_GETITEM: {
            auto* item = reinterpret_cast<LITEM*>(lParam);
            // The caller chooses the link through item->iLink.
            return item && FillItem(hwnd, item->iLink, *item) ? TRUE : FALSE;
        }
        // Measures the height of the wrapped text at the current client width, using the font
        // returned by WM_GETFONT. The old font is restored before the device context is released.
        case LM_GETIDEALHEIGHT: {
            HDC dc = GetDC(hwnd);
            HFONT font = reinterpret_cast<HFONT>(SendMessageW(hwnd, WM_GETFONT, 0, 0));
            HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
            RECT client;
            GetClientRect(hwnd, &client);
            std::u16string text;
            {
                std::lock_guard<std::recursive_mutex> guard(UserLock());
                if (LinkState* state = StateLocked(hwnd)) text = state->markup.text;
            }
            int height = DrawTextInternal(dc, text, client, kFormat | DT_CALCRECT);
            if (old) SelectObject(dc, old);
            ReleaseDC(hwnd, dc);
            return height;
        }
        // Returning 1 skips the default erase. Paint fills the background itself unless
        // LWS_TRANSPARENT is set.
        case WM_ERASEBKGND: return 1;
        case WM_PAINT: Paint(hwnd); return 0;
        default: return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

}  // namespace plat::ui
