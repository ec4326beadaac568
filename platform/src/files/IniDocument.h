// The text of an INI file as the profile functions see it: sections, keys and the lines between.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plat::files {

// How an INI file's bytes are encoded; writing keeps the encoding the file had.
enum class IniEncoding { Ansi, Utf16Le, Utf16Be, Utf8 };

// Bytes of a file to text: a UTF-16 (either order) or UTF-8 byte-order mark decides, anything
// else is code page 1252. Reentrant.
std::u16string DecodeIniBytes(std::string_view bytes, IniEncoding& encoding);
// Text to bytes in the given encoding (with its byte-order mark, except for ANSI).
std::string EncodeIniText(std::u16string_view text, IniEncoding encoding);

// Parsed lines with Windows' rules: "[name]" starts a section, "key=value" is a key, a line whose
// first non-blank character is ";" is a comment; names compare without regard to case, blanks
// (spaces and tabs) around names and values do not count, the first section of a name and the
// first key of a name in it are the ones used. Lines are kept as they stand, so writing changes
// only the lines it touches. Thread-bound.
class IniDocument {
public:
    IniDocument() = default;
    explicit IniDocument(std::u16string_view text);

    // The value of a key, trimmed and with one surrounding pair of matching single or double
    // quotes removed; nullopt when the section or the key is missing.
    std::optional<std::u16string> Value(std::u16string_view section, std::u16string_view key) const;
    std::vector<std::u16string> SectionNames() const;
    // The key names of a section (empty when it is missing).
    std::vector<std::u16string> KeyNames(std::u16string_view section) const;
    // The section's lines other than comments and blank lines, trimmed ("key=value").
    std::vector<std::u16string> SectionLines(std::u16string_view section) const;

    // Sets a key, adding the key after the section's last line or the section at the end.
    void Set(std::u16string_view section, std::u16string_view key, std::u16string_view value);
    // Each returns true when something was removed.
    bool DeleteKey(std::u16string_view section, std::u16string_view key);
    bool DeleteSection(std::u16string_view section);

    // The lines joined with "\r\n", each line ended.
    std::u16string Text() const;

private:
    enum class Kind : uint8_t { Other, Section, Key };
    struct Line {
        std::u16string text;
        Kind kind = Kind::Other;
        std::u16string name;  // trimmed section or key name
    };
    static Line Parse(std::u16string text);
    // [first, end) lines of the first section of that name (first is its header); nullopt when missing.
    std::optional<std::pair<size_t, size_t>> FindSection(std::u16string_view section) const;
    std::optional<size_t> FindKey(std::pair<size_t, size_t> range, std::u16string_view key) const;

    std::vector<Line> m_lines;
};

}  // namespace plat::files
