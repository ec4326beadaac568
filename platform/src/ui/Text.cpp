// Fonts and text through pango: the Windows face names mapped by a fontconfig alias
// configuration, text metrics and extents, DrawTextW and the dialog base units.
// the runtime's headers first: glib defines TRUE and FALSE only where they are not defined yet
#include "GdiInternal.h"
#include "UiInternal.h"
#include "platform/text.h"

#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>

namespace plat::ui {
namespace {

// The font configuration of the runtime, made from nothing (the system's own configuration is not
// read, so that every machine draws with the same rules): the system's fonts and caches, and the
// faces of Windows dialogs mapped to DejaVu Sans for Latin text and Nanum Gothic for Korean
// (fontconfig falls back to it for the characters DejaVu lacks).
const char kConfiguration[] = R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig>
  <dir>/usr/share/fonts</dir>
  <dir>/usr/local/share/fonts</dir>
  <cachedir>/var/cache/fontconfig</cachedir>
  <cachedir prefix="xdg">fontconfig</cachedir>
  <alias binding="same"><family>Microsoft Sans Serif</family><prefer><family>DejaVu Sans</family><family>NanumGothic</family></prefer></alias>
  <alias binding="same"><family>MS Sans Serif</family><prefer><family>DejaVu Sans</family><family>NanumGothic</family></prefer></alias>
  <alias binding="same"><family>MS Shell Dlg</family><prefer><family>DejaVu Sans</family><family>NanumGothic</family></prefer></alias>
  <alias binding="same"><family>MS Shell Dlg 2</family><prefer><family>DejaVu Sans</family><family>NanumGothic</family></prefer></alias>
  <alias binding="same"><family>Segoe UI</family><prefer><family>DejaVu Sans</family><family>NanumGothic</family></prefer></alias>
  <alias binding="same"><family>Tahoma</family><prefer><family>DejaVu Sans</family><family>NanumGothic</family></prefer></alias>
  <alias binding="same"><family>Arial</family><prefer><family>DejaVu Sans</family><family>NanumGothic</family></prefer></alias>
  <alias binding="same"><family>System</family><prefer><family>DejaVu Sans</family><family>NanumGothic</family></prefer></alias>
  <alias binding="same"><family>Gulim</family><prefer><family>NanumGothic</family><family>DejaVu Sans</family></prefer></alias>
  <alias binding="same"><family>Malgun Gothic</family><prefer><family>NanumGothic</family><family>DejaVu Sans</family></prefer></alias>
  <alias><family>sans-serif</family><prefer><family>DejaVu Sans</family><family>NanumGothic</family></prefer></alias>
</fontconfig>
)";

// Thread-safe through its lock; pango's objects are used only under it.
struct Engine {
    // Held around every pango call and every use of map and context.
    std::mutex lock;
    PangoFontMap* map = nullptr;
    PangoContext* context = nullptr;
    // Set when the font map is gone, at the process's end.
    std::mutex endLock;
    // endLock, mapEnded and mapGone are used only by the exit handler, to wait for the font map to
    // be finalized.
    std::condition_variable mapEnded;
    bool mapGone = false;
};

// Gives the exit handler, a lambda with no captures, a way to reach the engine.
Engine* g_engine = nullptr;

// Builds the engine on the first call; the static initializer runs once, even with several
// threads. The engine is never deleted.
Engine& TheEngine() {
    static Engine* engine = [] {
        auto* e = new Engine();  // lives for the process, like the system's font cache
        FcConfig* config = FcConfigCreate();
        // The configuration starts empty and loads only the text above, with complaints about bad
        // input turned on. FcConfigBuildFonts then scans the listed directories.
        FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(kConfiguration), FcTrue);
        FcConfigBuildFonts(config);
        FcConfigSetCurrent(config);
        // A FreeType-backed font map is preferred, with the default cairo font map as a fallback.
        e->map = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
        if (!e->map) e->map = pango_cairo_font_map_new();
        // The configuration is attached only to a fontconfig-based map. FcConfigDestroy then drops
        // this function's reference, after fontconfig and the map have been given the
        // configuration.
        if (PANGO_IS_FC_FONT_MAP(e->map)) pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(e->map), config);
        FcConfigDestroy(config);
        // The resolution is fixed at 96 dots per inch, so sizes do not depend on the machine's
        // settings.
        pango_cairo_font_map_set_resolution(PANGO_CAIRO_FONT_MAP(e->map), 96.0);
        e->context = pango_font_map_create_context(e->map);
        cairo_font_options_t* options = cairo_font_options_create();
        cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
        cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_SLIGHT);
        // Hinted metrics round glyph advances to whole pixels, so measured widths stay stable from
        // call to call.
        cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_ON);
        pango_cairo_context_set_font_options(e->context, options);
        cairo_font_options_destroy(options);
        // pango's font caches go when the process ends (fontconfig's stay with its current
        // configuration). pango matches and sorts fonts on threads of its own, each holding the
        // font map until it ends; a search nobody waited for may still run at the end (its thread
        // started late on a busy machine). The end waits for the map to go, so that those threads
        // have let go of what they built (a hang guard of 10 s).
        g_engine = e;
        std::atexit([] {
            Engine& engine = *g_engine;
            // The engine lock is held through the whole teardown, so no other thread uses pango
            // while the objects go.
            std::lock_guard<std::mutex> guard(engine.lock);
            g_object_unref(engine.context);
            if (PANGO_IS_FC_FONT_MAP(engine.map)) pango_fc_font_map_shutdown(PANGO_FC_FONT_MAP(engine.map));
            // The weak reference is set before this function drops its own reference. Its callback
            // sets mapGone when the map is finalized, whichever thread drops the last reference.
            g_object_weak_ref(
                G_OBJECT(engine.map),
                [](gpointer data, GObject*) {
                    auto* ending = static_cast<Engine*>(data);
                    std::lock_guard<std::mutex> ended(ending->endLock);
                    ending->mapGone = true;
                    ending->mapEnded.notify_all();
                },
                &engine);
            g_object_unref(engine.map);
            {
                std::unique_lock<std::mutex> ended(engine.endLock);
                engine.mapEnded.wait_for(ended, std::chrono::seconds(10), [&engine] { return engine.mapGone; });
            }
            engine.context = nullptr;
            engine.map = nullptr;
            // Releases cairo's internal static caches once pango's objects are gone.
            cairo_debug_reset_static_data();
        });
        return e;
    }();
    return *engine;
}

