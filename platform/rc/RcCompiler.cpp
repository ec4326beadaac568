// The resource compiler's front end: preprocessing, tokens, statements and the resources' layout.
#include "RcCompiler.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

#include "win/message.h"
#include "win/user.h"

namespace qvrc {

namespace {

// The constants a script may name without including a header (those of winuser.h and winnt.h
// that dialogs and language statements use).
#define QVRC_CONSTANT(name) {#name, static_cast<int64_t>(name)}
// The names a script may use without defining them, built once on the first call and shared
// afterwards. Constant and Identifier look here only after m_defines, so a script's own #define of
// the same name takes precedence. The last three entries are given as literal values rather than
// through the macro.
const std::map<std::string, int64_t>& BuiltIns() {
    static const std::map<std::string, int64_t> table = {
        QVRC_CONSTANT(WS_OVERLAPPED), QVRC_CONSTANT(WS_POPUP), QVRC_CONSTANT(WS_CHILD), QVRC_CONSTANT(WS_MINIMIZE),
        QVRC_CONSTANT(WS_VISIBLE), QVRC_CONSTANT(WS_DISABLED), QVRC_CONSTANT(WS_CLIPSIBLINGS),
        QVRC_CONSTANT(WS_CLIPCHILDREN), QVRC_CONSTANT(WS_MAXIMIZE), QVRC_CONSTANT(WS_CAPTION), QVRC_CONSTANT(WS_BORDER),
        QVRC_CONSTANT(WS_DLGFRAME), QVRC_CONSTANT(WS_VSCROLL), QVRC_CONSTANT(WS_HSCROLL), QVRC_CONSTANT(WS_SYSMENU),
        QVRC_CONSTANT(WS_THICKFRAME), QVRC_CONSTANT(WS_GROUP), QVRC_CONSTANT(WS_TABSTOP), QVRC_CONSTANT(WS_MINIMIZEBOX),
        QVRC_CONSTANT(WS_MAXIMIZEBOX), QVRC_CONSTANT(WS_OVERLAPPEDWINDOW), QVRC_CONSTANT(WS_POPUPWINDOW),
        QVRC_CONSTANT(WS_EX_DLGMODALFRAME), QVRC_CONSTANT(WS_EX_NOPARENTNOTIFY), QVRC_CONSTANT(WS_EX_TOPMOST),
        QVRC_CONSTANT(WS_EX_TRANSPARENT), QVRC_CONSTANT(WS_EX_TOOLWINDOW), QVRC_CONSTANT(WS_EX_WINDOWEDGE),
        QVRC_CONSTANT(WS_EX_CLIENTEDGE), QVRC_CONSTANT(WS_EX_CONTEXTHELP), QVRC_CONSTANT(WS_EX_RIGHT),
        QVRC_CONSTANT(WS_EX_RTLREADING), QVRC_CONSTANT(WS_EX_LEFTSCROLLBAR), QVRC_CONSTANT(WS_EX_CONTROLPARENT),
        QVRC_CONSTANT(WS_EX_STATICEDGE), QVRC_CONSTANT(WS_EX_APPWINDOW), QVRC_CONSTANT(WS_EX_NOINHERITLAYOUT),
        QVRC_CONSTANT(WS_EX_LAYOUTRTL), QVRC_CONSTANT(WS_EX_NOACTIVATE), QVRC_CONSTANT(DS_ABSALIGN),
        QVRC_CONSTANT(DS_SYSMODAL), QVRC_CONSTANT(DS_3DLOOK), QVRC_CONSTANT(DS_FIXEDSYS), QVRC_CONSTANT(DS_NOFAILCREATE),
        QVRC_CONSTANT(DS_LOCALEDIT), QVRC_CONSTANT(DS_SETFONT), QVRC_CONSTANT(DS_MODALFRAME), QVRC_CONSTANT(DS_NOIDLEMSG),
        QVRC_CONSTANT(DS_SETFOREGROUND), QVRC_CONSTANT(DS_CONTROL), QVRC_CONSTANT(DS_CENTER),
        QVRC_CONSTANT(DS_CENTERMOUSE), QVRC_CONSTANT(DS_CONTEXTHELP), QVRC_CONSTANT(DS_SHELLFONT),
        QVRC_CONSTANT(SS_LEFT), QVRC_CONSTANT(SS_CENTER), QVRC_CONSTANT(SS_RIGHT), QVRC_CONSTANT(SS_ICON),
        QVRC_CONSTANT(SS_BLACKRECT), QVRC_CONSTANT(SS_GRAYRECT), QVRC_CONSTANT(SS_WHITERECT),
        QVRC_CONSTANT(SS_BLACKFRAME), QVRC_CONSTANT(SS_GRAYFRAME), QVRC_CONSTANT(SS_WHITEFRAME), QVRC_CONSTANT(SS_SIMPLE),
        QVRC_CONSTANT(SS_LEFTNOWORDWRAP), QVRC_CONSTANT(SS_OWNERDRAW), QVRC_CONSTANT(SS_BITMAP),
        QVRC_CONSTANT(SS_ETCHEDHORZ), QVRC_CONSTANT(SS_ETCHEDVERT), QVRC_CONSTANT(SS_ETCHEDFRAME),
        QVRC_CONSTANT(SS_REALSIZECONTROL), QVRC_CONSTANT(SS_NOPREFIX), QVRC_CONSTANT(SS_NOTIFY),
        QVRC_CONSTANT(SS_CENTERIMAGE), QVRC_CONSTANT(SS_RIGHTJUST), QVRC_CONSTANT(SS_REALSIZEIMAGE),
        QVRC_CONSTANT(SS_SUNKEN), QVRC_CONSTANT(SS_ENDELLIPSIS), QVRC_CONSTANT(BS_PUSHBUTTON),
        QVRC_CONSTANT(BS_DEFPUSHBUTTON), QVRC_CONSTANT(BS_CHECKBOX), QVRC_CONSTANT(BS_AUTOCHECKBOX),
        QVRC_CONSTANT(BS_RADIOBUTTON), QVRC_CONSTANT(BS_3STATE), QVRC_CONSTANT(BS_AUTO3STATE), QVRC_CONSTANT(BS_GROUPBOX),
        QVRC_CONSTANT(BS_AUTORADIOBUTTON), QVRC_CONSTANT(BS_OWNERDRAW), QVRC_CONSTANT(BS_LEFTTEXT),
        QVRC_CONSTANT(BS_LEFT), QVRC_CONSTANT(BS_RIGHT), QVRC_CONSTANT(BS_CENTER), QVRC_CONSTANT(BS_MULTILINE),
        QVRC_CONSTANT(BS_NOTIFY), QVRC_CONSTANT(BS_FLAT), QVRC_CONSTANT(ES_LEFT), QVRC_CONSTANT(ES_CENTER),
        QVRC_CONSTANT(ES_RIGHT), QVRC_CONSTANT(ES_MULTILINE), QVRC_CONSTANT(ES_AUTOHSCROLL), QVRC_CONSTANT(ES_READONLY),
        QVRC_CONSTANT(IDOK), QVRC_CONSTANT(IDCANCEL), QVRC_CONSTANT(IDABORT), QVRC_CONSTANT(IDRETRY),
        QVRC_CONSTANT(IDIGNORE), QVRC_CONSTANT(IDYES), QVRC_CONSTANT(IDNO), QVRC_CONSTANT(IDCLOSE), QVRC_CONSTANT(IDHELP),
        QVRC_CONSTANT(IDC_STATIC), QVRC_CONSTANT(LANG_NEUTRAL), QVRC_CONSTANT(LANG_ARABIC), QVRC_CONSTANT(LANG_GERMAN),
        QVRC_CONSTANT(LANG_ENGLISH), QVRC_CONSTANT(LANG_HEBREW), QVRC_CONSTANT(LANG_JAPANESE),
        QVRC_CONSTANT(LANG_KOREAN), QVRC_CONSTANT(SUBLANG_NEUTRAL), QVRC_CONSTANT(SUBLANG_DEFAULT),
        QVRC_CONSTANT(SUBLANG_SYS_DEFAULT), QVRC_CONSTANT(SUBLANG_ENGLISH_US), QVRC_CONSTANT(SUBLANG_KOREAN),
        {"SUBLANG_ARABIC_SAUDI_ARABIA", 1}, {"SUBLANG_HEBREW_ISRAEL", 1}, {"SUBLANG_GERMAN", 1},
    };
    return table;
}
#undef QVRC_CONSTANT

// The Windows resource type numbers given to string-table blocks, dialog templates and RCDATA
// resources.
constexpr uint16_t kStringType = 6;
constexpr uint16_t kDialogType = 5;
constexpr uint16_t kRcDataType = 10;

// Only spaces, tabs and carriage returns are stripped, at both ends. A string made only of those
// gives an empty string, so "  a b\r" gives "a b" and " \t" gives "".
std::string Trim(const std::string& text) {
    size_t begin = text.find_first_not_of(" \t\r");
    if (begin == std::string::npos) return std::string();
    size_t end = text.find_last_not_of(" \t\r");
    return text.substr(begin, end - begin + 1);
}

// Upper-cases ASCII letters only, byte by byte. Keyword tests compare through it, which is why
// keywords match in any letter case.
std::string Upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Copies each byte into one UTF-16 unit, so it gives the right text only for ASCII input such as
// keywords and class names.
std::u16string Widen(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// UTF-8 to UTF-16; false for a malformed sequence.
bool Utf8ToUtf16(const std::string& in, std::u16string& out) {
    for (size_t i = 0; i < in.size();) {
        unsigned char c = static_cast<unsigned char>(in[i]);
        uint32_t code = 0;
        size_t extra = 0;
        if (c < 0x80) {
            code = c;
        } else if ((c & 0xE0) == 0xC0) {
            code = c & 0x1F, extra = 1;
        } else if ((c & 0xF0) == 0xE0) {
            code = c & 0x0F, extra = 2;
        } else if ((c & 0xF8) == 0xF0) {
            code = c & 0x07, extra = 3;
        } else {
            return false;
        }
        // The continuation bytes i+1 through i+extra must lie inside the string, so a sequence cut
        // off at the end returns false instead of reading past it.
        if (extra && i + extra >= in.size()) return false;
        for (size_t k = 1; k <= extra; ++k) {
            unsigned char t = static_cast<unsigned char>(in[i + k]);
            if ((t & 0xC0) != 0x80) return false;
            code = (code << 6) | (t & 0x3F);
        }
        // Steps past the lead byte and all of its continuation bytes.
        i += extra + 1;
        // Code points above the 16-bit range become a surrogate pair. For U+1F600, 0xF600 remains
        // after the subtraction, 0xF600 >> 10 = 0x3D gives 0xD83D, and 0xF600 & 0x3FF = 0x200
        // gives 0xDE00.
        if (code >= 0x10000) {
            code -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(code));
        }
    }
    return true;
}

// Writes the low 16 bits of value, low byte first; any higher bits are dropped.
void PutWord(std::vector<uint8_t>& out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

// Little-endian 32 bits: the low word goes first, then the high word.
void PutDword(std::vector<uint8_t>& out, uint32_t value) {
    PutWord(out, value & 0xFFFF);
    PutWord(out, value >> 16);
}

// Each UTF-16 unit, then a zero unit as terminator; an empty text writes just the two zero bytes.
void PutText(std::vector<uint8_t>& out, const std::u16string& text) {
    for (char16_t c : text) PutWord(out, c);
    PutWord(out, 0);
}

// A name or ordinal as a template writes it: 0xFFFF and the number, or the text.
void PutId(std::vector<uint8_t>& out, const ResourceId& id) {
    // The ordinal form is used only when there is no text and the number is nonzero. An id with
    // neither writes an empty string, a single zero word, which is what an absent dialog class
    // produces.
    if (id.text.empty() && id.number) {
        PutWord(out, 0xFFFF);
        PutWord(out, id.number);
    } else {
        PutText(out, id.text);
    }
}

// Pads with zero bytes until the size is a multiple of 4, counted from the start of this
// resource's data.
void AlignDword(std::vector<uint8_t>& out) {
    while (out.size() % 4) out.push_back(0);
}

}  // namespace

// The steps must run in this order. Preprocess flattens the script and collects defines, Tokenize
// turns the flat text into m_tokens, and statements are parsed until the End token. m_script is
// set first because Tokenize and Fail put it into every error message. Preprocess keeps one output
// line per script line, so the token line numbers match the script.
void RcCompiler::Compile(const std::string& path) {
    m_script = path;
    std::string text;
    Preprocess(path, text, 0);
    Tokenize(text);
    while (Peek().kind != Token::End) Statement();
}

// Searches the folder of `from` first ("." when it has no slash), then the include folders in
// order. Backslashes become slashes, so "res\app.ico" from "src/app.rc" first tries
// "src/res/app.ico". An absolute name is returned without checking that it exists, and an empty
// string means no candidate could be opened.
std::string RcCompiler::FindFile(const std::string& name, const std::string& from) const {
    std::vector<std::string> folders;
    size_t slash = from.find_last_of('/');
    folders.push_back(slash == std::string::npos ? std::string(".") : from.substr(0, slash));
    folders.insert(folders.end(), m_includeFolders.begin(), m_includeFolders.end());
    std::string local = name;
    std::replace(local.begin(), local.end(), '\\', '/');
    if (!local.empty() && local[0] == '/') return local;
    for (const std::string& folder : folders) {
        std::string candidate = folder + "/" + local;
        if (std::ifstream(candidate, std::ios::binary)) return candidate;
    }
    return std::string();
}

// For included headers, only #define lines and quoted #include lines are used; every other line is
// ignored. Each nested include adds one to depth, and depth 17 throws.
void RcCompiler::ReadDefines(const std::string& path, int depth) {
    if (depth > 16) throw RcError(path + ": includes nest too deeply");
    std::ifstream in(path);
    if (!in) throw RcError(path + ": cannot be read");
    m_dependencies.insert(path);
    std::string line;
    while (std::getline(in, line)) {
        std::string directive = Trim(line);
        // For "#define IDD_MAIN 101 // main", the name is IDD_MAIN and the value, cut at the "//"
        // and trimmed, is "101".
        if (directive.rfind("#define", 0) == 0) {
            std::istringstream fields(directive.substr(7));
            std::string name;
            fields >> name;
            std::string value;
            std::getline(fields, value);
            size_t comment = value.find("//");
            if (comment != std::string::npos) value.resize(comment);
            // Names with "(" are function-like macros and are skipped. A later define of the same
            // name replaces the earlier one.
            if (!name.empty() && name.find('(') == std::string::npos) m_defines[name] = Trim(value);
        } else if (directive.rfind("#include", 0) == 0) {
            std::string target = Trim(directive.substr(8));
            // Only quoted includes with at least one character between the quotes are followed;
            // angle-bracket includes are skipped.
            if (target.size() > 2 && target.front() == '"') {
                std::string file = FindFile(target.substr(1, target.size() - 2), path);
                if (file.empty()) throw RcError(path + ": cannot find " + target);
                ReadDefines(file, depth + 1);
            }
        }
    }
}

// Each line of the main script is either copied as it is or, for a directive, replaced by an empty
// line, so line numbers in out still match the script. A quoted #include contributes only its
// defines, through ReadDefines; none of its other text is inserted.
void RcCompiler::Preprocess(const std::string& path, std::string& out, int depth) {
    std::ifstream in(path);
    if (!in) throw RcError(path + ": cannot be read");
    m_dependencies.insert(path);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        // Removes a UTF-8 byte-order mark from the first line, so that a directive on that line is
        // still recognised.
        if (number == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
        std::string directive = Trim(line);
        if (!directive.empty() && directive[0] == '#') {
            std::string where = path + ":" + std::to_string(number) + ": ";
            if (directive.rfind("#include", 0) == 0) {
                std::string target = Trim(directive.substr(8));
                if (target.size() > 2 && target.front() == '"') {
                    std::string file = FindFile(target.substr(1, target.size() - 2), path);
                    if (file.empty()) throw RcError(where + "cannot find " + target);
                    ReadDefines(file, depth + 1);
                }
                // <windows.h>, <winres.h> and their kin: their constants are built in
            } else if (directive.rfind("#define", 0) == 0) {
                std::istringstream fields(directive.substr(7));
                std::string name, value;
                fields >> name;
                std::getline(fields, value);
                m_defines[name] = Trim(value);
            } else if (directive.rfind("#pragma", 0) == 0 || directive.rfind("#ifndef", 0) == 0 ||
                       directive.rfind("#endif", 0) == 0) {
                // code pages (the script is UTF-8) and include guards
            } else {
                throw RcError(where + "the directive is not supported: " + directive);
            }
            // The empty line stands in for the directive and keeps the line count aligned with the
            // script.
            out += "\n";
            continue;
        }
        out += line;
        out += "\n";
    }
}

// Appends to m_tokens and always ends with one End token that carries the last line number.
// Constant relies on this: it swaps the token list out, tokenizes a define's text into the empty
// list, and parses it up to that End. Errors name m_script and the line counted within the text
// being tokenized.
void RcCompiler::Tokenize(const std::string& text) {
    int line = 1;
    size_t i = 0;
    auto fail = [&](const std::string& what) {
        throw RcError(m_script + ":" + std::to_string(line) + ": " + what);
    };
    while (i < text.size()) {
        char c = text[i];
        if (c == '\n') {
            ++line, ++i;
            continue;
        }
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
            continue;
        }
        // A line comment runs up to the newline but leaves it in place, so the newline branch
        // still counts the line.
        if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
            while (i < text.size() && text[i] != '\n') ++i;
            continue;
        }
        // The newlines inside a block comment are added to the count, so tokens after it keep
        // their script line numbers.
        if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
            size_t end = text.find("*/", i + 2);
            if (end == std::string::npos) fail("unterminated comment");
            line += static_cast<int>(std::count(text.begin() + static_cast<long>(i), text.begin() + static_cast<long>(end), '\n'));
            i = end + 2;
            continue;
        }
        Token token;
        token.line = line;
        // The L prefix is accepted and ignored, since every string becomes UTF-16 the same way.
        // Inside the quotes, a doubled quote "" stands for one literal quote.
        if (c == '"' || (c == 'L' && i + 1 < text.size() && text[i + 1] == '"')) {
            if (c == 'L') ++i;
            ++i;
            std::string raw;
            for (;;) {
                if (i >= text.size() || text[i] == '\n') fail("unterminated string");
                char d = text[i++];
                if (d == '"') {
                    if (i < text.size() && text[i] == '"') {
                        raw += '"';
                        ++i;
                        continue;
                    }
                    break;
                }
                if (d == '\\' && i < text.size()) {
                    char e = text[i++];
                    switch (e) {
                        case 'n': raw += '\n'; break;
                        case 'r': raw += '\r'; break;
                        case 't': raw += '\t'; break;
                        case 'a': raw += '\a'; break;
                        // \0 puts a NUL byte into the text, which becomes a zero unit in the
                        // UTF-16 string.
                        case '0': raw += std::string(1, '\0'); break;
                        case '\\': raw += '\\'; break;
                        case '"': raw += '"'; break;
                        default: fail(std::string("unknown escape \\") + e);
                    }
                    continue;
                }
                raw += d;
            }
            token.kind = Token::String;
            // The bytes between the quotes are decoded as UTF-8, so any non-ASCII text in a script
            // must be UTF-8.
            if (!Utf8ToUtf16(raw, token.string)) fail("a string is not UTF-8");
        } else if (std::isdigit(static_cast<unsigned char>(c))) {
            size_t end = i;
            while (end < text.size() && std::isalnum(static_cast<unsigned char>(text[end]))) ++end;
            std::string digits = text.substr(i, end - i);
            while (!digits.empty() && (digits.back() == 'L' || digits.back() == 'l' || digits.back() == 'U' ||
                                       digits.back() == 'u'))
                digits.pop_back();
            try {
                size_t used = 0;
                token.number = std::stoll(digits, &used, 0);
                if (used != digits.size()) fail("bad number " + digits);
            } catch (const std::logic_error&) {
                fail("bad number " + digits);
            }
            token.kind = Token::Number;
            i = end;
        } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
            size_t end = i;
            while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_')) ++end;
            token.kind = Token::Name;
            token.text = text.substr(i, end - i);
            i = end;
        } else if (std::string(",|(){}+-").find(c) != std::string::npos) {
            token.kind = Token::Punct;
            token.text = std::string(1, c);
            ++i;
        } else {
            fail(std::string("unexpected character '") + c + "'");
        }
        m_tokens.push_back(token);
    }
    // The End sentinel lets Peek and Next stay in range at the end of the list.
    Token end;
    end.line = line;
    m_tokens.push_back(end);
}

