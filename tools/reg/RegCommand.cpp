// The `reg` command: argument parsing, the four operations and the .reg text it writes.
#include "tools/reg/RegCommand.h"

#include <windows.h>

#include "platform/regseed.h"
#include "platform/text.h"
#include "platform/unique_handle.h"
#include "platform/unique_hkey.h"

#include <cstring>
#include <filesystem>
#include <system_error>

namespace QVTools {
namespace {

// ---- messages ----

constexpr std::u16string_view kDone = u"The operation completed successfully.\n";
// The not-found text stands for both a missing key and a missing value; RegistryError prints it
// for ERROR_FILE_NOT_FOUND and ERROR_KEY_DELETED alike.
constexpr std::u16string_view kNotFound =
    u"ERROR: The system was unable to find the specified registry key or value.\n";
// The cancel text goes to the output stream, not the error stream, and every operation that prints
// it still returns the exit status 1.
constexpr std::u16string_view kCanceled = u"The operation was canceled by the user.\n";
constexpr std::u16string_view kFileOpenError = u"ERROR: Error opening the file. There may be a disk or file system error.\n";

// A .reg file larger than this is refused rather than read into memory.
constexpr LONGLONG kMaxImportBytes = 64LL * 1024 * 1024;

// The order of these operations is the order of kUsage's texts. Usage indexes that array with the
// enumerator's value, so None picks the general help and Export the fifth text; moving an
// operation means moving its text too.
enum class Operation { None, Query, Delete, Import, Export };

// Names the operation in the "Type ... /?" hint, so an error in a known operation points at that
// operation's own help, while None gives the bare "REG".
std::u16string UsageName(Operation op) {
    switch (op) {
    case Operation::Query: return u"REG QUERY";
    case Operation::Delete: return u"REG DELETE";
    case Operation::Import: return u"REG IMPORT";
    case Operation::Export: return u"REG EXPORT";
    case Operation::None: break;
    }
    return u"REG";
}

int InvalidSyntax(IRegConsole& console, Operation op) {
    console.Err(u"ERROR: Invalid syntax.\nType \"" + UsageName(op) + u" /?\" for usage.\n");
    return 1;
}

// Both error helpers write to the error stream and return 1, so callers can return their result
// directly.
int InvalidKeyName(IRegConsole& console, Operation op) {
    console.Err(u"ERROR: Invalid key name.\nType \"" + UsageName(op) + u" /?\" for usage.\n");
    return 1;
}

// The system's text for an error code, without its line end.
std::u16string SystemMessage(DWORD code) {
    WCHAR buffer[512] = {};
    // The text is capped at 512 characters. FormatMessageW returns 0 when it has no text, which
    // leaves text empty and gives the numeric fallback, e.g. "Error 1234.".
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                  buffer, 512, nullptr);
    std::u16string text(buffer, length);
    while (!text.empty() && (text.back() == u'\n' || text.back() == u'\r' || text.back() == u' ')) text.pop_back();
    if (text.empty()) text = u"Error " + plat::Utf8ToUtf16(std::to_string(code)) + u".";
    return text;
}

int RegistryError(IRegConsole& console, LONG code) {
    // A missing key or value and a key deleted under an open handle print the same not-found line;
    // any other code gets the system's text with an "ERROR: " prefix.
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_KEY_DELETED) {
        console.Err(kNotFound);
    } else {
        console.Err(u"ERROR: " + SystemMessage(static_cast<DWORD>(code)) + u"\n");
    }
    return 1;
}

// Indexed by Operation: entry 0 is the general help for None, then Query, Delete, Import and
// Export, in the enum's order.
const char16_t* const kUsage[] = {
    u"REG Operation [Parameter List]\n"
    u"\n"
    u"  Operation  [ QUERY | DELETE | IMPORT | EXPORT ]\n"
    u"\n"
    u"Return Code: 0 - Successful, 1 - Failed\n"
    u"\n"
    u"For help on a specific operation type:\n"
    u"\n"
    u"  REG Operation /?\n",
    // Query
    u"REG QUERY KeyName [/v ValueName | /ve] [/s]\n"
    u"\n"
    u"  KeyName    ROOTKEY\\SubKey, ROOTKEY one of HKLM, HKCU, HKCR, HKU\n"
    u"  /v         the value ValueName of the key\n"
    u"  /ve        the default value of the key\n"
    u"  /s         the key and all its subkeys\n",
    // Delete
    u"REG DELETE KeyName [/v ValueName | /ve | /va] [/f]\n"
    u"\n"
    u"  KeyName    ROOTKEY\\SubKey, ROOTKEY one of HKLM, HKCU, HKCR, HKU\n"
    u"  /v         delete the value ValueName of the key\n"
    u"  /ve        delete the default value of the key\n"
    u"  /va        delete all values of the key\n"
    u"  /f         delete without asking\n"
    u"  Without /v, /ve or /va the key and all its subkeys are deleted.\n",
    // Import
    u"REG IMPORT FileName\n"
    u"\n"
    u"  FileName   a .reg file (REGEDIT4 or version 5.00; UTF-16 with BOM, UTF-8 or ANSI)\n"
    u"             named by a Windows path (C:\\... lies under the platform root) or a host path\n",
    // Export
    u"REG EXPORT KeyName FileName [/y]\n"
    u"\n"
    u"  KeyName    ROOTKEY\\SubKey, ROOTKEY one of HKLM, HKCU, HKCR, HKU\n"
    u"  FileName   the .reg file to write (version 5.00, UTF-16 with BOM)\n"
    u"  /y         overwrite an existing file without asking\n",
};