std::string FaceOf(const LOGFONTW& font) {
    // The face name ends at the first null or after LF_FACESIZE units. An empty face falls back to
    // the dialog face, which the configuration aliases.
    std::u16string face(font.lfFaceName, std::find(font.lfFaceName, font.lfFaceName + LF_FACESIZE, u'\0'));
    if (face.empty()) face = u"MS Shell Dlg";
    return plat::Utf16ToUtf8(face);
}

// With the engine's lock held.
PangoFontDescription* Describe(Engine& engine, const LOGFONTW& font) {
    PangoFontDescription* description = pango_font_description_new();
    pango_font_description_set_family(description, FaceOf(font).c_str());
    // A weight of 0 means FW_NORMAL, and any weight is clamped to 100..1000, so 1200 becomes 1000.
    int weight = font.lfWeight ? static_cast<int>(font.lfWeight) : FW_NORMAL;
    pango_font_description_set_weight(description, static_cast<PangoWeight>(std::clamp(weight, 100, 1000)));
    pango_font_description_set_style(description, font.lfItalic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    // A height of 0 gives a 12-pixel em.
    double em = 12.0;
    if (font.lfHeight < 0) {
        // A negative height is the em size in pixels: -11 gives 11.
        em = -static_cast<double>(font.lfHeight);
    } else if (font.lfHeight > 0) {
        // a positive height is the cell (ascent + descent): find the em size that gives it
        pango_font_description_set_absolute_size(description, font.lfHeight * PANGO_SCALE);
        PangoFontMetrics* metrics = pango_context_get_metrics(engine.context, description, nullptr);
        double cell = (pango_font_metrics_get_ascent(metrics) + pango_font_metrics_get_descent(metrics)) /
                      static_cast<double>(PANGO_SCALE);
        pango_font_metrics_unref(metrics);
        // The cell grows in proportion to the trial size, so em scales the height by height over
        // cell. Example: height 16 measuring a 19-pixel cell gives em 256/19, about 13.5, whose
        // cell is about 16.
        if (cell > 0) em = font.lfHeight * font.lfHeight / cell;
    }
    // The size is never below 1 pixel.
    pango_font_description_set_absolute_size(description, std::max(1.0, em) * PANGO_SCALE);
    return description;
}

// UTF-8 of a UTF-16 text and, for each UTF-16 index, its byte offset (one more for the end).
std::string ToUtf8(const std::u16string& text, std::vector<int>* offsets) {
    // Without an offsets vector, this is a plain conversion.
    if (!offsets) return plat::Utf16ToUtf8(text);
    std::string out;
    offsets->clear();
    for (size_t i = 0; i < text.size(); ++i) {
        offsets->push_back(static_cast<int>(out.size()));
        size_t units = 1;
        // Only a high surrogate followed by a low surrogate counts as a pair. An unpaired
        // surrogate is converted as a single unit.
        if (text[i] >= 0xD800 && text[i] < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000)
            units = 2;
        // Example: a, then a surrogate pair, then b gives offsets 0, 1, 1, 5, 6. That is one entry
        // per UTF-16 unit plus the end.
        if (units == 2) offsets->push_back(static_cast<int>(out.size()));  // a pair's halves start together
        out += plat::Utf16ToUtf8(std::u16string_view(text).substr(i, units));
        i += units - 1;
    }
    offsets->push_back(static_cast<int>(out.size()));
    return out;
}

// The text as DrawTextW shows it: mnemonic marks taken out, single lines without breaks.
std::u16string Displayed(const std::u16string& text, UINT format) {
    std::u16string out;
    for (size_t i = 0; i < text.size(); ++i) {
        char16_t c = text[i];
        // An ampersand is dropped and the unit after it is kept, so &File shows File and A&&B
        // shows A&B. A trailing ampersand disappears.
        if (!(format & DT_NOPREFIX) && c == u'&') {
            if (i + 1 < text.size()) out.push_back(text[++i]);
            continue;
        }
        // In single-line mode, carriage returns and line feeds become spaces, so the text stays on
        // one line.
        if ((format & DT_SINGLELINE) && (c == u'\r' || c == u'\n')) c = u' ';
        out.push_back(c);
    }
    return out;
}

// With the engine's lock held: a layout of the text in the rectangle's width (when it wraps).
PangoLayout* MakeLayout(Engine& engine, const LOGFONTW& font, const std::u16string& text, int width, UINT format,
                        std::vector<int>* offsets) {
    PangoLayout* layout = pango_layout_new(engine.context);
    PangoFontDescription* description = Describe(engine, font);
    pango_layout_set_font_description(layout, description);
    pango_font_description_free(description);
    std::string utf8 = ToUtf8(text, offsets);
    pango_layout_set_text(layout, utf8.c_str(), static_cast<int>(utf8.size()));
    // Wraps only with DT_WORDBREAK, not DT_SINGLELINE, and a positive width. Otherwise the layout
    // has no width limit, and lines break only at newlines in the text.
    if ((format & DT_WORDBREAK) && !(format & DT_SINGLELINE) && width > 0) {
        pango_layout_set_width(layout, width * PANGO_SCALE);
        // WORD_CHAR also breaks inside a word too long for the line, so no line is wider than the
        // width.
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
        PangoAlignment alignment = (format & DT_CENTER) ? PANGO_ALIGN_CENTER
                                   : (format & DT_RIGHT) ? PANGO_ALIGN_RIGHT
                                                         : PANGO_ALIGN_LEFT;
        pango_layout_set_alignment(layout, alignment);
    } else {
        PangoAlignment alignment = (format & DT_CENTER) ? PANGO_ALIGN_CENTER
                                   : (format & DT_RIGHT) ? PANGO_ALIGN_RIGHT
                                                         : PANGO_ALIGN_LEFT;
        pango_layout_set_alignment(layout, alignment);
    }
    return layout;
}

// Where a laid-out text starts in the rectangle, as DrawTextW places it.
POINT Placement(PangoLayout* layout, const RECT& rect, UINT format) {
    int width = 0, height = 0;
    pango_layout_get_pixel_size(layout, &width, &height);
    POINT at{rect.left, rect.top};
    // A wrapped layout is already aligned by pango within its width, so only unwrapped text is
    // shifted here. Example: a rect from 0 to 100 and text 40 wide gives x 30 with DT_CENTER and x
    // 60 with DT_RIGHT.
    bool wraps = pango_layout_get_width(layout) > 0;
    if (!wraps) {
        if (format & DT_CENTER) at.x = rect.left + (rect.right - rect.left - width) / 2;
        if (format & DT_RIGHT) at.x = rect.right - width;
    }
    // Vertical placement applies only to single-line text; other text starts at the top. Example:
    // top 0, bottom 30 and height 14 give y 8 with DT_VCENTER.
    if (format & DT_SINGLELINE) {
        if (format & DT_VCENTER) at.y = rect.top + (rect.bottom - rect.top - height) / 2;
        if (format & DT_BOTTOM) at.y = rect.bottom - height;
    }
    return at;
}

// With the engine's lock held: draws a laid-out text where DrawTextW puts it, in the DC's text
// colour, over its background colour when its background mode is opaque, clipped to the rectangle
// unless DT_NOCLIP.
void ShowLayout(Engine& engine, Canvas& canvas, PangoLayout* layout, const RECT& rect, UINT format) {
    int width = 0, height = 0;
    pango_layout_get_pixel_size(layout, &width, &height);
    POINT at = Placement(layout, rect, format);
    cairo_t* cr = canvas.cr;
    // save and restore confine the clip and source colour to this call.
    cairo_save(cr);
    if (!(format & DT_NOCLIP)) {
        // canvas.origin turns DC coordinates into surface coordinates; the same offset is added to
        // every position below.
        cairo_rectangle(cr, canvas.origin.x + rect.left, canvas.origin.y + rect.top, rect.right - rect.left,
                        rect.bottom - rect.top);
        cairo_clip(cr);
    }
    // For wrapped text the opaque background spans the rectangle's full width. Otherwise it covers
    // only the text's own box.
    if (canvas.dc->backMode == OPAQUE) {
        SetSourceColour(cr, canvas.dc->backColour);
        bool wraps = pango_layout_get_width(layout) > 0;
        int left = wraps ? rect.left : at.x;
        int right = wraps ? rect.right : at.x + width;
        cairo_rectangle(cr, canvas.origin.x + left, canvas.origin.y + at.y, right - left, height);
        cairo_fill(cr);
    }
    SetSourceColour(cr, canvas.dc->textColour);
    cairo_move_to(cr, canvas.origin.x + at.x, canvas.origin.y + at.y);
    // The context is brought in line with this cairo context first, and the layout is told so, so
    // it is measured again for the surface it is drawn on.
    pango_cairo_update_context(cr, engine.context);
    pango_layout_context_changed(layout);
    pango_cairo_show_layout(cr, layout);
    cairo_restore(cr);
    canvas.MarkChanged();
}

}  // namespace