// Never moves past End, so calling Next repeatedly at the end keeps returning End. Parsing loops
// must test for End to stop.
RcCompiler::Token RcCompiler::Next() {
    Token token = m_tokens[m_pos];
    if (token.kind != Token::End) ++m_pos;
    return token;
}

// Consumes the token only when it is the given punctuation; otherwise the position is unchanged.
bool RcCompiler::Accept(const char* punct) {
    if (Peek().kind == Token::Punct && Peek().text == punct) {
        ++m_pos;
        return true;
    }
    return false;
}

void RcCompiler::Expect(const char* punct) {
    if (!Accept(punct)) Fail(std::string("expected '") + punct + "'");
}

// word must be given in upper case, since the token's text is upper-cased before the compare.
bool RcCompiler::IsKeyword(const char* word) const {
    return Peek().kind == Token::Name && Upper(Peek().text) == word;
}

// Reports the line of the token at the current position. It always throws, so callers never
// continue past a call to it.
void RcCompiler::Fail(const std::string& what) const {
    throw RcError(m_script + ":" + std::to_string(Peek().line) + ": " + what);
}

// A script's define takes precedence over a built-in. Nested expansions are counted in
// m_defineDepth, and more than 16 fail. For example, "#define A B" with "#define B A" keeps
// expanding until that limit is passed and then reports A or B as defined in terms of itself.
int64_t RcCompiler::Constant(const std::string& name, int depth) {
    auto defined = m_defines.find(name);
    if (defined != m_defines.end()) {
        if (depth > 16 || m_defineDepth > 16) Fail(name + " is defined in terms of itself");
        // a define's text is an expression of its own
        std::vector<Token> saved;
        // The current tokens and position are saved so the define's text can be tokenized into an
        // empty list and parsed on its own. Both are restored afterwards, before any error about
        // an incomplete expression is raised.
        saved.swap(m_tokens);
        size_t savedPos = m_pos;
        m_pos = 0;
        ++m_defineDepth;
        Tokenize(defined->second);
        // Only the set bits count, truncated to signed 32 bits, so "0x80000000" gives -2147483648.
        int64_t value = static_cast<int32_t>(StyleExpression().set);
        // The whole text must be used up: a value such as "1 2" leaves a token before End and
        // fails.
        bool complete = Peek().kind == Token::End;
        --m_defineDepth;
        m_tokens.swap(saved);
        m_pos = savedPos;
        if (!complete) Fail("the value of " + name + " is not an expression");
        return value;
    }
    auto builtIn = BuiltIns().find(name);
    if (builtIn != BuiltIns().end()) return builtIn->second;
    Fail("unknown name " + name);
}

