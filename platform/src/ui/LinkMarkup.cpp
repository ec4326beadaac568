// The link control's markup: <a> elements with href and id attributes.
#include "platform/linkmarkup.h"

namespace plat::ui {
namespace {

constexpr size_t kMaxId = 47;     // MAX_LINKID_TEXT - 1
constexpr size_t kMaxUrl = 2083;  // L_MAX_URL_LENGTH - 1

// Folds only the ASCII capitals A to Z; every other character, including non-ASCII capitals,
// passes through unchanged.
char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }
bool Blank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// `word` must already be lowercase, as only the text side is folded; a match that would run past
// the end of `text` fails instead of reading beyond it.
bool StartsWithNoCase(const std::u16string& text, size_t at, const char16_t* word) {
    for (size_t i = 0; word[i]; ++i)
        if (at + i >= text.size() || Lower(text[at + i]) != word[i]) return false;
    return true;
}

// Reads an opening <a ...> at `at`; false when it is not one. `next` is the index after ">".
bool ReadOpening(const std::u16string& text, size_t at, LinkItem& item, size_t& next) {
    if (!StartsWithNoCase(text, at, u"<a")) return false;
    size_t i = at + 2;
    // The name must end right after "a", so "<abbr>" or "<a/>" is not taken as an opening.
    if (i >= text.size() || !(Blank(text[i]) || text[i] == u'>')) return false;
    for (;;) {
        while (i < text.size() && Blank(text[i])) ++i;
        if (i >= text.size()) return false;
        if (text[i] == u'>') {
            next = i + 1;
            return true;
        }
        size_t nameStart = i;
        while (i < text.size() && !Blank(text[i]) && text[i] != u'=' && text[i] != u'>') ++i;
        std::u16string name;
        for (size_t k = nameStart; k < i; ++k) name.push_back(Lower(text[k]));
        while (i < text.size() && Blank(text[i])) ++i;
        std::u16string value;
        // An attribute without "=" keeps an empty value, so a bare href sets an empty url.
        if (i < text.size() && text[i] == u'=') {
            ++i;
            while (i < text.size() && Blank(text[i])) ++i;
            if (i >= text.size()) return false;
            // A quoted value may hold blanks and ">"; a quote that is never closed makes the whole
            // tag fail.
            if (text[i] == u'"' || text[i] == u'\'') {
                char16_t quote = text[i++];
                size_t close = text.find(quote, i);
                if (close == std::u16string::npos) return false;
                value = text.substr(i, close - i);
                i = close + 1;
            } else {
                size_t start = i;
                while (i < text.size() && !Blank(text[i]) && text[i] != u'>') ++i;
                value = text.substr(start, i - start);
            }
        }
        // An empty name comes from a stray "=", as in "<a =x>", and rejects the tag.
        if (name.empty()) return false;
        // A repeated href or id overwrites the earlier one; over-long values are cut, not refused,
        // and other attributes are read and dropped.
        if (name == u"href") item.url = value.substr(0, kMaxUrl);
        if (name == u"id") item.id = value.substr(0, kMaxId);
    }
}

}  // namespace

// Example: "Go <a href=x>here</a>!" gives the text "Go here!" and one item with url "x", begin 3
// and end 7.
LinkMarkup ParseLinkMarkup(const std::u16string& markup) {
    LinkMarkup out;
    size_t i = 0;
    while (i < markup.size()) {
        if (markup[i] == u'<') {
            LinkItem item;
            size_t body = 0;
            if (ReadOpening(markup, i, item, body)) {
                // the element's text runs to the first </a>; another <a inside it is text
                size_t close = body;
                while (close < markup.size() && !StartsWithNoCase(markup, close, u"</a>")) ++close;
                // Without a closing </a> the tag counts as text: only the "<" is copied and the
                // scan resumes on the next character.
                if (close < markup.size()) {
                    item.begin = out.text.size();
                    out.text.append(markup, body, close - body);
                    item.end = out.text.size();
                    out.items.push_back(std::move(item));
                    i = close + 4;
                    continue;
                }
            }
        }
        out.text.push_back(markup[i++]);
    }
    return out;
}

}  // namespace plat::ui