LOGFONTW DefaultGuiFont() {
    LOGFONTW font{};
    // Per Describe, a height of -11 is an 11-pixel em.
    font.lfHeight = -11;
    font.lfWeight = FW_NORMAL;
    font.lfCharSet = DEFAULT_CHARSET;
    const char16_t face[] = u"MS Shell Dlg";
    // Copies the terminating null too, since sizeof counts it.
    std::copy(face, face + sizeof(face) / sizeof(face[0]), font.lfFaceName);
    return font;
}

LOGFONTW FontOfDC(const DeviceContext& dc) { return dc.font ? dc.font->logfont : DefaultGuiFont(); }

// Gives the requested face, height, weight and italic, then after an arrow the family that loading
// the font actually chose, or an empty name when none loaded.
std::u16string DescribeFont(HFONT handle) {
    auto font = LookupAs<Font>(handle);
    if (!font) return u"none";
    Engine& engine = TheEngine();
    std::string family;
    {
        std::lock_guard<std::mutex> guard(engine.lock);
        PangoFontDescription* description = Describe(engine, font->logfont);
        PangoFont* loaded = pango_font_map_load_font(engine.map, engine.context, description);
        if (loaded) {
            PangoFontDescription* actual = pango_font_describe(loaded);
            const char* name = pango_font_description_get_family(actual);
            family = name ? name : "";
            pango_font_description_free(actual);
            g_object_unref(loaded);
        }
        pango_font_description_free(description);
    }
    char text[160];
    std::snprintf(text, sizeof text, "\"%s\" height %d weight %d%s -> \"%s\"", FaceOf(font->logfont).c_str(),
                  static_cast<int>(font->logfont.lfHeight), static_cast<int>(font->logfont.lfWeight),
                  font->logfont.lfItalic ? " italic" : "", family.c_str());
    return plat::Utf8ToUtf16(text);
}