// One operand: an optional NOT, then a parenthesised expression, a unary minus, a number or a
// name. A parenthesised group returns only its set bits. negated tells StyleExpression to put this
// operand's bits into clear instead of set.
int64_t RcCompiler::Term(bool& negated) {
    negated = false;
    if (IsKeyword("NOT")) {
        Next();
        negated = true;
    }
    if (Accept("(")) {
        Style inner = StyleExpression();
        Expect(")");
        return inner.set;
    }
    if (Accept("-")) {
        bool inner = false;
        // The minus applies to the operand that follows; a NOT inside that operand is read but has
        // no effect on the result.
        return -Term(inner);
    }
    Token token = Next();
    if (token.kind == Token::Number) return token.number;
    if (token.kind == Token::Name) return Constant(token.text, 0);
    // Steps back so that Fail reports the line of the token that is not an operand.
    --m_pos;
    Fail("expected a number");
}

// Operands are read left to right with no precedence. "|" and "+" both OR the bits in, so "1 + 1"
// gives 1, not 2. For "WS_CHILD | NOT WS_VISIBLE", set is WS_CHILD and clear is WS_VISIBLE.
RcCompiler::Style RcCompiler::StyleExpression() {
    Style style;
    for (;;) {
        bool negated = false;
        int64_t value = Term(negated);
        if (negated)
            style.clear |= static_cast<uint32_t>(value);
        else
            style.set |= static_cast<uint32_t>(value);
        if (Accept("|")) continue;
        if (Accept("+")) continue;
        break;
    }
    return style;
}

