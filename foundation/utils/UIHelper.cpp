// The UI-testing flags of the registry and pseudo-localised text.
#include "foundation/utils/UIHelper.h"

#include "foundation/logging/LogFunction.h"
#include "foundation/utils/LanguageMap.h"
#include "foundation/utils/UtilsLog.h"
#include "foundation/winapi/RegistryApi.h"

namespace QVUtils {

namespace {

QVLogging::CLogSourceFile g_sourceFile(u"UIHelper");

std::u16string Wrapped(const std::u16string& line, bool withFill) {
    // An empty line becomes "{}" with no fill, whatever withFill says.
    if (line.empty()) return u"{}";
    if (!withFill) return u"{ " + line + u" }";
    // A 20-character line gives (8 + 1) / 2 = 4 fill characters per side; lines of one or two
    // characters compute 0 and are raised to 1.
    size_t n = (line.size() * 4 / 10 + 1) / 2;
    if (n < 1) n = 1;
    std::u16string fill;
    // Positions 6, 13, 20… get a blank, so seven fill characters read "______ ".
    for (size_t i = 0; i < n; ++i) fill.push_back(i % 7 == 6 ? u' ' : u'_');
    return u"{" + fill + u" " + line + u" " + fill + u"}";
}

bool ReadDword(HKEY key, const WCHAR* name, DWORD& value) {
    DWORD type = 0, size = sizeof(value);
    DWORD data = 0;
    if (QVWinApi::g_pRegistryApi->RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(&data), &size) !=
            ERROR_SUCCESS ||
        type != REG_DWORD)
        return false;
    value = data;
    return true;
}

}  // namespace

CUIHelper::~CUIHelper() = default;

void CUIHelper::PseudoLocalize(std::u16string& text) const { text = PseudoLocalized(text, false); }

std::u16string CUIHelper::PseudoLocalized(const std::u16string& text, bool withFill) {
    std::u16string out;
    size_t lines = 0, start = 0;
    bool closedBeforeLastBreak = false;
    while (start <= text.size()) {
        size_t lf = text.find(u'\n', start);
        if (lf == std::u16string::npos) break;
        // A '\r' before the '\n' stays in the break, so "a\r\nb" gives "{{ a }\r\n{ b }}".
        size_t end = (lf > start && text[lf - 1] == u'\r') ? lf - 1 : lf;
        std::u16string brk = text.substr(end, lf + 1 - end);
        ++lines;
        out += Wrapped(text.substr(start, end - start), withFill);
        start = lf + 1;
        // For "a\nb\n" the outer brace is placed before the last break: "{{ a }\n{ b }}\n"; a
        // single line like "a\n" gets no outer braces: "{ a }\n".
        if (start == text.size() && lines > 1) {
            out += u"}";  // the text ends with a break: its outer brace goes before it
            closedBeforeLastBreak = true;
        }
        out += brk;
    }
    std::u16string rest = text.substr(start);
    if (!rest.empty()) {
        ++lines;
        out += Wrapped(rest, withFill);
    }
    if (lines >= 2) {
        out = u"{" + out;
        if (!closedBeforeLastBreak) out += u"}";
    }
    return out;
}

void CUIHelper::GetUIFlags(bool& testing, bool& pseudoStrings, LANGID& language) {
    QVLogging::CLogFunction log(UtilsLogModule(), &g_sourceFile, u"QVUtils::CUIHelper::GetUIFlags", __LINE__);
    testing = false;
    pseudoStrings = false;
    HKEY key = nullptr;
    if (QVWinApi::g_pRegistryApi->RegOpenKeyExW(HKEY_CURRENT_USER, u"SOFTWARE\\ZQ\\QV\\UITesting", 0, KEY_READ, &key) ==
        ERROR_SUCCESS) {
        DWORD value = 0;
        if (ReadDword(key, u"On", value)) testing = value != 0;
        if (testing) {
            if (ReadDword(key, u"UsePseudoStrings", value)) pseudoStrings = value != 0;
            // The registry language applies only when the caller passed 0.
            if (language == 0 && ReadDword(key, u"LangID", value)) language = static_cast<LANGID>(value);
        }
        QVWinApi::g_pRegistryApi->RegCloseKey(key);
    }
    // The mapping runs even when the key could not be opened.
    language = CLanguageMap::MapLanguageID(language);
}

}  // namespace QVUtils