// Strips mnemonics with Displayed, then lays out the text in the font of the DC. Returns the
// laid-out height in pixels, or 0 for an unknown DC. Nothing is drawn when the canvas has no cairo
// context.
int DrawTextInternal(HDC hdc, const std::u16string& source, RECT& rect, UINT format) {
    std::u16string text = Displayed(source, format);
    Engine& engine = TheEngine();
    Canvas canvas(hdc);
    if (!canvas.dc) return 0;
    std::lock_guard<std::mutex> guard(engine.lock);
    PangoLayout* layout = MakeLayout(engine, FontOfDC(*canvas.dc), text, rect.right - rect.left, format, nullptr);
    int width = 0, height = 0;
    pango_layout_get_pixel_size(layout, &width, &height);
    if (format & DT_CALCRECT) {
        // Example: a 100-wide rectangle and text 160 wide. Without wrapping, right becomes left
        // plus 160; wrapped with DT_WORDBREAK, it stays at left plus 100.
        if (!(format & DT_WORDBREAK) || (format & DT_SINGLELINE)) rect.right = rect.left + width;
        else rect.right = rect.left + std::min<LONG>(width, rect.right - rect.left);
        rect.bottom = rect.top + height;
        g_object_unref(layout);
        return height;
    }
    if (canvas.cr) ShowLayout(engine, canvas, layout, rect, format);
    g_object_unref(layout);
    return height;
}