// A plain value must not use NOT. The 32 set bits are read back as signed, so "-1" gives set
// 0xFFFFFFFF and returns -1.
int64_t RcCompiler::Number() {
    Style style = StyleExpression();
    if (style.clear) Fail("NOT is only allowed in styles");
    return static_cast<int32_t>(style.set);
}

// A number keeps its low 16 bits, and a defined or built-in name takes its value. Any other name,
// or a string, becomes text with ASCII letters upper-cased, so an undefined IDD_Main becomes
// "IDD_MAIN". The number 0 is rejected, and 65536 truncates to 0 and is rejected too; an empty
// string has neither text nor number and also fails.
ResourceId RcCompiler::Identifier(const Token& token, bool allowText) {
    ResourceId id;
    if (token.kind == Token::Number) {
        id.number = static_cast<uint16_t>(token.number);
    } else if (token.kind == Token::Name && (m_defines.count(token.text) || BuiltIns().count(token.text))) {
        id.number = static_cast<uint16_t>(Constant(token.text, 0));
    } else if (allowText && token.kind == Token::Name) {
        id.text = Widen(Upper(token.text));
    } else if (allowText && token.kind == Token::String) {
        id.text = token.string;
        for (char16_t& c : id.text)
            if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
    } else {
        Fail("expected a resource name");
    }
    if (id.text.empty() && id.number == 0) Fail("a resource number must not be 0");
    return id;
}