int Usage(IRegConsole& console, Operation op) {
    console.Out(kUsage[static_cast<int>(op)]);
    return 0;
}

// Asks a yes/no question; anything but yes, after a few tries or at the end of input, is no.
bool Confirm(IRegConsole& console, const std::u16string& question) {
    // At most eight prompts are made. An answer other than y, yes, n or no, in any case, asks
    // again, and after the eighth such answer the result is no.
    for (int tries = 0; tries < 8; ++tries) {
        console.Out(question + u" (Yes/No)? ");
        std::u16string answer;
        // At the end of input the prompt line is closed with a newline so the cancel message that
        // follows starts on its own line, and the answer is no.
        if (!console.ReadLine(answer)) {
            console.Out(u"\n");
            return false;
        }
        while (!answer.empty() && (answer.back() == u' ' || answer.back() == u'\r')) answer.pop_back();
        while (!answer.empty() && answer.front() == u' ') answer.erase(0, 1);
        if (plat::EqualsNoCase(answer, u"y") || plat::EqualsNoCase(answer, u"yes")) return true;
        if (plat::EqualsNoCase(answer, u"n") || plat::EqualsNoCase(answer, u"no")) return false;
    }
    return false;
}

// ---- arguments ----

struct KeyName {
    // Stays null until ParseKeyName matches a root name; ParseKeyName returns Invalid while it is
    // null.
    HKEY root = nullptr;
    std::u16string rootName;  // the long form, as the output shows it
    std::u16string subKey;    // without leading or trailing backslashes; empty for the root itself
    // Gives e.g. "HKEY_CURRENT_USER\Software" for HKCU\Software and just "HKEY_CURRENT_USER" for
    // the bare root; all listings and questions show this form.
    std::u16string Full() const { return subKey.empty() ? rootName : rootName + u"\\" + subKey; }
};

enum class KeyParse { Ok, Invalid, Remote };