// Draws text with no mnemonic processing. Each link is a UTF-16 range from begin up to end,
// coloured and underlined. Ranges that are empty or run past the text are skipped. A null font
// handle falls back to the DC's font.
void DrawTextRuns(HDC hdc, HFONT fontHandle, const std::u16string& text, const RECT& rect, UINT format,
                  const std::vector<std::pair<size_t, size_t>>& links, COLORREF linkColour) {
    auto font = LookupAs<Font>(fontHandle);
    Engine& engine = TheEngine();
    Canvas canvas(hdc);
    if (!canvas.cr) return;
    std::lock_guard<std::mutex> guard(engine.lock);
    std::vector<int> offsets;
    PangoLayout* layout = MakeLayout(engine, font ? font->logfont : FontOfDC(*canvas.dc), text,
                                     rect.right - rect.left, format, &offsets);
    PangoAttrList* attributes = pango_attr_list_new();
    for (const auto& [begin, end] : links) {
        if (begin >= end || end >= offsets.size()) continue;
        // Multiplying by 257 widens a 0..255 channel to pango's 0..65535: 255 times 257 is 65535.
        PangoAttribute* colour = pango_attr_foreground_new(static_cast<guint16>(GetRValue(linkColour) * 257),
                                                           static_cast<guint16>(GetGValue(linkColour) * 257),
                                                           static_cast<guint16>(GetBValue(linkColour) * 257));
        colour->start_index = static_cast<guint>(offsets[begin]);
        colour->end_index = static_cast<guint>(offsets[end]);
        pango_attr_list_insert(attributes, colour);
        PangoAttribute* underline = pango_attr_underline_new(PANGO_UNDERLINE_SINGLE);
        underline->start_index = static_cast<guint>(offsets[begin]);
        underline->end_index = static_cast<guint>(offsets[end]);
        pango_attr_list_insert(attributes, underline);
    }
    pango_layout_set_attributes(layout, attributes);
    pango_attr_list_unref(attributes);
    ShowLayout(engine, canvas, layout, rect, format);
    g_object_unref(layout);
}

// Measures without a DC, so a missing font falls back to the default GUI font. Each result covers
// only the part of its range on the range's first line, in the rectangle's coordinates. An invalid
// range yields an all-zero rectangle, so results stay aligned with ranges.
std::vector<RECT> TextRangeRects(HFONT fontHandle, const std::u16string& text, const RECT& rect, UINT format,
                                 const std::vector<std::pair<size_t, size_t>>& ranges) {
    auto font = LookupAs<Font>(fontHandle);
    Engine& engine = TheEngine();
    std::lock_guard<std::mutex> guard(engine.lock);
    std::vector<int> offsets;
    PangoLayout* layout =
        MakeLayout(engine, font ? font->logfont : DefaultGuiFont(), text, rect.right - rect.left, format, &offsets);
    POINT at = Placement(layout, rect, format);
    std::vector<RECT> rects;
    for (const auto& [begin, end] : ranges) {
        RECT found{0, 0, 0, 0};
        if (begin < end && end < offsets.size()) {
            PangoRectangle first;
            pango_layout_index_to_pos(layout, offsets[begin], &first);
            // Positions are divided by PANGO_SCALE with integer division, so they round toward
            // zero.
            found = RECT{first.x / PANGO_SCALE, first.y / PANGO_SCALE, (first.x + first.width) / PANGO_SCALE,
                         (first.y + first.height) / PANGO_SCALE};
            // the part of the range on its first line
            for (size_t i = begin + 1; i < end; ++i) {
                PangoRectangle next;
                pango_layout_index_to_pos(layout, offsets[i], &next);
                // Stops at the first character found on a line other than the range's first.
                if (next.y != first.y) break;
                found.left = std::min<LONG>(found.left, next.x / PANGO_SCALE);
                found.right = std::max<LONG>(found.right, (next.x + next.width) / PANGO_SCALE);
            }
            OffsetRect(&found, at.x, at.y);
        }
        rects.push_back(found);
    }
    g_object_unref(layout);
    return rects;
}

