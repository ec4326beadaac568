// Parsing .reg text and applying it to the registry.
#include "platform/regseed.h"

#include "platform/text.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace plat {
namespace {

// Headers must match the whole trimmed line, case included.
constexpr std::u16string_view kHeader4 = u"REGEDIT4";
constexpr std::u16string_view kHeader5 = u"Windows Registry Editor Version 5.00";

bool IsBlank(char16_t c) {
    return c == u' ' || c == u'\t';
}

// Carriage returns are stripped along with blanks, so files with CRLF line ends parse like LF
// ones.
std::u16string_view Trim(std::u16string_view s) {
    while (!s.empty() && (IsBlank(s.front()) || s.front() == u'\r')) s.remove_prefix(1);
    while (!s.empty() && (IsBlank(s.back()) || s.back() == u'\r')) s.remove_suffix(1);
    return s;
}

int HexDigit(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// Holds the key set by the last key line, and each value line is recorded against it. ParseRegText
// sets line before every call, so errors and ops carry the first physical line of the logical
// line. Ops are appended in file order.
struct Parser {
    explicit Parser(std::vector<RegSeedOp>& out) : ops(out) {}
    std::vector<RegSeedOp>& ops;
    bool ansiHex = false;  // REGEDIT4: hex(2)/hex(7) bytes are ANSI characters
    // False until the first key line, so a value before any key is an error.
    bool inKey = false;
    // Set by a "[-...]" line; values are refused until the next key line.
    bool deletingKey = false;
    HKEY root = nullptr;
    std::u16string subKey;
    unsigned line = 0;

    RegSeedError Fail(const std::string& what) const {
        RegSeedError error;
        error.code = ERROR_INVALID_DATA;
        error.line = line;
        error.message = "line " + std::to_string(line) + ": " + what;
        return error;
    }

    // Called only for a line starting with '['. "[hkey_current_user\Software\X\]" gives root
    // HKEY_CURRENT_USER and subKey "Software\X": the hive matches ignoring case, trailing
    // backslashes are dropped, a leading or doubled one is refused. A bare "[HKEY_USERS]" gives an
    // empty subKey.
    RegSeedError KeyLine(std::u16string_view text) {
        if (text.back() != u']') return Fail("key line without closing ']'");
        text = text.substr(1, text.size() - 2);
        bool remove = !text.empty() && text.front() == u'-';
        if (remove) text.remove_prefix(1);
        size_t slash = text.find(u'\\');
        std::u16string_view hive = text.substr(0, slash);
        std::u16string_view rest = slash == std::u16string_view::npos ? std::u16string_view() : text.substr(slash + 1);
        static const struct {
            std::u16string_view name;
            HKEY key;
        } hives[] = {{u"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
                     {u"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
                     {u"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
                     {u"HKEY_USERS", HKEY_USERS}};
        root = nullptr;
        // The names are distinct, so at most one entry matches.
        for (const auto& h : hives)
            if (EqualsNoCase(hive, h.name)) root = h.key;
        if (!root) return Fail("unknown root key '" + Utf16ToUtf8(hive) + "'");
        if (!rest.empty() && (rest.front() == u'\\' || rest.find(u"\\\\") != std::u16string_view::npos))
            return Fail("empty part in key path");
        while (!rest.empty() && rest.back() == u'\\') rest.remove_suffix(1);
        // "[-HKEY_USERS]" would delete a whole hive and is refused.
        if (remove && rest.empty()) return Fail("a root key cannot be deleted");
        subKey = std::u16string(rest);
        inKey = true;
        deletingKey = remove;
        RegSeedOp op;
        op.kind = remove ? RegSeedOp::DeleteKey : RegSeedOp::CreateKey;
        op.root = root;
        op.subKey = subKey;
        op.line = line;
        ops.push_back(std::move(op));
        return {};
    }

    // A quoted text with \\ and \" escapes; pos is at the opening quote and ends after the closing one.
    bool Quoted(std::u16string_view text, size_t& pos, std::u16string& out, std::string& why) {
        ++pos;
        while (pos < text.size()) {
            char16_t c = text[pos++];
            if (c == u'"') return true;
            if (c == u'\\') {
                if (pos >= text.size() || (text[pos] != u'\\' && text[pos] != u'"')) {
                    why = "bad escape in quoted text";
                    return false;
                }
                c = text[pos++];
            }
            out += c;
        }
        why = "quoted text without closing '\"'";
        return false;
    }

    // True for blanks alone or a ';' comment, the only things allowed after a closing quote.
    static bool OnlyCommentLeft(std::u16string_view rest) {
        rest = Trim(rest);
        return rest.empty() || rest.front() == u';';
    }

    // Called only for a line starting with '"' or '@'. "@" names the default value and leaves
    // op.name empty. After '=' comes "-" to delete the value, a quoted REG_SZ, dword: or hex data;
    // anything else fails.
    RegSeedError ValueLine(std::u16string_view text) {
        if (!inKey) return Fail("value outside any key");
        if (deletingKey) return Fail("value under a key being deleted");
        RegSeedOp op;
        op.root = root;
        op.subKey = subKey;
        op.line = line;
        size_t pos = 0;
        std::string why;
        if (text[0] == u'@') {
            pos = 1;
        } else if (!Quoted(text, pos, op.name, why)) {
            return Fail(why);
        }
        while (pos < text.size() && IsBlank(text[pos])) ++pos;
        if (pos >= text.size() || text[pos] != u'=') return Fail("expected '=' after the value name");
        std::u16string_view data = Trim(text.substr(pos + 1));
        if (data == u"-") {
            op.kind = RegSeedOp::DeleteValue;
        } else if (!data.empty() && data.front() == u'"') {
            std::u16string value;
            size_t at = 0;
            if (!Quoted(data, at, value, why)) return Fail(why);
            if (!OnlyCommentLeft(data.substr(at))) return Fail("text after the closing '\"'");
            op.kind = RegSeedOp::SetValue;
            op.type = REG_SZ;
            // The terminator is stored too: "ab" becomes 6 bytes of UTF-16.
            value.push_back(u'\0');
            op.data.resize(value.size() * 2);
            std::memcpy(op.data.data(), value.data(), op.data.size());
        } else if (data.substr(0, 6) == u"dword:") {
            // A ';' comment is cut off first. "dword:0000001f" gives 31, copied in host byte
            // order; more than 8 digits would overflow a DWORD and are refused.
            std::u16string_view digits = data.substr(6);
            size_t end = digits.find(u';');
            digits = Trim(digits.substr(0, end));
            if (digits.empty() || digits.size() > 8) return Fail("dword needs 1 to 8 hex digits");
            DWORD value = 0;
            for (char16_t c : digits) {
                int d = HexDigit(c);
                if (d < 0) return Fail("bad hex digit in dword");
                value = (value << 4) | static_cast<DWORD>(d);
            }
            op.kind = RegSeedOp::SetValue;
            op.type = REG_DWORD;
            op.data.resize(4);
            std::memcpy(op.data.data(), &value, 4);
        } else if (data.substr(0, 3) == u"hex") {
            if (RegSeedError error = HexData(data.substr(3), op)) return error;
        } else {
            return Fail("unknown value data");
        }
        ops.push_back(std::move(op));
        return {};
    }

    // "(n)" sets the type from 1 to 8 hex digits, otherwise it is REG_BINARY: "hex(0):01,02" gives
    // type 0 with 2 bytes. Items are 1 or 2 hex digits between commas, with blanks around them
    // allowed; "hex:" alone gives no bytes.
    RegSeedError HexData(std::u16string_view data, RegSeedOp& op) {
        DWORD type = REG_BINARY;
        if (!data.empty() && data.front() == u'(') {
            size_t close = data.find(u')');
            // close == 1 is "()", and close > 9 means more than 8 digits.
            if (close == std::u16string_view::npos || close == 1 || close > 9) return Fail("bad hex(type)");
            type = 0;
            for (char16_t c : data.substr(1, close - 1)) {
                int d = HexDigit(c);
                if (d < 0) return Fail("bad hex(type)");
                type = (type << 4) | static_cast<DWORD>(d);
            }
            data.remove_prefix(close + 1);
        }
        if (data.empty() || data.front() != u':') return Fail("expected ':' after hex");
        data.remove_prefix(1);
        size_t comment = data.find(u';');
        data = Trim(data.substr(0, comment));
        std::vector<BYTE> bytes;
        size_t pos = 0;
        while (pos < data.size()) {
            size_t comma = data.find(u',', pos);
            std::u16string_view item = Trim(data.substr(pos, comma == std::u16string_view::npos ? std::u16string_view::npos : comma - pos));
            if (item.empty() || item.size() > 2) return Fail("bad byte in hex data");
            int value = 0;
            for (char16_t c : item) {
                int d = HexDigit(c);
                if (d < 0) return Fail("bad byte in hex data");
                value = value * 16 + d;
            }
            bytes.push_back(static_cast<BYTE>(value));
            if (comma == std::u16string_view::npos) break;
            pos = comma + 1;
            // After trimming, "01,02, " ends with a comma and is refused.
            if (pos >= data.size()) return Fail("hex data ends with ','");
        }
        if (type == REG_EXPAND_SZ || type == REG_MULTI_SZ) {
            // Under REGEDIT4 each byte is one character, so each is widened from code page 1252 to
            // one UTF-16 unit, doubling the size; version 5 bytes are already UTF-16 and must come
            // in pairs.
            if (ansiHex) {
                std::u16string wide;
                for (BYTE b : bytes) wide += Cp1252ToUtf16(b);
                bytes.resize(wide.size() * 2);
                if (!wide.empty()) std::memcpy(bytes.data(), wide.data(), bytes.size());
            } else if (bytes.size() % 2) {
                return Fail("odd byte count in UTF-16 text data");
            }
        }
        if ((type == REG_DWORD && bytes.size() != 4) || (type == REG_QWORD && bytes.size() != 8))
            return Fail("wrong byte count for the value type");
        op.kind = RegSeedOp::SetValue;
        op.type = type;
        op.data = std::move(bytes);
        return {};
    }
};

}  // namespace

// Appends to ops, which keeps whatever was parsed before an error. A leading U+FEFF is dropped.
// Blank lines are skipped everywhere, but ';' comments count only after the header, so a comment
// before it fails as a missing header.
RegSeedError ParseRegText(std::u16string_view text, std::vector<RegSeedOp>& ops) {
    Parser parser(ops);
    if (!text.empty() && text.front() == u'\uFEFF') text.remove_prefix(1);
    bool headerSeen = false;
    size_t pos = 0;
    unsigned lineNumber = 0;
    // pos ends one past each '\n', and <= lets the text after the last '\n' (possibly empty) be
    // read once; the loop ends at size + 1.
    while (pos <= text.size()) {
        // One logical line: physical lines joined while they end with a backslash.
        std::u16string logical;
        unsigned first = lineNumber + 1;
        bool more = true;
        while (more && pos <= text.size()) {
            size_t end = text.find(u'\n', pos);
            if (end == std::u16string_view::npos) end = text.size();
            std::u16string_view physical = text.substr(pos, end - pos);
            pos = end + 1;
            ++lineNumber;
            // regedit breaks long hex data after a comma and ends the line with a backslash.
            std::u16string_view trimmed = Trim(physical);
            more = false;
            // Lines join only when the text before the trailing backslash ends in a comma:
            // "01,02,\" then "  03" gives "01,02,03", each part trimmed. Any other trailing
            // backslash stays in the line.
            if (trimmed.size() >= 2 && trimmed.back() == u'\\') {
                std::u16string_view before = Trim(trimmed.substr(0, trimmed.size() - 1));
                more = !before.empty() && before.back() == u',';
                if (more) trimmed = before;
            }
            logical.append(trimmed);
        }
        parser.line = first;
        std::u16string_view line = Trim(logical);
        if (line.empty() || (headerSeen && line.front() == u';')) continue;
        if (!headerSeen) {
            if (line == kHeader4) parser.ansiHex = true;
            else if (line != kHeader5) return parser.Fail("missing REGEDIT4 or version 5.00 header");
            headerSeen = true;
            continue;
        }
        RegSeedError error;
        if (line.front() == u'[') error = parser.KeyLine(line);
        else if (line.front() == u'"' || line.front() == u'@') error = parser.ValueLine(line);
        else error = parser.Fail("line is neither a key nor a value");
        if (error) return error;
    }
    if (!headerSeen) {
        parser.line = 1;
        return parser.Fail("missing REGEDIT4 or version 5.00 header");
    }
    return {};
}

// Everything is parsed first, so a syntax error changes nothing. Ops then run in order with one
// open key: each key line closes it and opens the next, and value ops use it; the parser puts
// every value after a create op, whose failure returns first. The first failing op stops the run,
// leaving earlier ones applied, and its line and code are reported.
RegSeedError SeedRegistry(std::u16string_view text) {
    std::vector<RegSeedOp> ops;
    if (RegSeedError error = ParseRegText(text, ops)) return error;
    HKEY key = nullptr;
    auto closeKey = [&] {
        if (key) RegCloseKey(key);
        key = nullptr;
    };
    for (const RegSeedOp& op : ops) {
        LONG code = ERROR_SUCCESS;
        switch (op.kind) {
        case RegSeedOp::CreateKey:
            closeKey();
            code = RegCreateKeyExW(op.root, op.subKey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                                   nullptr, &key, nullptr);
            break;
        case RegSeedOp::DeleteKey:
            closeKey();
            code = RegDeleteTreeW(op.root, op.subKey.c_str());
            // Deleting an absent key or value counts as success.
            if (code == ERROR_FILE_NOT_FOUND) code = ERROR_SUCCESS;
            break;
        case RegSeedOp::SetValue:
            code = RegSetValueExW(key, op.name.c_str(), 0, op.type, op.data.data(), static_cast<DWORD>(op.data.size()));
            break;
        case RegSeedOp::DeleteValue:
            code = RegDeleteValueW(key, op.name.c_str());
            if (code == ERROR_FILE_NOT_FOUND) code = ERROR_SUCCESS;
            break;
        }
        if (code != ERROR_SUCCESS) {
            closeKey();
            RegSeedError error;
            error.code = code;
            error.line = op.line;
            error.message = "line " + std::to_string(op.line) + ": registry error " + std::to_string(code);
            return error;
        }
    }
    closeKey();
    return {};
}

RegSeedError SeedRegistryUtf8(std::string_view text) {
    // A UTF-8 byte order mark is dropped before converting.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    return SeedRegistry(Utf8ToUtf16(text));
}

RegSeedError SeedRegistryFromFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Any open failure is reported as ERROR_FILE_NOT_FOUND.
    if (!in) {
        RegSeedError error;
        error.code = ERROR_FILE_NOT_FOUND;
        error.message = "cannot open " + path;
        return error;
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A leading FF FE marks UTF-16: the rest is copied as is into char16_t units, which reads as
    // UTF-16LE on a little-endian host, and an odd last byte is dropped. Anything else is read as
    // UTF-8.
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE) {
        std::u16string text((bytes.size() - 2) / 2, u'\0');
        std::memcpy(text.data(), bytes.data() + 2, text.size() * 2);
        return SeedRegistry(text);
    }
    return SeedRegistryUtf8(bytes);
}

}  // namespace plat