// Adjacent strings are joined into one, so "ab" "cd" gives "abcd".
std::u16string RcCompiler::Text() {
    if (Peek().kind != Token::String) Fail("expected a string");
    std::u16string text;
    while (Peek().kind == Token::String) text += Next().string;
    return text;
}

// Memory options may appear in any number and order and are ignored. The loop ends once a full
// pass finds none of them.
void RcCompiler::SkipMemoryOptions() {
    static const char* const kOptions[] = {"DISCARDABLE", "MOVEABLE", "FIXED", "PURE", "IMPURE", "PRELOAD", "LOADONCALL"};
    for (;;) {
        bool skipped = false;
        for (const char* option : kOptions) {
            if (IsKeyword(option)) {
                Next();
                skipped = true;
            }
        }
        if (!skipped) return;
    }
}

// Parses one top-level statement. LANGUAGE changes m_language for every resource parsed after it.
// STRINGTABLE has no name; any other statement starts with a resource name followed by DIALOG,
// DIALOGEX or a type.
void RcCompiler::Statement() {
    if (IsKeyword("LANGUAGE")) {
        Next();
        int64_t primary = Number();
        Expect(",");
        int64_t sub = Number();
        m_language = static_cast<uint16_t>(MAKELANGID(primary, sub));
        return;
    }
    if (IsKeyword("STRINGTABLE")) {
        Next();
        StringTable();
        return;
    }
    Token nameToken = Next();
    ResourceId name = Identifier(nameToken, true);
    if (IsKeyword("DIALOGEX") || IsKeyword("DIALOG")) {
        bool extended = IsKeyword("DIALOGEX");
        Next();
        Dialog(name, extended);
        return;
    }
    Token typeToken = Next();
    ResourceId type;
    // Only RCDATA is mapped to a type number here; any other type is read by Identifier as a
    // number, a defined name or upper-cased text.
    if (typeToken.kind == Token::Name && Upper(typeToken.text) == "RCDATA")
        type.number = kRcDataType;
    else
        type = Identifier(typeToken, true);
    FileResource(name, type);
}

