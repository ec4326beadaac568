// INI files through the system's profile functions: the product's config.ini and the per-device files.
#include "foundation/utils/IniFile.h"

#include "platform/format.h"

#include <climits>
#include <vector>

namespace QVUtils {

namespace {

// GetString's buffers start at this size and double from it.
const DWORD kBufferStep = 512;                   // the first read's size in characters
// Once a buffer reaches this size the read loop stops, so a value at least this long comes back
// cut.
const DWORD kMaxBufferChars = kBufferStep << 17;  // 64 Mi characters, more than any INI file the system reads
// An INT prints as at most 11 characters ("-2147483648"), so WriteInt refuses any formatted text
// this long or longer.
const size_t kMaxIntChars = 32;

// The standard text-to-integer conversion: blanks, an optional sign, then decimal digits;
// clamped to the range of a 32-bit integer.
INT LeadingInteger(const std::u16string& text) {
    // Skips spaces and the control characters tab through carriage return.
    size_t i = 0;
    while (i < text.size() && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r'))) ++i;
    bool negative = false;
    // Only one sign is taken: "+-5" stops at the second sign and gives 0.
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
    long long value = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        value = value * 10 + (text[i] - u'0');
        // Stopping just past INT_MAX + 1 keeps long long from overflowing, and still lets
        // "-2147483648" reach INT_MIN exactly; e.g. "99999999999" stops early and clamps to
        // INT_MAX.
        if (value > static_cast<long long>(INT_MAX) + 1) break;
    }
    if (negative) value = -value;
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<INT>(value);
}

// Folds only ASCII A to Z; both texts must end together, so "TRUE" matches "true" but "true " does
// not.
bool EqualsIgnoringCase(const std::u16string& text, const char16_t* ascii) {
    size_t i = 0;
    for (; i < text.size() && ascii[i]; ++i) {
        char16_t a = text[i] >= u'A' && text[i] <= u'Z' ? text[i] + 32 : text[i];
        char16_t b = ascii[i] >= u'A' && ascii[i] <= u'Z' ? ascii[i] + 32 : ascii[i];
        if (a != b) return false;
    }
    return i == text.size() && ascii[i] == 0;
}

}  // namespace

bool CIniFile::SetFileName(const std::u16string& fileName) {
    if (fileName.empty()) return false;
    m_fileName = fileName;
    return true;
}

std::u16string CIniFile::GetFileName() { return m_fileName; }

std::string CIniFile::NarrowFileName() const {
    std::string narrow;
    narrow.reserve(m_fileName.size());
    for (char16_t c : m_fileName) narrow.push_back(static_cast<char>(c & 0xFF));
    return narrow;
}

bool CIniFile::GetString(const std::string& section, const std::string& key, std::string& value) {
    std::string file = NarrowFileName();
    std::vector<char> buffer(kBufferStep);
    DWORD count;
    while (true) {
        // The empty default makes a missing key read as count 0.
        count = ::GetPrivateProfileStringA(section.c_str(), key.c_str(), "", buffer.data(),
                                           static_cast<DWORD>(buffer.size()), file.c_str());
        // A value that does not fit is cut and the call returns size - 1, so a 600-character value
        // read into 512 gives 511 and is read again into 1024, giving 600.
        if (count < buffer.size() - 1 || buffer.size() >= kMaxBufferChars) break;
        buffer.assign(buffer.size() * 2, 0);  // doubling: a long value costs a few reads, not one per 512 characters
    }
    // count excludes the terminator, so the value is exactly the characters read.
    value.assign(buffer.data(), count);
    return count != 0;
}

bool CIniFile::GetString(const std::u16string& section, const std::u16string& key, std::u16string& value) {
    std::vector<WCHAR> buffer(kBufferStep);
    DWORD count;
    while (true) {
        count = ::GetPrivateProfileStringW(section.c_str(), key.c_str(), u"", buffer.data(),
                                           static_cast<DWORD>(buffer.size()), m_fileName.c_str());
        if (count < buffer.size() - 1 || buffer.size() >= kMaxBufferChars) break;
        buffer.assign(buffer.size() * 2, 0);  // doubling: a long value costs a few reads, not one per 512 characters
    }
    value.assign(buffer.data(), count);
    return count != 0;
}

bool CIniFile::WriteString(const std::string& section, const std::string& key, const std::string& value) {
    return ::WritePrivateProfileStringA(section.c_str(), key.c_str(), value.c_str(), NarrowFileName().c_str()) !=
           FALSE;
}

bool CIniFile::WriteString(const std::u16string& section, const std::u16string& key, const std::u16string& value) {
    return ::WritePrivateProfileStringW(section.c_str(), key.c_str(), value.c_str(), m_fileName.c_str()) != FALSE;
}

bool CIniFile::ReadString(const std::u16string& section, const std::u16string& key, std::u16string& value) {
    std::u16string read;
    // Reads into a local so the caller's text is replaced only when a non-empty value was found.
    if (!GetString(section, key, read)) return false;
    value = read;
    return true;
}

bool CIniFile::WriteText(const std::u16string& section, const std::u16string& key, const std::u16string& value) {
    // With no NUL, find gives npos and substr takes the whole text.
    return WriteString(section, key, value.substr(0, value.find(u'\0')));
}

bool CIniFile::GetInt(const std::u16string& section, const std::u16string& key, INT& value) {
    std::u16string text;
    if (!GetString(section, key, text)) return false;
    // value is set even when false is returned, e.g. 0 for "abc".
    value = LeadingInteger(text);
    // "00", "-0" or "x" also give 0 but return false; only the exact text "0" counts.
    return value != 0 || text == u"0";
}

bool CIniFile::WriteInt(const std::u16string& section, const std::u16string& key, INT value) {
    std::u16string text = plat::Format(u"%d", value);
    if (text.empty() || text.size() >= kMaxIntChars) return false;
    return WriteString(section, key, text);
}

bool CIniFile::GetBool(const std::u16string& section, const std::u16string& key, bool& value) {
    std::u16string text;
    if (!GetString(section, key, text)) return false;
    // A present value other than "true" gives false and still returns true; a missing or empty
    // value leaves value untouched.
    value = EqualsIgnoringCase(text, u"true");
    return true;
}

bool CIniFile::WriteBool(const std::u16string& section, const std::u16string& key, bool value) {
    return WriteString(section, key, value ? u"true" : u"false");
}

bool CIniFile::DeleteKey(const std::u16string& section, const std::u16string& key) {
    // A null value makes the profile function delete the key.
    return ::WritePrivateProfileStringW(section.c_str(), key.c_str(), nullptr, m_fileName.c_str()) != FALSE;
}

}  // namespace QVUtils