KeyParse ParseKeyName(std::u16string_view text, KeyName& key) {
    // A name starting with two backslashes names another machine, which RunReg answers with its
    // own message instead of the invalid-key error.
    if (text.substr(0, 2) == u"\\\\") return KeyParse::Remote;
    size_t slash = text.find(u'\\');
    std::u16string_view root = text.substr(0, slash);
    // Without a backslash the whole text is the root and the subkey stays empty, so "HKLM" names
    // HKEY_LOCAL_MACHINE itself.
    std::u16string_view rest = slash == std::u16string_view::npos ? std::u16string_view() : text.substr(slash + 1);
    static const struct {
        std::u16string_view shortName;
        std::u16string_view longName;
        HKEY key;
    } roots[] = {{u"HKLM", u"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
                 {u"HKCU", u"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
                 {u"HKCR", u"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
                 {u"HKU", u"HKEY_USERS", HKEY_USERS}};
    key.root = nullptr;
    for (const auto& r : roots) {
        // Short and long names match in any case, so "hkcu" and "HKEY_Current_User" both pick
        // HKEY_CURRENT_USER; the long form is kept for output.
        if (plat::EqualsNoCase(root, r.shortName) || plat::EqualsNoCase(root, r.longName)) {
            key.root = r.key;
            key.rootName = std::u16string(r.longName);
        }
    }
    if (!key.root) return KeyParse::Invalid;
    while (!rest.empty() && rest.back() == u'\\') rest.remove_suffix(1);
    // Every part of the path must have a name: no "\\" runs and no leading backslash.
    if (!rest.empty() && (rest.front() == u'\\' || rest.find(u"\\\\") != std::u16string_view::npos))
        return KeyParse::Invalid;
    // Trace: "HKCU\Software\" loses its trailing backslash and gives subKey "Software"; HKCU
    // followed by two backslashes leaves rest starting with a backslash and is Invalid.
    key.subKey = std::u16string(rest);
    return KeyParse::Ok;
}

// One parsed command line. ParseSwitches fills the flags, RunReg the key and file, and each
// operation reads only the fields its switches allow.
struct Request {
    Operation op = Operation::None;
    KeyName key;
    std::u16string file;
    bool value = false;       // /v NAME
    std::u16string valueName;
    bool defaultValue = false;  // /ve (also /v with an empty name)
    bool allValues = false;     // /va
    bool recurse = false;       // /s
    bool force = false;         // /f
    bool overwrite = false;     // /y
    bool help = false;          // /?
};

// A switch is a slash or dash followed only by letters, digits, '?' or ':'. "/y" and "-VE" are
// switches, while "/tmp/x.reg" and "-" are positionals; an unknown switch word such as "/x" makes
// ParseSwitches fail instead of being taken as a file.
bool IsSwitchLike(std::u16string_view arg) {
    if (arg.size() < 2 || (arg[0] != u'/' && arg[0] != u'-')) return false;
    // "/tmp/x.reg" is a host path, not a switch: a switch is one short word.
    for (char16_t c : arg.substr(1))
        if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'?' ||
              c == u':'))
            return false;
    return true;
}

// Fills the request from the arguments after the operation; false on a syntax error.
bool ParseSwitches(const std::vector<std::u16string>& args, Request& request,
                   std::vector<std::u16string>& positional) {
    bool sawV = false, sawVe = false, sawVa = false, sawS = false, sawF = false, sawY = false;
    // Index 0 is the operation word, already read by RunReg.
    for (size_t i = 1; i < args.size(); ++i) {
        const std::u16string& arg = args[i];
        if (!IsSwitchLike(arg)) {
            positional.push_back(arg);
            continue;
        }
        // Switch names are compared in lower case, so "/V" and "-v" are the same switch.
        std::u16string name = plat::ToLower(std::u16string_view(arg).substr(1));
        // once rejects a switch given twice, e.g. "/s /s" is a syntax error.
        auto once = [](bool& seen) {
            if (seen) return false;
            seen = true;
            return true;
        };
        const Operation op = request.op;
        if (name == u"?") {
            // "/?" means help only as the sole argument after the operation; with anything else
            // beside it the line is a syntax error.
            if (args.size() != 2) return false;
            request.help = true;
        } else if (name == u"v" && (op == Operation::Query || op == Operation::Delete)) {
            // /v takes the next argument as the name whatever it looks like, so "/v /s" names a
            // value "/s"; with no argument left it is a syntax error.
            if (!once(sawV) || i + 1 >= args.size()) return false;
            request.valueName = args[++i];
            request.value = true;
        } else if (name == u"ve" && (op == Operation::Query || op == Operation::Delete)) {
            if (!once(sawVe)) return false;
            request.defaultValue = true;
        } else if (name == u"va" && op == Operation::Delete) {
            if (!once(sawVa)) return false;
            request.allValues = true;
        } else if (name == u"s" && op == Operation::Query) {
            if (!once(sawS)) return false;
            request.recurse = true;
        } else if (name == u"f" && op == Operation::Delete) {
            if (!once(sawF)) return false;
            request.force = true;
        } else if (name == u"y" && op == Operation::Export) {
            if (!once(sawY)) return false;
            request.overwrite = true;
        } else {
            return false;
        }
    }
    // /v, /ve and /va exclude one another: each bool adds 0 or 1, so any two together exceed 1.
    if (sawV + sawVe + sawVa > 1) return false;
    // An empty name after /v means the default value. The request is turned into /ve, so Query and
    // Delete handle both spellings through one path.
    if (request.value && request.valueName.empty()) {
        request.value = false;
        request.defaultValue = true;
    }
    return true;
}

// A file argument as the platform's file functions take it: Windows paths ("C:\...", "\...")
// stay as they are, host paths are made absolute against the working folder.
std::u16string ResolveFile(const std::u16string& arg) {
    // The argument is never empty here, because RunReg refuses an empty file name before Import or
    // Export resolves it.
    bool drive = arg.size() >= 2 && arg[1] == u':' &&
                 ((arg[0] >= u'a' && arg[0] <= u'z') || (arg[0] >= u'A' && arg[0] <= u'Z'));
    // A drive letter, backslash or slash at the start keeps the name unchanged, so "C:\x.reg" and
    // "/tmp/x.reg" both pass as given.
    if (drive || arg.front() == u'\\' || arg.front() == u'/') return arg;
    std::error_code error;
    std::filesystem::path folder = std::filesystem::current_path(error);
    // If the working folder cannot be read, the relative name is passed on as it is.
    if (error) return arg;
    std::u16string base = plat::Utf8ToUtf16(folder.string());
    // Example: working folder "/home/u" and "x.reg" give "/home/u/x.reg".
    if (base.empty() || base.back() != u'/') base += u'/';
    return base + arg;
}

// ---- reading the registry ----

struct ValueEntry {
    std::u16string name;
    DWORD type = REG_NONE;
    // After a successful read data holds exactly the value's bytes. An empty name is the key's
    // default value.
    std::vector<BYTE> data;
};

LONG OpenKey(const KeyName& name, REGSAM access, plat::unique_hkey& key) {
    // An empty subkey passes null, which opens the root key itself.
    return RegOpenKeyExW(name.root, name.subKey.empty() ? nullptr : name.subKey.c_str(), 0, access, key.put());
}

LONG ReadValue(HKEY key, const std::u16string& name, ValueEntry& value) {
    value.name = name;
    // The buffer starts at 256 bytes. On ERROR_MORE_DATA the registry reports the size it needs,
    // the buffer grows to it and the read is tried again, up to eight times in all for a value
    // that keeps growing between reads.
    value.data.assign(256, 0);
    for (int tries = 0; tries < 8; ++tries) {
        DWORD size = static_cast<DWORD>(value.data.size());
        LONG error = RegQueryValueExW(key, name.c_str(), nullptr, &value.type, value.data.data(), &size);
        if (error == ERROR_SUCCESS) {
            // size now holds the value's real length, e.g. 8 for a REG_SZ "abc" with its
            // terminator, so the buffer shrinks to exactly that.
            value.data.resize(size);
            return ERROR_SUCCESS;
        }
        if (error != ERROR_MORE_DATA) return error;
        value.data.assign(size, 0);
    }
    return ERROR_MORE_DATA;
}

// Every value of the key, in the registry's order. Stops at any error but "more data".
LONG ReadValues(HKEY key, std::vector<ValueEntry>& values) {
    // The 16384-character name buffer holds the longest value name the registry allows. The data
    // buffer starts at 256 bytes and is reused, and grown, across values.
    std::vector<WCHAR> name(16384);
    std::vector<BYTE> data(256);
    for (DWORD index = 0;; ++index) {
        LONG error = ERROR_MORE_DATA;
        for (int tries = 0; tries < 8 && error == ERROR_MORE_DATA; ++tries) {
            // Both sizes are reset on each try because RegEnumValueW overwrites them with the
            // lengths it found.
            DWORD nameLength = static_cast<DWORD>(name.size());
            DWORD size = static_cast<DWORD>(data.size());
            DWORD type = REG_NONE;
            error = RegEnumValueW(key, index, name.data(), &nameLength, nullptr, &type, data.data(), &size);
            if (error == ERROR_SUCCESS) {
                values.push_back({std::u16string(name.data(), nameLength), type,
                                  std::vector<BYTE>(data.begin(), data.begin() + size)});
            } else if (error == ERROR_MORE_DATA && size > data.size()) {
                // Only the data buffer grows here and the same index is read again, so a value is
                // not skipped because its data was too large.
                data.resize(size);
            }
        }
        // ERROR_NO_MORE_ITEMS is the normal end of the enumeration and is reported as success.
        if (error == ERROR_NO_MORE_ITEMS) return ERROR_SUCCESS;
        if (error != ERROR_SUCCESS) return error;
    }
}

LONG ReadSubkeyNames(HKEY key, std::vector<std::u16string>& names) {
    WCHAR name[256] = {};
    for (DWORD index = 0;; ++index) {
        // length comes back without the terminator, so each stored name holds exactly the subkey's
        // name.
        DWORD length = 256;
        LONG error = RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (error == ERROR_NO_MORE_ITEMS) return ERROR_SUCCESS;
        if (error != ERROR_SUCCESS) return error;
        names.emplace_back(name, length);
    }
}

// Visits the key and every key below it, parents first, subkeys in the registry's order. A
// subkey that disappears during the walk is passed over. visit(name, key) returns an error to
// stop the walk.
template <class Visit>
LONG WalkKeys(const KeyName& top, Visit visit) {
    // A stack of subkey paths relative to the root takes the place of recursion, so a deep tree
    // does not deepen the call stack.
    std::vector<std::u16string> pending{top.subKey};
    bool first = true;
    while (!pending.empty()) {
        KeyName name{top.root, top.rootName, std::move(pending.back())};
        pending.pop_back();
        plat::unique_hkey key;
        LONG error = OpenKey(name, KEY_READ, key);
        std::vector<std::u16string> children;
        // visit runs before the children are listed, so a key's own output comes ahead of its
        // subkeys'.
        if (error == ERROR_SUCCESS) error = visit(name, key.get());
        if (error == ERROR_SUCCESS) error = ReadSubkeyNames(key.get(), children);
        if (error != ERROR_SUCCESS) {
            bool vanished = error == ERROR_FILE_NOT_FOUND || error == ERROR_KEY_DELETED;
            // A failure at the top key is always returned, so a missing key is reported. Below it,
            // a key deleted between listing and opening is passed over, and any other error stops
            // the walk.
            if (first || !vanished) return error;
            continue;
        }
        first = false;
        // Children are pushed in reverse so the first one pops first: for A with subkeys B and C
        // the order is A, then B and everything below B, then C.
        for (auto child = children.rbegin(); child != children.rend(); ++child)
            pending.push_back(name.subKey.empty() ? *child : name.subKey + u"\\" + *child);
    }
    return ERROR_SUCCESS;
}

// ---- query ----

std::u16string TypeName(DWORD type) {
    // The table's index is the type's number, from REG_NONE at 0 to REG_QWORD at 11; any higher
    // number is shown as REG_UNKNOWN.
    static const char16_t* const names[] = {u"REG_NONE",
                                            u"REG_SZ",
                                            u"REG_EXPAND_SZ",
                                            u"REG_BINARY",
                                            u"REG_DWORD",
                                            u"REG_DWORD_BIG_ENDIAN",
                                            u"REG_LINK",
                                            u"REG_MULTI_SZ",
                                            u"REG_RESOURCE_LIST",
                                            u"REG_FULL_RESOURCE_DESCRIPTOR",
                                            u"REG_RESOURCE_REQUIREMENTS_LIST",
                                            u"REG_QWORD"};
    return type < std::size(names) ? names[type] : u"REG_UNKNOWN";
}

std::u16string Hex(unsigned long long value, bool upper, int digits = 0) {
    const char16_t* set = upper ? u"0123456789ABCDEF" : u"0123456789abcdef";
    std::u16string text;
    // The do-while gives "0" for zero, and digits pads with leading zeros: Hex(0xA, true, 2) gives
    // "0A", and Hex(0x1F, false) gives "1f".
    do {
        text.insert(text.begin(), set[value & 0xF]);
        value >>= 4;
    } while (value);
    while (static_cast<int>(text.size()) < digits) text.insert(text.begin(), u'0');
    return text;
}

std::u16string Units(const std::vector<BYTE>& data) {
    // An odd trailing byte is dropped, since it is half a UTF-16 unit.
    std::u16string text(data.size() / 2, u'\0');
    if (!text.empty()) std::memcpy(text.data(), data.data(), text.size() * 2);
    return text;
}

std::u16string FormatData(const ValueEntry& value) {
    const std::vector<BYTE>& data = value.data;
    switch (value.type) {
    case REG_SZ:
    case REG_EXPAND_SZ: {
        std::u16string text = Units(data);
        // A string is shown up to its first NUL, so the terminator and anything after it are
        // hidden.
        return text.substr(0, text.find(u'\0'));
    }
    case REG_MULTI_SZ: {
        std::u16string text = Units(data);
        while (!text.empty() && text.back() == u'\0') text.pop_back();
        std::u16string shown;
        // Trailing NULs are gone and the separators are shown as \0: data "a", NUL, "b", NUL, NUL
        // gives a\0b.
        for (char16_t c : text) {
            if (c == u'\0') shown += u"\\0";
            else shown += c;
        }
        return shown;
    }
    case REG_DWORD:
    case REG_DWORD_BIG_ENDIAN:
        // Numbers are shown in lower-case hex without padding, e.g. 0x1f. A DWORD or QWORD of any
        // other size falls through to the byte dump below.
        if (data.size() == 4) {
            DWORD number = 0;
            std::memcpy(&number, data.data(), 4);
            // Big-endian DWORDs are swapped so that the number shown is the stored number.
            if (value.type == REG_DWORD_BIG_ENDIAN) number = __builtin_bswap32(number);
            return u"0x" + Hex(number, false);
        }
        break;
    case REG_QWORD:
        if (data.size() == 8) {
            unsigned long long number = 0;
            std::memcpy(&number, data.data(), 8);
            return u"0x" + Hex(number, false);
        }
        break;
    default:
        break;
    }
    // Every other type, and the numbers of the wrong size above, is shown as upper-case hex bytes
    // without separators, e.g. 01AB.
    std::u16string bytes;
    for (BYTE b : data) bytes += Hex(b, true, 2);
    return bytes;
}

std::u16string ValueLine(const ValueEntry& value) {
    // Four blanks separate the indent, name, type and data, and an empty name is shown as
    // (Default).
    return u"    " + (value.name.empty() ? std::u16string(u"(Default)") : value.name) + u"    " +
           TypeName(value.type) + u"    " + FormatData(value) + u"\n";
}

int Query(const Request& request, IRegConsole& console) {
    // one: a single value was asked for, by /v or /ve; otherwise the whole key is listed.
    const bool one = request.value || request.defaultValue;
    // The output is built whole and written only at the end, so an error partway through prints
    // only the error and none of the listing.
    std::u16string out = u"\n";
    if (request.recurse) {
        unsigned matches = 0;
        LONG error = WalkKeys(request.key, [&](const KeyName& name, HKEY key) -> LONG {
            if (one) {
                ValueEntry value;
                LONG read = ReadValue(key, request.valueName, value);
                // With /s and one value, a key that lacks the value is no error; it is just left
                // out of the listing.
                if (read == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
                if (read != ERROR_SUCCESS) return read;
                out += name.Full() + u"\n" + ValueLine(value) + u"\n";
                ++matches;
                return ERROR_SUCCESS;
            }
            std::vector<ValueEntry> values;
            LONG read = ReadValues(key, values);
            if (read != ERROR_SUCCESS) return read;
            out += name.Full() + u"\n";
            for (const ValueEntry& value : values) out += ValueLine(value);
            if (!values.empty()) out += u"\n";
            return ERROR_SUCCESS;
        });
        if (error != ERROR_SUCCESS) return RegistryError(console, error);
        if (one) {
            // With /s, a value found under no key at all is reported as not found, and the summary
            // line is printed only when something matched.
            if (matches == 0) return RegistryError(console, ERROR_FILE_NOT_FOUND);
            out += u"End of search: " + plat::Utf8ToUtf16(std::to_string(matches)) + u" match(es) found.\n";
        }
        console.Out(out);
        return 0;
    }

    plat::unique_hkey key;
    if (LONG error = OpenKey(request.key, KEY_READ, key)) return RegistryError(console, error);
    out += request.key.Full() + u"\n";
    if (one) {
        ValueEntry value;
        LONG error = ReadValue(key.get(), request.valueName, value);
        // Only the default value may be missing without error: /ve on a key without one prints the
        // "(value not set)" line, while a missing named value is an error.
        if (error == ERROR_FILE_NOT_FOUND && request.defaultValue) {
            out += u"    (Default)    REG_SZ    (value not set)\n";
        } else if (error != ERROR_SUCCESS) {
            return RegistryError(console, error);
        } else {
            out += ValueLine(value);
        }
        console.Out(out + u"\n");
        return 0;
    }
    std::vector<ValueEntry> values;
    std::vector<std::u16string> subkeys;
    LONG error = ReadValues(key.get(), values);
    if (error == ERROR_SUCCESS) error = ReadSubkeyNames(key.get(), subkeys);
    if (error != ERROR_SUCCESS) return RegistryError(console, error);
    for (const ValueEntry& value : values) out += ValueLine(value);
    if (!values.empty()) out += u"\n";
    // Without /s the key's values come first, then its direct subkeys as full names, each group
    // followed by a blank line when it is not empty.
    for (const std::u16string& subkey : subkeys) out += request.key.Full() + u"\\" + subkey + u"\n";
    if (!subkeys.empty()) out += u"\n";
    console.Out(out);
    return 0;
}

// ---- delete ----

int Delete(const Request& request, IRegConsole& console) {
    const KeyName& name = request.key;
    if (!request.value && !request.defaultValue && !request.allValues) {
        // A whole root key cannot be deleted: a key name without a subkey is refused as invalid.
        if (name.subKey.empty()) return InvalidKeyName(console, Operation::Delete);
        plat::unique_hkey key;
        // The key is opened first only so that a missing key is reported before the question is
        // asked. The handle is closed again before the tree is deleted.
        if (LONG error = OpenKey(name, KEY_READ, key)) return RegistryError(console, error);
        key.reset();
        if (!request.force && !Confirm(console, u"Permanently delete the registry key " + name.Full())) {
            console.Out(kCanceled);
            return 1;
        }
        // RegDeleteTreeW removes the key together with all its subkeys and values.
        if (LONG error = RegDeleteTreeW(name.root, name.subKey.c_str())) return RegistryError(console, error);
        console.Out(kDone);
        return 0;
    }

    plat::unique_hkey key;
    // KEY_SET_VALUE is needed for RegDeleteValueW through this handle.
    if (LONG error = OpenKey(name, KEY_READ | KEY_SET_VALUE, key)) return RegistryError(console, error);
    if (request.allValues) {
        if (!request.force && !Confirm(console, u"Delete all values under the registry key " + name.Full())) {
            console.Out(kCanceled);
            return 1;
        }
        std::vector<ValueEntry> values;
        // All names are read before any value is deleted, since deleting during the enumeration
        // would shift the indices.
        if (LONG error = ReadValues(key.get(), values)) return RegistryError(console, error);
        for (const ValueEntry& value : values) {
            LONG error = RegDeleteValueW(key.get(), value.name.c_str());
            // A value that is already gone by the time it is deleted is not an error.
            if (error != ERROR_SUCCESS && error != ERROR_FILE_NOT_FOUND) return RegistryError(console, error);
        }
        console.Out(kDone);
        return 0;
    }
    ValueEntry value;
    // The value is read first so that a missing value is reported before the question is asked; an
    // empty name stands for the default value.
    if (LONG error = ReadValue(key.get(), request.valueName, value)) return RegistryError(console, error);
    std::u16string shown = request.valueName.empty() ? std::u16string(u"(Default)") : request.valueName;
    if (!request.force && !Confirm(console, u"Delete the registry value " + shown)) {
        console.Out(kCanceled);
        return 1;
    }
    if (LONG error = RegDeleteValueW(key.get(), request.valueName.c_str())) return RegistryError(console, error);
    console.Out(kDone);
    return 0;
}

// ---- import ----

// The text of a .reg file as Windows writes one: UTF-16LE with its byte-order mark (version
// 5.00), UTF-8 with or without a mark, or ANSI (code page 1252, older REGEDIT4 files).
bool DecodeRegFile(const std::string& bytes, std::u16string& text, std::u16string& why) {
    auto starts = [&](std::string_view mark) { return bytes.compare(0, mark.size(), mark) == 0; };
    // FF FE marks UTF-16LE. The text keeps everything after the mark, and an odd byte count is
    // refused.
    if (starts("\xFF\xFE")) {
        if (bytes.size() % 2) {
            why = u"the UTF-16 text ends in half a character";
            return false;
        }
        // Example: a 10-byte file gives 4 characters after its 2-byte mark.
        text.assign((bytes.size() - 2) / 2, u'\0');
        if (!text.empty()) std::memcpy(text.data(), bytes.data() + 2, text.size() * 2);
        return true;
    }
    if (starts("\xFE\xFF")) {
        why = u"big-endian UTF-16 files are not supported";
        return false;
    }
    bool marked = starts("\xEF\xBB\xBF");
    std::string_view body(bytes);
    if (marked) body.remove_prefix(3);
    bool replaced = false;
    // Without a UTF-16 mark, text that decodes as UTF-8 without replacements is taken as UTF-8;
    // pure ASCII always does.
    text = plat::Utf8ToUtf16(body, &replaced);
    if (!replaced) return true;
    if (marked) {
        why = u"the file is marked as UTF-8 but is not valid UTF-8";
        return false;
    }
    // Unmarked text that is not valid UTF-8 is read as code page 1252. This path reports no error,
    // whatever the bytes are.
    text = plat::Cp1252ToUtf16(body);
    return true;
}

int Import(const Request& request, IRegConsole& console) {
    std::u16string path = ResolveFile(request.file);
    plat::unique_handle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER size{};
    // A file that cannot be opened and a failed size query give the same open error.
    if (!file || !GetFileSizeEx(file.get(), &size)) {
        console.Err(kFileOpenError);
        return 1;
    }
    // The size is checked before the buffer is allocated, so a file over 64 MiB is refused without
    // being read.
    if (size.QuadPart > kMaxImportBytes) {
        console.Err(u"ERROR: The file is too large for a registry file.\n");
        return 1;
    }
    std::string bytes(static_cast<size_t>(size.QuadPart), '\0');
    size_t filled = 0;
    while (filled < bytes.size()) {
        DWORD read = 0;
        // ReadFile may return fewer bytes than asked, so reads repeat until the buffer is full.
        // The size is at most 64 MiB, so it fits in the DWORD.
        if (!ReadFile(file.get(), bytes.data() + filled, static_cast<DWORD>(bytes.size() - filled), &read, nullptr)) {
            console.Err(kFileOpenError);
            return 1;
        }
        // A read of zero bytes means the file ended early, having shrunk after its size was taken;
        // the buffer is then cut to what was read.
        if (read == 0) break;
        filled += read;
    }
    bytes.resize(filled);
    // The handle is closed before the registry is written.
    file.reset();

    std::u16string text;
    std::u16string why;
    if (!DecodeRegFile(bytes, text, why)) {
        console.Err(u"ERROR: The file is not a registry file: " + why + u".\n");
        return 1;
    }
    plat::RegSeedError error = plat::SeedRegistry(text);
    // ERROR_INVALID_DATA from the seed means the text did not parse; any other error means a
    // registry call failed at the reported line.
    if (error.code == ERROR_INVALID_DATA) {
        console.Err(u"ERROR: The file is not a valid registry file: " + plat::Utf8ToUtf16(error.message) + u".\n");
        return 1;
    }
    if (error) {
        console.Err(u"ERROR: Error accessing the registry at line " + plat::Utf8ToUtf16(std::to_string(error.line)) +
                    u": " + SystemMessage(static_cast<DWORD>(error.code)) + u"\n");
        return 1;
    }
    console.Out(kDone);
    return 0;
}

// ---- export ----

bool HasLineBreak(std::u16string_view text) {
    // Either CR or LF would end a line of the .reg text.
    return text.find_first_of(u"\r\n") != std::u16string_view::npos;
}

std::u16string Quoted(std::u16string_view text) {
    std::u16string out = u"\"";
    for (char16_t c : text) {
        // Backslashes and quotes are escaped, so the name C:\x is written as "C:\\x".
        if (c == u'\\' || c == u'"') out += u'\\';
        out += c;
    }
    return out + u"\"";
}

// Hex data as regedit writes it: "xx,xx,..." broken after a comma with "\" once a line passes
// 76 characters, continued lines indented by two blanks.
void AppendHex(std::u16string& out, std::u16string line, const std::vector<BYTE>& data) {
    for (size_t i = 0; i < data.size(); ++i) {
        line += Hex(data[i], false, 2);
        // The last byte gets no comma, and empty data writes just the prefix, e.g. "x"=hex:.
        if (i + 1 == data.size()) break;
        line += u',';
        // line starts with the value's prefix, so a long name makes the first line shorter in
        // bytes. Each byte adds three characters ("xx,"), and a line longer than 76 ends with a
        // backslash.
        if (line.size() > 76) {
            out += line + u"\\\r\n";
            line = u"  ";
        }
    }
    out += line + u"\r\n";
}

// One value line; false when the value's name cannot be written in a .reg file.
bool AppendValue(std::u16string& out, const ValueEntry& value) {
    // A name with a line break cannot be written; Export turns this false into an error instead of
    // dropping the value.
    if (HasLineBreak(value.name)) return false;
    // The default value is written as @=, every other value as its quoted name.
    std::u16string line = value.name.empty() ? std::u16string(u"@=") : Quoted(value.name) + u"=";
    // Only even, non-empty REG_SZ data can become a string. The bytes of "ab" plus one NUL (6
    // bytes) give "ab", while "a", NUL, "b", NUL, or a text with a line break, falls to hex(1).
    if (value.type == REG_SZ && value.data.size() % 2 == 0 && !value.data.empty()) {
        std::u16string text = Units(value.data);
        // A string form reads back as exactly this text and one terminator.
        if (text.back() == u'\0' && text.find(u'\0') == text.size() - 1 && !HasLineBreak(text)) {
            text.pop_back();
            out += line + Quoted(text) + u"\r\n";
            return true;
        }
    }
    if (value.type == REG_DWORD && value.data.size() == 4) {
        DWORD number = 0;
        std::memcpy(&number, value.data.data(), 4);
        // DWORDs are written as eight lower-case hex digits, so 31 becomes dword:0000001f; a
        // REG_DWORD of another size goes to hex(4).
        out += line + u"dword:" + Hex(number, false, 8) + u"\r\n";
        return true;
    }
    // Every other type is written as hex bytes tagged with its type number in lower-case hex, e.g.
    // hex(2): for REG_EXPAND_SZ and hex(b): for REG_QWORD; only REG_BINARY uses plain hex:.
    line += value.type == REG_BINARY ? std::u16string(u"hex:") : u"hex(" + Hex(value.type, false) + u"):";
    AppendHex(out, std::move(line), value.data);
    return true;
}

int Export(const Request& request, IRegConsole& console) {
    // The text starts with U+FEFF, which becomes the file's byte-order mark when the units are
    // written as they lie in memory.
    std::u16string text = u"\uFEFFWindows Registry Editor Version 5.00\r\n\r\n";
    std::u16string unwritable;
    // The whole tree is formatted before the file is touched, so a failed walk leaves an existing
    // file as it was.
    LONG error = WalkKeys(request.key, [&](const KeyName& name, HKEY key) -> LONG {
        if (HasLineBreak(name.subKey)) {
            unwritable = u"the key name " + name.Full();
            // ERROR_INVALID_DATA stops the walk; unwritable tells this case apart from a registry
            // error.
            return ERROR_INVALID_DATA;
        }
        std::vector<ValueEntry> values;
        if (LONG read = ReadValues(key, values)) return read;
        text += u"[" + name.Full() + u"]\r\n";
        // The default value first, as regedit writes it.
        for (int pass = 0; pass < 2; ++pass) {
            for (const ValueEntry& value : values) {
                // Pass 0 takes only the unnamed value, and pass 1 takes the named ones in the
                // registry's order.
                if (value.name.empty() != (pass == 0)) continue;
                if (!AppendValue(text, value)) {
                    unwritable = u"the value name under " + name.Full();
                    return ERROR_INVALID_DATA;
                }
            }
        }
        text += u"\r\n";
        return ERROR_SUCCESS;
    });
    // unwritable is checked first, since the walk then returns ERROR_INVALID_DATA, which would
    // otherwise print the system's text for that code.
    if (!unwritable.empty()) {
        console.Err(u"ERROR: " + unwritable + u" holds a line break, which a .reg file cannot carry.\n");
        return 1;
    }
    if (error != ERROR_SUCCESS) return RegistryError(console, error);

    std::u16string path = ResolveFile(request.file);
    DWORD attributes = GetFileAttributesW(path.c_str());
    // A folder of that name cannot be written and gives the open error.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        console.Err(kFileOpenError);
        return 1;
    }
    if (attributes != INVALID_FILE_ATTRIBUTES && !request.overwrite &&
        !Confirm(console, u"File " + request.file + u" already exists. Overwrite")) {
        console.Out(kCanceled);
        return 1;
    }
    plat::unique_handle file(
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        console.Err(u"ERROR: " + SystemMessage(GetLastError()) + u"\n");
        return 1;
    }
    const BYTE* bytes = reinterpret_cast<const BYTE*>(text.data());
    size_t left = text.size() * sizeof(char16_t);
    while (left > 0) {
        DWORD written = 0;
        // Chunks of at most 1 MiB keep each size within a DWORD. A write of zero bytes counts as
        // an error, so the loop cannot spin.
        DWORD chunk = static_cast<DWORD>(std::min<size_t>(left, 1u << 20));
        if (!WriteFile(file.get(), bytes, chunk, &written, nullptr) || written == 0) {
            console.Err(u"ERROR: " + SystemMessage(GetLastError()) + u"\n");
            return 1;
        }
        bytes += written;
        left -= written;
    }
    console.Out(kDone);
    return 0;
}

}  // namespace