// A LANGUAGE line inside the table applies to this table alone and must come after any memory
// options. String ids are stored under (language, block), with block = id / 16 + 1. m_strings
// outlives a single table, so the same id in the same language fails even across separate
// STRINGTABLE statements.
void RcCompiler::StringTable() {
    SkipMemoryOptions();
    uint16_t language = m_language;
    if (IsKeyword("LANGUAGE")) {
        Next();
        int64_t primary = Number();
        Expect(",");
        language = static_cast<uint16_t>(MAKELANGID(primary, Number()));
    }
    if (!Accept("{")) {
        if (!IsKeyword("BEGIN")) Fail("expected BEGIN");
        Next();
    }
    for (;;) {
        if (Accept("}")) break;
        if (IsKeyword("END")) {
            Next();
            break;
        }
        if (Peek().kind == Token::End) Fail("missing END of the string table");
        int64_t id = Number();
        // The range is checked before the id is narrowed to 16 bits, so 70000 fails here instead
        // of wrapping.
        if (id < 0 || id > 0xFFFF) Fail("a string id must be 0 to 65535");
        // The comma between the id and its text is optional.
        Accept(",");
        std::u16string text = Text();
        // For id 101, the block is 101 / 16 + 1 = 7, and the entry keeps the full id 101.
        auto& block = m_strings[{language, static_cast<uint16_t>(id / 16 + 1)}];
        if (!block.emplace(static_cast<uint16_t>(id), text).second)
            Fail("string " + std::to_string(id) + " is defined twice");
    }
}