// The width is the average of the 52 letters, rounded to nearest. Example: a layout 312 wide gives
// 312/26 = 12, then 13/2 = 6. The height is the rounded-up ascent plus the rounded-up descent.
SIZE FontBaseUnits(HFONT handle) {
    auto font = LookupAs<Font>(handle);
    LOGFONTW logfont = font ? font->logfont : DefaultGuiFont();
    Engine& engine = TheEngine();
    std::lock_guard<std::mutex> guard(engine.lock);
    static const char16_t kLetters[] = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    // A width of 0 with DT_SINGLELINE gives an unwrapped, one-line layout.
    PangoLayout* layout = MakeLayout(engine, logfont, kLetters, 0, DT_SINGLELINE | DT_NOPREFIX, nullptr);
    int width = 0, height = 0;
    pango_layout_get_pixel_size(layout, &width, &height);
    g_object_unref(layout);
    PangoFontDescription* description = Describe(engine, logfont);
    PangoFontMetrics* metrics = pango_context_get_metrics(engine.context, description, nullptr);
    int cell = static_cast<int>(std::ceil(pango_font_metrics_get_ascent(metrics) / static_cast<double>(PANGO_SCALE)) +
                                std::ceil(pango_font_metrics_get_descent(metrics) / static_cast<double>(PANGO_SCALE)));
    pango_font_metrics_unref(metrics);
    pango_font_description_free(description);
    return SIZE{(width / 26 + 1) / 2, cell};
}

}  // namespace plat::ui

using namespace plat::ui;

HFONT CreateFontIndirectW(const LOGFONTW* lplf) {
    if (!lplf) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto font = std::make_shared<Font>();
    font->type = OBJ_FONT;
    font->logfont = *lplf;
    // Forces a terminating null, so a face name that fills the whole array is cut to 31 units.
    font->logfont.lfFaceName[LF_FACESIZE - 1] = 0;
    return static_cast<HFONT>(InsertObject(font));
}

HFONT CreateFontW(int cHeight, int cWidth, int cEscapement, int cOrientation, int cWeight, DWORD bItalic,
                  DWORD bUnderline, DWORD bStrikeOut, DWORD iCharSet, DWORD iOutPrecision, DWORD iClipPrecision,
                  DWORD iQuality, DWORD iPitchAndFamily, LPCWSTR pszFaceName) {
    LOGFONTW font{};
    font.lfHeight = cHeight;
    font.lfWidth = cWidth;
    font.lfEscapement = cEscapement;
    font.lfOrientation = cOrientation;
    font.lfWeight = cWeight;
    font.lfItalic = static_cast<BYTE>(bItalic);
    font.lfUnderline = static_cast<BYTE>(bUnderline);
    font.lfStrikeOut = static_cast<BYTE>(bStrikeOut);
    font.lfCharSet = static_cast<BYTE>(iCharSet);
    font.lfOutPrecision = static_cast<BYTE>(iOutPrecision);
    font.lfClipPrecision = static_cast<BYTE>(iClipPrecision);
    font.lfQuality = static_cast<BYTE>(iQuality);
    font.lfPitchAndFamily = static_cast<BYTE>(iPitchAndFamily);
    // Copies at most LF_FACESIZE - 1 units, so longer names are cut and the array always ends in
    // null.
    for (int i = 0; pszFaceName && pszFaceName[i] && i < LF_FACESIZE - 1; ++i) font.lfFaceName[i] = pszFaceName[i];
    return CreateFontIndirectW(&font);
}

