// The text of an INI file as the profile functions see it.
#include "IniDocument.h"

#include "platform/text.h"

namespace plat::files {
namespace {

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

std::u16string_view Trim(std::u16string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

std::u16string DecodeIniBytes(std::string_view bytes, IniEncoding& encoding) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    if (bytes.size() >= 2 && ((byte(0) == 0xFF && byte(1) == 0xFE) || (byte(0) == 0xFE && byte(1) == 0xFF))) {
        bool little = byte(0) == 0xFF;
        encoding = little ? IniEncoding::Utf16Le : IniEncoding::Utf16Be;
        std::u16string text;
        text.reserve(bytes.size() / 2);
        // Two bytes per unit after the mark; an odd trailing byte is dropped, so 5 bytes give 1
        // unit.
        for (size_t i = 2; i + 1 < bytes.size(); i += 2)
            text += little ? char16_t(byte(i) | byte(i + 1) << 8) : char16_t(byte(i) << 8 | byte(i + 1));
        return text;
    }
    if (bytes.size() >= 3 && byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF) {
        encoding = IniEncoding::Utf8;
        return Utf8ToUtf16(bytes.substr(3));
    }
    encoding = IniEncoding::Ansi;
    // Bytes with no mark, an empty file included, are read as code page 1252.
    return Cp1252ToUtf16(bytes);
}

std::string EncodeIniText(std::u16string_view text, IniEncoding encoding) {
    switch (encoding) {
    case IniEncoding::Ansi:
        return Utf16ToCp1252(text);
    case IniEncoding::Utf8:
        // The mark is written again because DecodeIniBytes recognises UTF-8 only by it.
        return "\xEF\xBB\xBF" + Utf16ToUtf8(text);
    case IniEncoding::Utf16Le:
    case IniEncoding::Utf16Be: {
        bool little = encoding == IniEncoding::Utf16Le;
        std::string out = little ? "\xFF\xFE" : "\xFE\xFF";
        out.reserve(2 + text.size() * 2);
        for (char16_t c : text) {
            char lo = char(c & 0xFF), hi = char(c >> 8);
            out += little ? lo : hi;
            out += little ? hi : lo;
        }
        return out;
    }
    }
    return std::string();
}

IniDocument::IniDocument(std::u16string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        // Lines split at '\n' with one trailing '\r' removed: "a\r\nb\r\n" gives lines "a" and
        // "b", the final break adds no empty line, and Text() rebuilds that same text.
        size_t end = text.find(u'\n', i);
        if (end == text.npos) end = text.size();
        std::u16string_view line = text.substr(i, end - i);
        if (!line.empty() && line.back() == u'\r') line.remove_suffix(1);
        m_lines.push_back(Parse(std::u16string(line)));
        i = end + 1;
    }
}

IniDocument::Line IniDocument::Parse(std::u16string text) {
    Line line;
    std::u16string_view t = Trim(text);
    // A leading '[' makes a section even without ']': "[abc" names "abc", since find gives npos
    // and substr keeps the rest.
    if (!t.empty() && t.front() == u'[') {
        std::u16string_view inner = t.substr(1);
        size_t close = inner.find(u']');
        line.kind = Kind::Section;
        line.name = Trim(inner.substr(0, close));
    } else if (!t.empty() && t.front() != u';') {
        size_t eq = t.find(u'=');
        if (eq != t.npos) {
            line.kind = Kind::Key;
            line.name = Trim(t.substr(0, eq));
        }
    }
    // The raw text is kept so Text() reproduces every line that was never set.
    line.text = std::move(text);
    return line;
}

std::optional<std::pair<size_t, size_t>> IniDocument::FindSection(std::u16string_view section) const {
    std::u16string_view wanted = Trim(section);
    for (size_t i = 0; i < m_lines.size(); ++i) {
        if (m_lines[i].kind != Kind::Section || !EqualsNoCase(m_lines[i].name, wanted)) continue;
        // The range runs to the next header of any name, so a later header of the same name starts
        // a range that lookups never reach.
        size_t end = i + 1;
        while (end < m_lines.size() && m_lines[end].kind != Kind::Section) ++end;
        return std::make_pair(i, end);
    }
    return std::nullopt;
}

std::optional<size_t> IniDocument::FindKey(std::pair<size_t, size_t> range, std::u16string_view key) const {
    std::u16string_view wanted = Trim(key);
    for (size_t i = range.first + 1; i < range.second; ++i) {
        if (m_lines[i].kind == Kind::Key && EqualsNoCase(m_lines[i].name, wanted)) return i;
    }
    return std::nullopt;
}

std::optional<std::u16string> IniDocument::Value(std::u16string_view section, std::u16string_view key) const {
    auto range = FindSection(section);
    if (!range) return std::nullopt;
    auto index = FindKey(*range, key);
    if (!index) return std::nullopt;
    std::u16string_view text = m_lines[*index].text;
    // The value is everything after the first '=', later ones included: "k = a=b " gives "a=b".
    std::u16string_view value = Trim(text.substr(text.find(u'=') + 1));
    // "'x'" gives x, but "'x"" keeps both quotes since they differ, and a lone quote is too short
    // to strip.
    if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    return std::u16string(value);
}

std::vector<std::u16string> IniDocument::SectionNames() const {
    std::vector<std::u16string> names;
    for (const Line& line : m_lines) {
        if (line.kind == Kind::Section) names.push_back(line.name);
    }
    return names;
}

std::vector<std::u16string> IniDocument::KeyNames(std::u16string_view section) const {
    std::vector<std::u16string> names;
    if (auto range = FindSection(section)) {
        for (size_t i = range->first + 1; i < range->second; ++i) {
            if (m_lines[i].kind == Kind::Key) names.push_back(m_lines[i].name);
        }
    }
    return names;
}

std::vector<std::u16string> IniDocument::SectionLines(std::u16string_view section) const {
    std::vector<std::u16string> lines;
    if (auto range = FindSection(section)) {
        for (size_t i = range->first + 1; i < range->second; ++i) {
            std::u16string_view t = Trim(m_lines[i].text);
            if (t.empty() || t.front() == u';') continue;
            // Key lines are rebuilt as trimmed name, '=' and trimmed value with its quotes kept,
            // so " k = v " gives "k=v".
            if (m_lines[i].kind == Kind::Key) {
                lines.push_back(m_lines[i].name + u"=" + std::u16string(Trim(t.substr(t.find(u'=') + 1))));
            } else {
                lines.emplace_back(t);
            }
        }
    }
    return lines;
}

void IniDocument::Set(std::u16string_view section, std::u16string_view key, std::u16string_view value) {
    // Only the key is trimmed; blanks at the ends of the value are written but Value trims them on
    // reading.
    std::u16string line = std::u16string(Trim(key)) + u"=" + std::u16string(value);
    auto range = FindSection(section);
    if (!range) {
        m_lines.push_back(Parse(u"[" + std::u16string(Trim(section)) + u"]"));
        m_lines.push_back(Parse(std::move(line)));
        return;
    }
    if (auto index = FindKey(*range, key)) {
        // The whole line is replaced, so the key takes the spelling of its name given here.
        m_lines[*index] = Parse(std::move(line));
        return;
    }
    // Trailing blank lines stay after the new key: with [S], a=1, a blank line, [T], the range is
    // (0, 3), `at` steps back to 2 and the key goes before the blank line.
    size_t at = range->second;
    while (at > range->first + 1 && Trim(m_lines[at - 1].text).empty()) --at;
    m_lines.insert(m_lines.begin() + std::ptrdiff_t(at), Parse(std::move(line)));
}

bool IniDocument::DeleteKey(std::u16string_view section, std::u16string_view key) {
    auto range = FindSection(section);
    if (!range) return false;
    auto index = FindKey(*range, key);
    if (!index) return false;
    // Only the first key of that name goes; a duplicate after it remains and is found next.
    m_lines.erase(m_lines.begin() + std::ptrdiff_t(*index));
    return true;
}

bool IniDocument::DeleteSection(std::u16string_view section) {
    auto range = FindSection(section);
    if (!range) return false;
    // Removes the header and every line up to the next header, comments and blank lines included;
    // a later section of the same name remains.
    m_lines.erase(m_lines.begin() + std::ptrdiff_t(range->first), m_lines.begin() + std::ptrdiff_t(range->second));
    return true;
}

std::u16string IniDocument::Text() const {
    std::u16string text;
    for (const Line& line : m_lines) {
        text += line.text;
        // Every line, the last one too, ends with "\r\n", whatever line ends the file had.
        text += u"\r\n";
    }
    return text;
}

}  // namespace plat::files