// CONTROL takes text, id, class, style and the four position values; the short forms take their
// class ordinal and default style from the table. WS_CHILD | WS_VISIBLE is always added to the
// base that the script's style expression is applied to. For LTEXT "Name:", IDC_STATIC, 7, 9, 40,
// 8, the class is 0x82 and the base style is SS_LEFT | WS_GROUP | WS_CHILD | WS_VISIBLE.
RcCompiler::Control RcCompiler::ControlStatement(const std::string& keyword) {
    struct Kind {
        const char* word;
        uint16_t windowClass;
        uint32_t style;
        bool hasText;
    };
    static const Kind kKinds[] = {
        {"LTEXT", 0x82, SS_LEFT | WS_GROUP, true},
        {"CTEXT", 0x82, SS_CENTER | WS_GROUP, true},
        {"RTEXT", 0x82, SS_RIGHT | WS_GROUP, true},
        {"PUSHBUTTON", 0x80, BS_PUSHBUTTON | WS_TABSTOP, true},
        {"DEFPUSHBUTTON", 0x80, BS_DEFPUSHBUTTON | WS_TABSTOP, true},
        {"GROUPBOX", 0x80, BS_GROUPBOX, true},
        {"AUTOCHECKBOX", 0x80, BS_AUTOCHECKBOX | WS_TABSTOP, true},
        {"AUTORADIOBUTTON", 0x80, BS_AUTORADIOBUTTON, true},
        {"EDITTEXT", 0x81, ES_LEFT | WS_BORDER | WS_TABSTOP, false},
    };
    Control control;
    const uint32_t always = WS_CHILD | WS_VISIBLE;
    auto position = [&]() {
        control.x = static_cast<int16_t>(Number());
        Expect(",");
        control.y = static_cast<int16_t>(Number());
        Expect(",");
        control.cx = static_cast<int16_t>(Number());
        Expect(",");
        control.cy = static_cast<int16_t>(Number());
    };
    // A control's text is either a string or a number, which is stored as an ordinal.
    auto text = [&]() {
        if (Peek().kind == Token::String) {
            control.text.text = Text();
        } else {
            control.text.number = static_cast<uint16_t>(Number());
        }
    };
    if (keyword == "CONTROL") {
        text();
        Expect(",");
        control.id = static_cast<uint32_t>(Number());
        Expect(",");
        if (Peek().kind != Token::String) Fail("expected the control's class name");
        std::u16string windowClass = Text();
        // The six class names are matched in any letter case and become ordinals 0x80 plus their
        // index, so "Edit" gives 0x81. Any other class is kept as text in its original case.
        static const char* const kAtoms[] = {"BUTTON", "EDIT", "STATIC", "LISTBOX", "SCROLLBAR", "COMBOBOX"};
        std::u16string upper = windowClass;
        for (char16_t& c : upper)
            if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
        for (uint16_t k = 0; k < 6; ++k)
            if (upper == Widen(kAtoms[k])) control.windowClass.number = static_cast<uint16_t>(0x80 + k);
        if (!control.windowClass.number) control.windowClass.text = windowClass;
        Expect(",");
        control.style = StyleExpression().Apply(always);
        Expect(",");
        position();
        // The extended style and the help id are optional and must come in this order.
        if (Accept(",")) control.exStyle = StyleExpression().Apply(0);
        if (Accept(",")) control.helpId = static_cast<uint32_t>(Number());
        return control;
    }
    for (const Kind& kind : kKinds) {
        if (keyword != kind.word) continue;
        // EDITTEXT has no text field, so its id comes first.
        if (kind.hasText) {
            text();
            Expect(",");
        }
        control.id = static_cast<uint32_t>(Number());
        Expect(",");
        position();
        control.windowClass.number = kind.windowClass;
        Style style;
        if (Accept(",")) style = StyleExpression();
        control.style = style.Apply(kind.style | always);
        if (Accept(",")) control.exStyle = StyleExpression().Apply(0);
        if (Accept(",")) control.helpId = static_cast<uint32_t>(Number());
        return control;
    }
    // keyword arrives upper-cased from Dialog, so a word that matches neither CONTROL nor the
    // table fails here.
    Fail("unknown control statement " + keyword);
}