int RunReg(const std::vector<std::u16string>& args, IRegConsole& console) {
    // An empty command line is a syntax error, not the help text.
    if (args.empty()) return InvalidSyntax(console, Operation::None);
    // A NUL would cut a name short on its way to the registry or the file system.
    for (const std::u16string& arg : args)
        if (arg.find(u'\0') != std::u16string::npos) return InvalidSyntax(console, Operation::None);

    Request request;
    const std::u16string& operation = args[0];
    // "/?" or "-?" alone gives the general help; "/?" after an operation is left to ParseSwitches.
    if (args.size() == 1 && (operation == u"/?" || operation == u"-?")) return Usage(console, Operation::None);
    // The operation word matches in any case.
    if (plat::EqualsNoCase(operation, u"query")) request.op = Operation::Query;
    else if (plat::EqualsNoCase(operation, u"delete")) request.op = Operation::Delete;
    else if (plat::EqualsNoCase(operation, u"import")) request.op = Operation::Import;
    else if (plat::EqualsNoCase(operation, u"export")) request.op = Operation::Export;
    else return InvalidSyntax(console, Operation::None);

    std::vector<std::u16string> positional;
    if (!ParseSwitches(args, request, positional)) return InvalidSyntax(console, request.op);
    if (request.help) return Usage(console, request.op);

    // Export takes a key and a file. Every other operation takes one positional: the key, or the
    // file for Import.
    size_t wanted = request.op == Operation::Export ? 2 : 1;
    if (positional.size() != wanted) return InvalidSyntax(console, request.op);
    if (request.op == Operation::Import) {
        // Import's file is taken as it stands and never parsed as a key.
        request.file = positional[0];
    } else {
        switch (ParseKeyName(positional[0], request.key)) {
        case KeyParse::Ok: break;
        case KeyParse::Invalid: return InvalidKeyName(console, request.op);
        case KeyParse::Remote:
            console.Err(u"ERROR: Remote registries are not available here.\n");
            return 1;
        }
        if (request.op == Operation::Export) request.file = positional[1];
    }
    // A file given as "" is a syntax error; ResolveFile relies on the name not being empty.
    if ((request.op == Operation::Import || request.op == Operation::Export) && request.file.empty())
        return InvalidSyntax(console, request.op);

    switch (request.op) {
    case Operation::Query: return Query(request, console);
    case Operation::Delete: return Delete(request, console);
    case Operation::Import: return Import(request, console);
    case Operation::Export: return Export(request, console);
    case Operation::None: break;
    }
    return InvalidSyntax(console, Operation::None);
}

int RunRegUtf8(const std::vector<std::string>& args, IRegConsole& console) {
    std::vector<std::u16string> wide;
    for (const std::string& arg : args) {
        bool replaced = false;
        // Each argument is converted from UTF-8, and one invalid argument stops the command before
        // anything is parsed or run.
        wide.push_back(plat::Utf8ToUtf16(arg, &replaced));
        if (replaced) {
            console.Err(u"ERROR: An argument is not valid UTF-8 text.\n");
            return 1;
        }
    }
    return RunReg(wide, console);
}

}  // namespace QVTools