int DrawTextW(HDC hdc, LPCWSTR lpchText, int cchText, LPRECT lprc, UINT format) {
    if (!lpchText || !lprc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // A negative count means the text runs to its terminating null.
    std::u16string text = cchText < 0 ? std::u16string(lpchText) : std::u16string(lpchText, static_cast<size_t>(cchText));
    return DrawTextInternal(hdc, text, *lprc, format);
}

BOOL TextOutW(HDC hdc, int x, int y, LPCWSTR lpString, int c) {
    if (!lpString || c < 0) return FALSE;
    // A rectangle 2^20 pixels on each side, together with left and top alignment, keeps the text
    // at x, y and never clipped or wrapped.
    RECT rect{x, y, x + (1 << 20), y + (1 << 20)};
    DrawTextInternal(hdc, std::u16string(lpString, static_cast<size_t>(c)), rect, DT_NOPREFIX | DT_SINGLELINE | DT_NOCLIP);
    return TRUE;
}

BOOL GetTextExtentPoint32W(HDC hdc, LPCWSTR lpString, int c, LPSIZE psizl) {
    if (!lpString || c < 0 || !psizl) return FALSE;
    auto dc = LookupDC(hdc);
    if (!dc) return FALSE;
    RECT rect{0, 0, 0, 0};
    // An empty rectangle with DT_SINGLELINE does not wrap, so DT_CALCRECT leaves right and bottom
    // equal to the text's width and height.
    DrawTextInternal(hdc, std::u16string(lpString, static_cast<size_t>(c)), rect, DT_NOPREFIX | DT_SINGLELINE | DT_CALCRECT);
    psizl->cx = rect.right;
    psizl->cy = rect.bottom;
    return TRUE;
}

BOOL GetTextMetricsW(HDC hdc, LPTEXTMETRICW lptm) {
    auto dc = LookupDC(hdc);
    if (!dc || !lptm) return FALSE;
    LOGFONTW logfont = FontOfDC(*dc);
    Engine& engine = TheEngine();
    std::lock_guard<std::mutex> guard(engine.lock);
    PangoFontDescription* description = Describe(engine, logfont);
    PangoFontMetrics* metrics = pango_context_get_metrics(engine.context, description, nullptr);
    *lptm = TEXTMETRICW{};
    lptm->tmAscent = static_cast<LONG>(std::ceil(pango_font_metrics_get_ascent(metrics) / static_cast<double>(PANGO_SCALE)));
    lptm->tmDescent =
        static_cast<LONG>(std::ceil(pango_font_metrics_get_descent(metrics) / static_cast<double>(PANGO_SCALE)));
    lptm->tmHeight = lptm->tmAscent + lptm->tmDescent;
    // Describe always sets an absolute size, so this is the em in pixels. Internal leading is the
    // cell minus the rounded em: ascent 11, descent 3 and em 11 give 3.
    double em = pango_font_description_get_size(description) / static_cast<double>(PANGO_SCALE);
    lptm->tmInternalLeading = std::max<LONG>(0, lptm->tmHeight - static_cast<LONG>(std::lround(em)));
    lptm->tmAveCharWidth = static_cast<LONG>(
        std::lround(pango_font_metrics_get_approximate_char_width(metrics) / static_cast<double>(PANGO_SCALE)));
    // The maximum width is twice the average width, not a measured value.
    lptm->tmMaxCharWidth = lptm->tmAveCharWidth * 2;
    lptm->tmWeight = logfont.lfWeight ? logfont.lfWeight : FW_NORMAL;
    lptm->tmItalic = logfont.lfItalic;
    lptm->tmCharSet = logfont.lfCharSet;
    lptm->tmDigitizedAspectX = lptm->tmDigitizedAspectY = 96;
    lptm->tmFirstChar = 0x20;
    lptm->tmLastChar = 0xFFFC;
    lptm->tmDefaultChar = 0x1F;
    lptm->tmBreakChar = 0x20;
    pango_font_metrics_unref(metrics);
    pango_font_description_free(description);
    return TRUE;
}

LONG GetDialogBaseUnits() {
    // Computed once from the stock system font, with the width in the low word and the height in
    // the high word. If that stock object is not a Font, FontBaseUnits uses the default GUI font.
    static const LONG units = [] {
        SIZE size = FontBaseUnits(static_cast<HFONT>(GetStockObject(SYSTEM_FONT)));
        return static_cast<LONG>(MAKELONG(size.cx, size.cy));
    }();
    return units;
}