// The four coordinates may be followed by a help id for either form. Option statements may come in
// any order until the first word that is not one of them. A STYLE statement replaces the default
// WS_POPUP | WS_BORDER | WS_SYSMENU entirely. The charset defaults to 1. CHARACTERISTICS and
// VERSION values are read and discarded.
void RcCompiler::Dialog(const ResourceId& name, bool extended) {
    SkipMemoryOptions();
    int16_t rect[4];
    for (int k = 0; k < 4; ++k) {
        if (k) Expect(",");
        rect[k] = static_cast<int16_t>(Number());
    }
    uint32_t helpId = 0;
    if (Accept(",")) helpId = static_cast<uint32_t>(Number());
    uint32_t style = WS_POPUP | WS_BORDER | WS_SYSMENU;
    uint32_t exStyle = 0;
    std::u16string caption, face;
    ResourceId menu, windowClass;
    uint16_t pointSize = 0, weight = 0;
    uint8_t italic = 0, charset = 1;
    bool hasFont = false, hasCaption = false;
    uint16_t language = m_language;
    for (;;) {
        if (IsKeyword("STYLE")) {
            Next();
            style = StyleExpression().Apply(0);
        } else if (IsKeyword("EXSTYLE")) {
            Next();
            exStyle = StyleExpression().Apply(0);
        } else if (IsKeyword("CAPTION")) {
            Next();
            caption = Text();
            hasCaption = true;
        } else if (IsKeyword("FONT")) {
            Next();
            hasFont = true;
            pointSize = static_cast<uint16_t>(Number());
            Expect(",");
            face = Text();
            if (Accept(",")) weight = static_cast<uint16_t>(Number());
            if (Accept(",")) italic = static_cast<uint8_t>(Number());
            if (Accept(",")) charset = static_cast<uint8_t>(Number());
        } else if (IsKeyword("CLASS")) {
            Next();
            windowClass.text = Text();
        } else if (IsKeyword("MENU")) {
            Next();
            menu = Identifier(Next(), true);
        } else if (IsKeyword("LANGUAGE")) {
            Next();
            int64_t primary = Number();
            Expect(",");
            language = static_cast<uint16_t>(MAKELANGID(primary, Number()));
        } else if (IsKeyword("CHARACTERISTICS") || IsKeyword("VERSION")) {
            Next();
            Number();
        } else {
            break;
        }
    }
    // Added after the option loop, so a STYLE statement cannot remove WS_CAPTION when there is a
    // CAPTION, nor DS_SETFONT when there is a FONT.
    if (hasCaption) style |= WS_CAPTION;
    if (hasFont) style |= DS_SETFONT;
    if (!Accept("{")) {
        if (!IsKeyword("BEGIN")) Fail("expected BEGIN");
        Next();
    }
    std::vector<Control> controls;
    for (;;) {
        if (Accept("}")) break;
        if (IsKeyword("END")) {
            Next();
            break;
        }
        if (Peek().kind != Token::Name) Fail("expected a control statement");
        controls.push_back(ControlStatement(Upper(Next().text)));
    }
    // The template stores the control count in one 16-bit word.
    if (controls.size() > 0xFFFF) Fail("too many controls");

    Resource resource;
    resource.type.number = kDialogType;
    resource.name = name;
    resource.language = language;
    std::vector<uint8_t>& out = resource.data;
    // The extended header is version 1 and the 0xFFFF signature, then help id, extended style and
    // style. The classic header has style then extended style. Both headers continue with the
    // count, the rectangle, the menu, the class and the caption.
    if (extended) {
        PutWord(out, 1);
        PutWord(out, 0xFFFF);
        PutDword(out, helpId);
        PutDword(out, exStyle);
        PutDword(out, style);
    } else {
        PutDword(out, style);
        PutDword(out, exStyle);
    }
    PutWord(out, static_cast<uint32_t>(controls.size()));
    for (int16_t v : rect) PutWord(out, static_cast<uint16_t>(v));
    // A dialog without a menu writes a single zero word.
    if (menu.text.empty() && !menu.number)
        PutWord(out, 0);
    else
        PutId(out, menu);
    PutId(out, windowClass);
    PutText(out, caption);
    // The font block is written whenever the final style has DS_SETFONT. That also happens when a
    // STYLE expression names DS_SETFONT without a FONT statement, and then the point size is 0 and
    // the face is empty.
    if (style & DS_SETFONT) {
        PutWord(out, pointSize);
        if (extended) {
            PutWord(out, weight);
            out.push_back(italic);
            out.push_back(charset);
        }
        PutText(out, face);
    }
    // Each control item starts on a 4-byte boundary of the resource data.
    for (const Control& control : controls) {
        AlignDword(out);
        if (extended) {
            PutDword(out, control.helpId);
            PutDword(out, control.exStyle);
            PutDword(out, control.style);
        } else {
            PutDword(out, control.style);
            PutDword(out, control.exStyle);
        }
        PutWord(out, static_cast<uint16_t>(control.x));
        PutWord(out, static_cast<uint16_t>(control.y));
        PutWord(out, static_cast<uint16_t>(control.cx));
        PutWord(out, static_cast<uint16_t>(control.cy));
        // The extended form stores a 32-bit control id; the classic form keeps only the low 16
        // bits.
        if (extended)
            PutDword(out, control.id);
        else
            PutWord(out, control.id & 0xFFFF);
        PutId(out, control.windowClass);
        PutId(out, control.text);
        PutWord(out, 0);  // no creation data
    }
    Add(std::move(resource));
}

// The file name's UTF-16 units are each narrowed to a char, so the name is taken as ASCII. The
// file is found next to the script or in the include folders, and its bytes become the resource
// data unchanged, under the current m_language.
void RcCompiler::FileResource(const ResourceId& name, const ResourceId& type) {
    SkipMemoryOptions();
    if (Peek().kind != Token::String) Fail("expected the resource's file name");
    std::u16string wide = Text();
    std::string file(wide.begin(), wide.end());
    std::string path = FindFile(file, m_script);
    if (path.empty()) Fail("cannot find " + file);
    std::ifstream in(path, std::ios::binary);
    Resource resource;
    resource.type = type;
    resource.name = name;
    resource.language = m_language;
    resource.data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    m_dependencies.insert(path);
    Add(std::move(resource));
}

// Two resources conflict when their types and names are equivalent under < and their languages are
// equal. The same name in another language is allowed. The check is a linear scan over everything
// added so far.
void RcCompiler::Add(Resource resource) {
    for (const Resource& other : m_resources) {
        if (!(other.type < resource.type) && !(resource.type < other.type) && !(other.name < resource.name) &&
            !(resource.name < other.name) && other.language == resource.language)
            Fail("the resource is defined twice");
    }
    m_resources.push_back(std::move(resource));
}

// String tables are built only here: the file and dialog resources come first, then one resource
// per (language, block) in m_strings order. Each block holds 16 entries, each a length word
// followed by that many units with no terminator; a missing id is written as length 0. Block 7
// covers ids 96 to 111, so id 101 is entry 5.
std::vector<Resource> RcCompiler::Resources() const {
    std::vector<Resource> all = m_resources;
    for (const auto& [key, strings] : m_strings) {
        Resource block;
        block.type.number = kStringType;
        block.name.number = key.second;
        block.language = key.first;
        // The first id of the block: (7 - 1) * 16 = 96 for block 7.
        uint16_t first = static_cast<uint16_t>((key.second - 1) * 16);
        for (uint16_t k = 0; k < 16; ++k) {
            auto found = strings.find(static_cast<uint16_t>(first + k));
            std::u16string text = found == strings.end() ? std::u16string() : found->second;
            PutWord(block.data, static_cast<uint32_t>(text.size()));
            for (char16_t c : text) PutWord(block.data, c);
        }
        all.push_back(std::move(block));
    }
    return all;
}

}  // namespace qvrc
