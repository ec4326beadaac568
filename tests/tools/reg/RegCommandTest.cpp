// Tests of the `reg` command: export text, import round trip and encodings, query output, delete,
// questions, hostile arguments, and the README's example that switches logging on.
#include <windows.h>

#include "platform/regstamp.h"
#include "platform/text.h"
#include "tests/support/ScopedRoot.h"
#include "tools/reg/RegCommand.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

// posix_spawn in RunProgram passes this environment on, so the spawned reg and demo programs see
// the same QV_PLATFORM_ROOT that the scoped root set for this process.
extern char** environ;

using namespace std::string_literals;

namespace {

// The console RunReg talks to in these tests: text written to it is kept as UTF-8 so tests can
// compare it with narrow literals, and questions are answered from a queue of typed lines.
class FakeConsole : public QVTools::IRegConsole {
public:
    // Appends rather than replaces, because one command may write several times; Run clears both
    // strings before each command, so each check sees one command's output only.
    void Out(std::u16string_view text) override { out += plat::Utf16ToUtf8(text); }
    void Err(std::u16string_view text) override { err += plat::Utf16ToUtf8(text); }
    // The counter goes up before the queue is looked at, so a question asked after the answers ran
    // out is still counted. Returning false reports the end of input, which the question tests
    // expect the command to treat as no.
    bool ReadLine(std::u16string& line) override {
        ++questions;
        if (answers.empty()) return false;
        line = plat::Utf8ToUtf16(answers.front());
        answers.pop_front();
        return true;
    }

    std::string out;
    std::string err;
    std::deque<std::string> answers;  // lines typed by the user; then the end of input
    // Reset by Run; tests that must fail before any prompt check that it stays 0.
    int questions = 0;
};

// A value as RegQueryValueExW returns it. The defaulted == compares type and every byte, so a
// round trip must restore terminators and odd lengths exactly, not just the text.
struct Value {
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
    bool operator==(const Value&) const = default;
};

// Copies the UTF-16 code units' memory, so the bytes come out in the host's byte order, two per
// unit: u"ab" gives 4 bytes. The copy is skipped when empty, since an empty vector's data() may be
// null.
std::vector<BYTE> Bytes(std::u16string_view text) {
    std::vector<BYTE> bytes(text.size() * 2);
    if (!bytes.empty()) std::memcpy(bytes.data(), text.data(), bytes.size());
    return bytes;
}

// One byte per char and no terminator added. Literals with embedded NULs need the s suffix to keep
// them: "\xFE\xFF\0R"s is 4 bytes, while without the suffix it would stop at the NUL.
std::vector<BYTE> Bytes(std::string_view text) { return std::vector<BYTE>(text.begin(), text.end()); }

// A string value's data as the registry keeps it: the text and its terminator.
Value Sz(std::u16string_view text, DWORD type = REG_SZ) {
    // Sz(u"home") holds 10 bytes: four characters and the terminator, two bytes each.
    return {type, Bytes(std::u16string(text) + u'\0')};
}

// The number's bytes in host order: on a little-endian host 0x2A is stored as 2A 00 00 00, which
// the export test expects to see as dword:0000002a.
Value Dword(DWORD number) {
    Value value{REG_DWORD, std::vector<BYTE>(4)};
    std::memcpy(value.data.data(), &number, 4);
    return value;
}

// RegCreateKeyExW creates any missing keys along the path, so a test can seed a deep key in one
// call. A failed ASSERT here returns from Set only, and the calling test carries on.
void Set(const std::u16string& subKey, const std::u16string& name, const Value& value, HKEY root = HKEY_CURRENT_USER) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(root, subKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, name.c_str(), 0, value.type, value.data.data(), static_cast<DWORD>(value.data.size())),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

// The first query passes no buffer and only learns the size; the second reads that many bytes. A
// missing key and a missing value both give nullopt, so EXPECT_FALSE(Get(...)) checks for absence.
std::optional<Value> Get(const std::u16string& subKey, const std::u16string& name, HKEY root = HKEY_CURRENT_USER) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, subKey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
    Value value;
    DWORD size = 0;
    LONG error = RegQueryValueExW(key, name.c_str(), nullptr, &value.type, nullptr, &size);
    if (error == ERROR_SUCCESS) {
        value.data.resize(size);
        error = RegQueryValueExW(key, name.c_str(), nullptr, &value.type, value.data.data(), &size);
    }
    RegCloseKey(key);
    if (error != ERROR_SUCCESS) return std::nullopt;
    return value;
}

// Opens with read access only, so the check itself changes nothing.
bool KeyExists(const std::u16string& subKey, HKEY root = HKEY_CURRENT_USER) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, subKey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

// A file through the platform's file functions ("C:\..." under the root).
void WriteFileBytes(const std::u16string& path, const std::vector<BYTE>& bytes) {
    // CREATE_ALWAYS truncates an existing file, so a case never sees bytes left over from an
    // earlier, longer one.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
    CloseHandle(file);
}

// A missing file gives an empty vector, the same as an empty file. Reading goes on in 4096-byte
// chunks until ReadFile reports zero bytes, which is the end of the file.
std::vector<BYTE> ReadFileBytes(const std::u16string& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return {};
    std::vector<BYTE> bytes;
    BYTE buffer[4096];
    DWORD read = 0;
    while (ReadFile(file, buffer, sizeof(buffer), &read, nullptr) && read > 0) bytes.insert(bytes.end(), buffer, buffer + read);
    CloseHandle(file);
    return bytes;
}

// UTF-16LE file text (with or without its byte-order mark) as UTF-8.
std::string FileText(const std::u16string& path) {
    // Byte pairs are taken as UTF-16 in host order, and an odd last byte is dropped by the
    // division. A byte-order mark is kept, so it comes out as EF BB BF at the start of the
    // returned text.
    std::vector<BYTE> bytes = ReadFileBytes(path);
    std::u16string text(bytes.size() / 2, u'\0');
    if (!text.empty()) std::memcpy(text.data(), bytes.data(), text.size() * 2);
    return plat::Utf16ToUtf8(text);
}

class RegCommandTest : public ::testing::Test {
protected:
    // Clears the output and the count but not the answers: tests queue answers before calling Run,
    // and those answers are used up by this command.
    int Run(std::vector<std::u16string> args) {
        console.out.clear();
        console.err.clear();
        console.questions = 0;
        return QVTools::RunReg(args, console);
    }

    qvtest::ScopedRoot root;
    FakeConsole console;
};

// The key of the export and round-trip tests: every value type, names and texts that need escapes.
void SeedSampleKey() {
    // Byte i is i*7 cut to a byte: i=36 gives 252 (fc), and i=37 gives 259, which wraps to 03.
    // With 40 bytes the export line has to wrap.
    std::vector<BYTE> blob;
    for (int i = 0; i < 40; ++i) blob.push_back(static_cast<BYTE>(i * 7));
    // The bytes are written out directly, so the exported hex(b) shows them in this same order.
    Value qword{REG_QWORD, {8, 7, 6, 5, 4, 3, 2, 1}};
    Set(u"Software\\RegTest", u"Path", Sz(u"C:\\Program \"Files\""));
    Set(u"Software\\RegTest", u"", Sz(u"home"));
    Set(u"Software\\RegTest", u"Count", Dword(0x2A));
    Set(u"Software\\RegTest", u"Big", qword);
    Set(u"Software\\RegTest", u"Expand", Sz(u"%TEMP%\\x", REG_EXPAND_SZ));
    // The s suffix keeps the embedded NULs: 5 units, so 10 bytes, ending in the list's double
    // terminator.
    Set(u"Software\\RegTest", u"Multi", Value{REG_MULTI_SZ, Bytes(u"a\0b\0\0"s)});
    Set(u"Software\\RegTest", u"Blob", Value{REG_BINARY, blob});
    // A value of no type and no data, exported as hex(0): followed by nothing.
    Set(u"Software\\RegTest", u"Empty", Value{REG_NONE, {}});
    // A string with CR LF inside is exported as hex(1) bytes rather than as a quoted string.
    Set(u"Software\\RegTest", u"Lines", Sz(u"one\r\ntwo"));
    // No terminator: the export keeps the six bytes as they are, in hex(1) form.
    Set(u"Software\\RegTest", u"Unterminated", Value{REG_SZ, Bytes(u"abc"s)});
    // A REG_DWORD that is only two bytes long cannot use dword: form, so it is exported as hex(4).
    Set(u"Software\\RegTest", u"Short dword", Value{REG_DWORD, {1, 2}});
    // A name with a quote and a backslash, both escaped in the export, and a text with non-ASCII
    // characters that stays in quoted form.
    Set(u"Software\\RegTest", u"Quote\"and\\slash", Sz(u"caf\u00e9 \u20ac"));
    // A subkey, exported as its own section after the parent's.
    Set(u"Software\\RegTest\\Child", u"x", Dword(1));
}

TEST_F(RegCommandTest, ExportWritesVersion5TextAsRegeditDoes) {
    SeedSampleKey();
    // Run returns the exit code: 0 for success, and 1 in the failure tests below.
    ASSERT_EQ(Run({u"export", u"HKCU\\Software\\RegTest", u"C:\\out.reg"}), 0) << console.err;
    EXPECT_EQ(console.out, "The operation completed successfully.\n");

    std::vector<BYTE> bytes = ReadFileBytes(u"C:\\out.reg");
    // The file must start with FF FE, the UTF-16LE byte-order mark. FileText keeps it, which is
    // why the expected text begins with EF BB BF.
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes[0], 0xFF);
    EXPECT_EQ(bytes[1], 0xFE);
    // The default value @ comes first; the other values follow in the order they were set. The
    // Blob line wraps with a trailing backslash and a two-space indent.
    EXPECT_EQ(FileText(u"C:\\out.reg"),
              "\xEF\xBB\xBF"
              "Windows Registry Editor Version 5.00\r\n"
              "\r\n"
              "[HKEY_CURRENT_USER\\Software\\RegTest]\r\n"
              "@=\"home\"\r\n"
              "\"Path\"=\"C:\\\\Program \\\"Files\\\"\"\r\n"
              "\"Count\"=dword:0000002a\r\n"
              "\"Big\"=hex(b):08,07,06,05,04,03,02,01\r\n"
              "\"Expand\"=hex(2):25,00,54,00,45,00,4d,00,50,00,25,00,5c,00,78,00,00,00\r\n"
              "\"Multi\"=hex(7):61,00,00,00,62,00,00,00,00,00\r\n"
              "\"Blob\"=hex:00,07,0e,15,1c,23,2a,31,38,3f,46,4d,54,5b,62,69,70,77,7e,85,8c,93,\\\r\n"
              "  9a,a1,a8,af,b6,bd,c4,cb,d2,d9,e0,e7,ee,f5,fc,03,0a,11\r\n"
              "\"Empty\"=hex(0):\r\n"
              "\"Lines\"=hex(1):6f,00,6e,00,65,00,0d,00,0a,00,74,00,77,00,6f,00,00,00\r\n"
              "\"Unterminated\"=hex(1):61,00,62,00,63,00\r\n"
              "\"Short dword\"=hex(4):01,02\r\n"
              "\"Quote\\\"and\\\\slash\"=\"caf\u00e9 \u20ac\"\r\n"
              "\r\n"
              "[HKEY_CURRENT_USER\\Software\\RegTest\\Child]\r\n"
              "\"x\"=dword:00000001\r\n"
              "\r\n");
}

TEST_F(RegCommandTest, ExportedFileImportsBackToTheSameValues) {
    SeedSampleKey();
    // "Short dword" is left out of this list because it is deleted before the second export.
    const std::u16string names[] = {u"",      u"Path",  u"Count", u"Big",          u"Expand",
                                    u"Multi", u"Blob",  u"Empty", u"Lines",        u"Unterminated",
                                    u"Quote\"and\\slash"};
    std::vector<Value> before;
    for (const std::u16string& name : names) before.push_back(Get(u"Software\\RegTest", name).value());
    // Exports once, deletes "Short dword", then exports again over the same file. /y overwrites
    // without asking; with no queued answers a question would read end of input and fail.
    ASSERT_EQ(Run({u"export", u"HKEY_CURRENT_USER\\Software\\RegTest", u"C:\\first.reg"}), 0) << console.err;
    // A REG_DWORD of two bytes has no form that imports: it is left out of this round trip.
    ASSERT_EQ(Run({u"delete", u"HKCU\\Software\\RegTest", u"/v", u"Short dword", u"/f"}), 0) << console.err;
    ASSERT_EQ(Run({u"export", u"HKCU\\Software\\RegTest", u"C:\\first.reg", u"/y"}), 0) << console.err;

    // Deletes the whole key so that the import has to recreate everything, the Child subkey
    // included.
    ASSERT_EQ(Run({u"delete", u"HKCU\\Software\\RegTest", u"/f"}), 0) << console.err;
    ASSERT_FALSE(KeyExists(u"Software\\RegTest"));
    ASSERT_EQ(Run({u"import", u"C:\\first.reg"}), 0) << console.err;
    EXPECT_EQ(console.out, "The operation completed successfully.\n");

    for (size_t i = 0; i < std::size(names); ++i)
        EXPECT_EQ(Get(u"Software\\RegTest", names[i]), before[i]) << plat::Utf16ToUtf8(names[i]);
    EXPECT_EQ(Get(u"Software\\RegTest\\Child", u"x"), Dword(1));
    ASSERT_EQ(Run({u"export", u"HKCU\\Software\\RegTest", u"C:\\second.reg"}), 0) << console.err;
    // Exporting the imported key again gives the same bytes, so the export's order and form do not
    // depend on how the values were written.
    EXPECT_EQ(ReadFileBytes(u"C:\\second.reg"), ReadFileBytes(u"C:\\first.reg"));
}

TEST_F(RegCommandTest, ImportReadsTheEncodingsWindowsWrites) {
    // The v5 text is prefixed with FF FE; the REGEDIT4 forms use LF only (UTF-8) or CR LF with é
    // as the single byte E9 (code page 1252).
    const std::u16string v5 = u"Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Enc]\r\n"
                              u"\"Name\"=\"caf\u00e9\"\r\n";
    std::vector<BYTE> utf16{0xFF, 0xFE};
    for (BYTE b : Bytes(v5)) utf16.push_back(b);
    const std::string regedit4 = "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Enc]\n\"Name\"=\"caf\xC3\xA9\"\n";
    const std::string ansi = "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Enc]\r\n\"Name\"=\"caf\xE9\"\r\n";
    const struct {
        const char* what;
        std::vector<BYTE> bytes;
    } cases[] = {
        {"UTF-16LE with byte-order mark", utf16},
        {"UTF-8 without mark", Bytes(regedit4)},
        {"UTF-8 with mark", Bytes("\xEF\xBB\xBF" + regedit4)},
        {"ANSI (code page 1252)", Bytes(ansi)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts without the key, so a value left by an earlier case cannot pass for
        // this one. On the first pass the key does not exist, and the result is ignored.
        RegDeleteTreeW(HKEY_CURRENT_USER, u"Software\\Enc");
        WriteFileBytes(u"C:\\enc.reg", c.bytes);
        EXPECT_EQ(Run({u"import", u"C:\\enc.reg"}), 0) << console.err;
        EXPECT_EQ(Get(u"Software\\Enc", u"Name"), Sz(u"caf\u00e9"));
    }
}

TEST_F(RegCommandTest, BadFilesFailAndChangeNothing) {
    Set(u"Software\\Keep", u"v", Dword(7));
    const struct {
        const char* what;
        std::vector<BYTE> bytes;  // empty: no file at all
        const char* error;
    } cases[] = {
        {"no file", {}, "ERROR: Error opening the file."},
        {"no header", Bytes("[HKEY_CURRENT_USER\\Software\\New]\n\"a\"=dword:1\n"s), "missing REGEDIT4"},
        {"bad line after good ones",
         Bytes("REGEDIT4\n\n[-HKEY_CURRENT_USER\\Software\\Keep]\n[HKEY_CURRENT_USER\\Software\\New]\n\"a\"=dword:xyz\n"s),
         "line 5: bad hex digit in dword"},
        {"unknown root", Bytes("REGEDIT4\n\n[HKEY_NOWHERE\\x]\n"s), "line 3: unknown root key"},
        {"big-endian UTF-16", Bytes("\xFE\xFF\0R"s), "big-endian"},
        {"half a UTF-16 character", Bytes("\xFF\xFE\x52\x00\x45"s), "half a character"},
        {"marked UTF-8 that is not", Bytes("\xEF\xBB\xBFREGEDIT4\n\n; \xC3\n"s), "not valid UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DeleteFileW(u"C:\\bad.reg");
        if (!c.bytes.empty()) WriteFileBytes(u"C:\\bad.reg", c.bytes);
        // A stamp taken before each import: if it is equal afterwards, nothing in the registry was
        // written, not even briefly.
        uint64_t stamp = plat::RegistryChangeStamp();
        EXPECT_EQ(Run({u"import", u"C:\\bad.reg"}), 1);
        EXPECT_NE(console.err.find(c.error), std::string::npos) << console.err;
        EXPECT_EQ(console.out, "");
        EXPECT_EQ(plat::RegistryChangeStamp(), stamp);
        EXPECT_EQ(Get(u"Software\\Keep", u"v"), Dword(7));
        EXPECT_FALSE(KeyExists(u"Software\\New"));
    }
}

TEST_F(RegCommandTest, QueryPrintsKeysAndValuesAsWindowsDoes) {
    Set(u"Software\\Q", u"Name", Sz(u"text"));
    Set(u"Software\\Q", u"Flags", Dword(0x40));
    Set(u"Software\\Q", u"Multi", Value{REG_MULTI_SZ, Bytes(u"a\0b\0\0"s)});
    Set(u"Software\\Q", u"Raw", Value{REG_BINARY, {0x0A, 0xFF}});
    Set(u"Software\\Q", u"Big", Value{REG_QWORD, {0, 0, 0, 0, 1, 0, 0, 0}});
    Set(u"Software\\Q\\Sub", u"", Sz(u"deflt"));
    Set(u"Software\\Q\\Sub\\Deep", u"Flags", Dword(3));
    Set(u"Software\\Q\\Other", u"x", Sz(u"y", REG_EXPAND_SZ));

    // Values come first, in the order they were set, then the direct subkeys sorted by name (Other
    // before Sub, though Sub was made first). Deep is not shown without /s. Big's fifth byte is 1,
    // so it prints as 2^32, 0x100000000.
    ASSERT_EQ(Run({u"query", u"HKCU\\Software\\Q"}), 0) << console.err;
    EXPECT_EQ(console.out,
              "\n"
              "HKEY_CURRENT_USER\\Software\\Q\n"
              "    Name    REG_SZ    text\n"
              "    Flags    REG_DWORD    0x40\n"
              "    Multi    REG_MULTI_SZ    a\\0b\n"
              "    Raw    REG_BINARY    0AFF\n"
              "    Big    REG_QWORD    0x100000000\n"
              "\n"
              "HKEY_CURRENT_USER\\Software\\Q\\Other\n"
              "HKEY_CURRENT_USER\\Software\\Q\\Sub\n"
              "\n");

    // The verb and root name are matched without regard to case, a trailing backslash on the key
    // is accepted, and /V works like /v.
    ASSERT_EQ(Run({u"QUERY", u"hkey_current_user\\Software\\Q\\", u"/V", u"Flags"}), 0) << console.err;
    EXPECT_EQ(console.out, "\nHKEY_CURRENT_USER\\Software\\Q\n    Flags    REG_DWORD    0x40\n\n");

    // Options are accepted with a dash as well as a slash.
    ASSERT_EQ(Run({u"query", u"HKCU\\Software\\Q\\Sub", u"-ve"}), 0) << console.err;
    EXPECT_EQ(console.out, "\nHKEY_CURRENT_USER\\Software\\Q\\Sub\n    (Default)    REG_SZ    deflt\n\n");
    // /ve on a key that has no default value still succeeds and prints "(value not set)".
    ASSERT_EQ(Run({u"query", u"HKCU\\Software\\Q", u"/ve"}), 0) << console.err;
    EXPECT_EQ(console.out, "\nHKEY_CURRENT_USER\\Software\\Q\n    (Default)    REG_SZ    (value not set)\n\n");

    // With /s every key below is printed with its values, and no search summary is added.
    ASSERT_EQ(Run({u"query", u"HKCU\\Software\\Q\\Sub", u"/s"}), 0) << console.err;
    EXPECT_EQ(console.out,
              "\n"
              "HKEY_CURRENT_USER\\Software\\Q\\Sub\n"
              "    (Default)    REG_SZ    deflt\n"
              "\n"
              "HKEY_CURRENT_USER\\Software\\Q\\Sub\\Deep\n"
              "    Flags    REG_DWORD    0x3\n"
              "\n");

    // /v together with /s searches the subkeys: Other has no Flags and is left out, and a summary
    // counts the two matches.
    ASSERT_EQ(Run({u"query", u"HKCU\\Software\\Q", u"/v", u"Flags", u"/s"}), 0) << console.err;
    EXPECT_EQ(console.out,
              "\n"
              "HKEY_CURRENT_USER\\Software\\Q\n"
              "    Flags    REG_DWORD    0x40\n"
              "\n"
              "HKEY_CURRENT_USER\\Software\\Q\\Sub\\Deep\n"
              "    Flags    REG_DWORD    0x3\n"
              "\n"
              "End of search: 2 match(es) found.\n");
}

TEST_F(RegCommandTest, MissingKeysAndValuesFailWithExitCode1) {
    Set(u"Software\\Q", u"Name", Sz(u"text"));
    // Every case that deletes carries /f, so a failure must come from the missing key or value,
    // not from a question.
    const std::vector<std::u16string> cases[] = {
        {u"query", u"HKCU\\Software\\Nowhere"},
        {u"query", u"HKCU\\Software\\Q", u"/v", u"Missing"},
        {u"query", u"HKCU\\Software\\Q", u"/v", u"Missing", u"/s"},
        {u"delete", u"HKCU\\Software\\Nowhere", u"/f"},
        {u"delete", u"HKCU\\Software\\Q", u"/v", u"Missing", u"/f"},
        {u"delete", u"HKCU\\Software\\Q", u"/ve", u"/f"},
        {u"export", u"HKCU\\Software\\Nowhere", u"C:\\x.reg"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(plat::Utf16ToUtf8(args[0] + u" " + args[1]));
        EXPECT_EQ(Run(args), 1);
        EXPECT_EQ(console.err, "ERROR: The system was unable to find the specified registry key or value.\n");
        EXPECT_EQ(console.out, "");
        EXPECT_EQ(console.questions, 0);
    }
    // The failed export did not create its file.
    EXPECT_EQ(GetFileAttributesW(u"C:\\x.reg"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(Get(u"Software\\Q", u"Name"), Sz(u"text"));
}

TEST_F(RegCommandTest, DeleteRemovesAValueTheDefaultAllValuesOrTheWholeKey) {
    auto seed = [] {
        Set(u"Software\\D", u"", Sz(u"deflt"));
        Set(u"Software\\D", u"a", Dword(1));
        Set(u"Software\\D", u"b", Dword(2));
        Set(u"Software\\D\\Sub", u"c", Dword(3));
    };
    seed();
    // /v removes one named value and leaves the others.
    ASSERT_EQ(Run({u"delete", u"HKCU\\Software\\D", u"/v", u"a", u"/f"}), 0) << console.err;
    EXPECT_EQ(console.out, "The operation completed successfully.\n");
    EXPECT_FALSE(Get(u"Software\\D", u"a"));
    EXPECT_TRUE(Get(u"Software\\D", u"b"));

    ASSERT_EQ(Run({u"delete", u"HKCU\\Software\\D", u"/ve", u"/f"}), 0) << console.err;
    EXPECT_FALSE(Get(u"Software\\D", u""));
    EXPECT_TRUE(Get(u"Software\\D", u"b"));

    // Seeding again brings back a and the default, so /va has values to remove.
    seed();
    ASSERT_EQ(Run({u"delete", u"HKCU\\Software\\D", u"/va", u"/f"}), 0) << console.err;
    for (const char16_t* name : {u"", u"a", u"b"}) EXPECT_FALSE(Get(u"Software\\D", name));
    EXPECT_EQ(Get(u"Software\\D\\Sub", u"c"), Dword(3));  // subkeys keep their values

    // Without /v, /ve or /va the key is deleted together with its subkeys; the parent stays.
    ASSERT_EQ(Run({u"delete", u"HKCU\\Software\\D", u"/f"}), 0) << console.err;
    EXPECT_FALSE(KeyExists(u"Software\\D"));
    EXPECT_TRUE(KeyExists(u"Software"));
}

TEST_F(RegCommandTest, DeleteAndOverwriteAskFirstAndDoNothingUnlessTheAnswerIsYes) {
    Set(u"Software\\D", u"a", Dword(1));
    WriteFileBytes(u"C:\\old.reg", Bytes("old"s));

    // The end of the input, "no" and an answer that stays unclear after several tries are all no.
    for (std::deque<std::string> answers : {std::deque<std::string>{}, {"no"}, {"maybe", "n"},
                                            std::deque<std::string>(20, "what")}) {
        for (const std::vector<std::u16string>& args :
             {std::vector<std::u16string>{u"delete", u"HKCU\\Software\\D"},
              {u"delete", u"HKCU\\Software\\D", u"/v", u"a"},
              {u"delete", u"HKCU\\Software\\D", u"/va"},
              {u"export", u"HKCU\\Software\\D", u"C:\\old.reg"}}) {
            console.answers = answers;
            // Three deletes without /f and an export over an existing file: each has to ask, and
            // takes anything but yes as no.
            EXPECT_EQ(Run(args), 1);
            EXPECT_GE(console.questions, 1);
            EXPECT_NE(console.out.find("(Yes/No)? "), std::string::npos) << console.out;
            EXPECT_NE(console.out.find("The operation was canceled by the user.\n"), std::string::npos);
        }
    }
    // After all the refusals, the value and the file are unchanged.
    EXPECT_EQ(Get(u"Software\\D", u"a"), Dword(1));
    EXPECT_EQ(ReadFileBytes(u"C:\\old.reg"), Bytes("old"s));

    console.answers = {"Yes"};
    ASSERT_EQ(Run({u"export", u"HKCU\\Software\\D", u"C:\\old.reg"}), 0) << console.err;
    // The prompt and the success message are on one line, because the answer is read and not
    // echoed.
    EXPECT_EQ(console.out, "File C:\\old.reg already exists. Overwrite (Yes/No)? The operation completed successfully.\n");
    EXPECT_NE(FileText(u"C:\\old.reg").find("\"a\"=dword:00000001"), std::string::npos);

    // Spaces around the answer and a single y count as yes.
    console.answers = {" y "};
    ASSERT_EQ(Run({u"delete", u"HKCU\\Software\\D", u"/v", u"a"}), 0) << console.err;
    EXPECT_EQ(console.out, "Delete the registry value a (Yes/No)? The operation completed successfully.\n");
    EXPECT_FALSE(Get(u"Software\\D", u"a"));

    // Yes is matched without regard to case.
    console.answers = {"YES"};
    ASSERT_EQ(Run({u"delete", u"HKCU\\Software\\D"}), 0) << console.err;
    EXPECT_EQ(console.out, "Permanently delete the registry key HKEY_CURRENT_USER\\Software\\D (Yes/No)? "
                           "The operation completed successfully.\n");
    EXPECT_FALSE(KeyExists(u"Software\\D"));
}

// Arguments come from whoever runs the command: every malformed form is refused before anything
// is read or written, with exit code 1 and an error on standard error.
TEST_F(RegCommandTest, HostileArgumentsAreRefusedWithoutTouchingTheRegistry) {
    // ZQ and ZQ\QV are both seeded, so a name cut at a NUL ("ZQ\0QV" read as ZQ) would hit a real
    // key. keep.reg would delete ZQ if imported, so a refused import that ran anyway would show.
    Set(u"Software\\ZQ", u"v", Dword(1));
    Set(u"Software\\ZQ\\QV", u"w", Dword(2));
    WriteFileBytes(u"C:\\keep.reg", Bytes("REGEDIT4\n\n[-HKEY_CURRENT_USER\\Software\\ZQ]\n"s));
    // A value name of 20000 characters, and below it a key path 600 levels deep.
    const std::u16string longName(20000, u'a');
    const std::u16string deepKey = [] {
        std::u16string key = u"HKCU\\Software";
        for (int i = 0; i < 600; ++i) key += u"\\k";
        return key;
    }();
    const struct {
        std::vector<std::u16string> args;
        const char* error;
    } cases[] = {
        {{}, "ERROR: Invalid syntax.\nType \"REG /?\" for usage.\n"},
        {{u"frobnicate", u"HKCU\\Software\\ZQ"}, "Invalid syntax"},
        {{u"query"}, "ERROR: Invalid syntax.\nType \"REG QUERY /?\" for usage.\n"},
        {{u"query", u"HKCU\\Software\\ZQ", u"extra"}, "Invalid syntax"},
        {{u"query", u"HKCU\\Software\\ZQ", u"/v"}, "Invalid syntax"},
        {{u"query", u"HKCU\\Software\\ZQ", u"/v", u"v", u"/ve"}, "Invalid syntax"},
        {{u"query", u"HKCU\\Software\\ZQ", u"/v", u"v", u"/v", u"v"}, "Invalid syntax"},
        {{u"query", u"HKCU\\Software\\ZQ", u"/s", u"-S"}, "Invalid syntax"},
        {{u"query", u"HKCU\\Software\\ZQ", u"/f"}, "Invalid syntax"},
        {{u"query", u"HKCU\\Software\\ZQ", u"/reg:64"}, "Invalid syntax"},
        {{u"query", u"/?", u"HKCU\\Software\\ZQ"}, "Invalid syntax"},
        {{u"query", u""}, "ERROR: Invalid key name.\nType \"REG QUERY /?\" for usage.\n"},
        {{u"query", u"HKXX\\Software"}, "Invalid key name"},
        {{u"query", u"HKCUX\\Software"}, "Invalid key name"},
        {{u"query", u"HKCU\\\\Software"}, "Invalid key name"},
        {{u"query", u"HKCU\\Software\\\\ZQ"}, "Invalid key name"},
        {{u"query", u"\\\\server\\HKLM\\Software"}, "Remote registries"},
        {{u"query", u"HKCU\\Software\\ZQ", u"/v", longName}, "ERROR: "},
        {{u"query", u"HKCU\\" + longName}, "ERROR: "},
        {{u"query", deepKey}, "ERROR: "},
        // A NUL would cut the name short: "ZQ\0QV" must not name the key ZQ.
        {{u"delete", u"HKCU\\Software\\ZQ\0QV"s, u"/f"}, "Invalid syntax"},
        {{u"delete", u"HKCU\\Software\\ZQ", u"/v", u"v\0x"s, u"/f"}, "Invalid syntax"},
        {{u"import", u"C:\\keep.reg\0.txt"s}, "Invalid syntax"},
        {{u"delete", u"HKCU", u"/f"}, "Invalid key name"},
        {{u"delete", u"HKEY_CURRENT_USER\\\\\\", u"/f"}, "Invalid key name"},
        {{u"delete", u"HKCU\\Software\\ZQ", u"/v", u"v", u"/va", u"/f"}, "Invalid syntax"},
        {{u"delete", u"HKCU\\Software\\ZQ", u"/ve", u"/va", u"/f"}, "Invalid syntax"},
        {{u"delete", u"HKCU\\Software\\ZQ", u"/f", u"/f"}, "Invalid syntax"},
        {{u"delete", u"HKCU\\Software\\ZQ", u"/y"}, "Invalid syntax"},
        {{u"delete", u"HKCU\\Software\\ZQ", u"/s", u"/f"}, "Invalid syntax"},
        {{u"import"}, "ERROR: Invalid syntax.\nType \"REG IMPORT /?\" for usage.\n"},
        {{u"import", u""}, "Invalid syntax"},
        {{u"import", u"C:\\keep.reg", u"C:\\keep.reg"}, "Invalid syntax"},
        {{u"import", u"C:\\keep.reg", u"/f"}, "Invalid syntax"},
        {{u"export", u"HKCU\\Software\\ZQ"}, "Invalid syntax"},
        {{u"export", u"HKCU\\Software\\ZQ", u""}, "Invalid syntax"},
        {{u"export", u"HKCU\\Software\\ZQ", u"C:\\keep.reg", u"/y", u"/y"}, "Invalid syntax"},
        {{u"export", u"HKCU\\Software\\ZQ", u"C:\\keep.reg", u"/f"}, "Invalid syntax"},
        {{u"export", u"HKCU\\Software\\ZQ", u"C:\\"}, "ERROR: Error opening the file"},
        {{u"export", u"HKCU\\Software\\ZQ", u"C:\\bad|name.reg"}, "ERROR: "},
    };
    // The bytes of keep.reg before the cases, to show that no export wrote over it.
    const std::vector<BYTE> keep = ReadFileBytes(u"C:\\keep.reg");
    for (const auto& c : cases) {
        std::u16string shown;
        // Only the first 40 units of each argument go into the trace, so the long name does not
        // fill the log.
        for (const std::u16string& arg : c.args) shown += u"[" + arg.substr(0, 40) + u"]";
        SCOPED_TRACE(plat::Utf16ToUtf8(shown));
        uint64_t stamp = plat::RegistryChangeStamp();
        ASSERT_NE(stamp, 0u);
        EXPECT_EQ(Run(c.args), 1);
        // The error must start with "ERROR: ", whatever follows it.
        EXPECT_EQ(console.err.rfind("ERROR: ", 0), 0u) << console.err;
        EXPECT_NE(console.err.find(c.error), std::string::npos) << console.err;
        EXPECT_EQ(console.out, "");
        EXPECT_EQ(console.questions, 0);
        // The registry stamp did not move: refused arguments wrote nothing.
        EXPECT_EQ(plat::RegistryChangeStamp(), stamp);
    }
    EXPECT_EQ(Get(u"Software\\ZQ", u"v"), Dword(1));
    EXPECT_EQ(Get(u"Software\\ZQ\\QV", u"w"), Dword(2));
    EXPECT_EQ(ReadFileBytes(u"C:\\keep.reg"), keep);

    // The host's arguments arrive as UTF-8; a malformed sequence is refused the same way.
    console.err.clear();
    // RunRegUtf8 decodes the host's UTF-8 arguments before anything else, so an invalid sequence
    // is refused and the key it would name is left alone.
    EXPECT_EQ(QVTools::RunRegUtf8({"delete", "HKCU\\Software\\ZQ\xC0\xAF", "/f"}, console), 1);
    EXPECT_EQ(console.err, "ERROR: An argument is not valid UTF-8 text.\n");
    EXPECT_TRUE(KeyExists(u"Software\\ZQ"));

    // Help is the one answer that succeeds without a key.
    EXPECT_EQ(Run({u"/?"}), 0);
    // Help succeeds and is written to standard output.
    EXPECT_NE(console.out.find("QUERY | DELETE | IMPORT | EXPORT"), std::string::npos);
    // A verb followed by -? shows that verb's help instead of running it.
    EXPECT_EQ(Run({u"delete", u"-?"}), 0);
    EXPECT_NE(console.out.find("REG DELETE KeyName"), std::string::npos);
}

// ---- the program itself, as the README runs it ----

std::string HostText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs a program in a folder with its output in a file; the exit code, or -1.
int RunProgram(std::vector<std::string> args, const std::string& folder, const std::string& output) {
    // The pointers point into args, which is a copy taken by value and lives until posix_spawn has
    // returned.
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child starts in the folder, so a relative file name such as logging.reg is found there.
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    // Standard output goes to the file, truncated first. Standard error is then made a copy of it,
    // so errors land in the same file; opening before the dup2 is what makes that work.
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // Standard input is /dev/null, so any question the program asks reads end of input at once and
    // is answered no.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    // posix_spawn does not search PATH, so argv[0] must be a full path to the program.
    int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    // A program ended by a signal gives -1, like a failed spawn.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The .reg text of the README's section "Switching logging on": the here-document of its
// commands, as a shell gets it from the indented block.
std::string ReadmeRegText() {
    // Reads the lines from the "## Switching logging on" heading up to the next "## " heading.
    // There it collects the lines after the one that holds <<'EOF', up to a line reading EOF.
    // Empty when either is missing, which the test asserts against.
    std::istringstream readme(HostText(QVTEST_README));
    std::string line;
    bool inSection = false, inFile = false;
    std::string text;
    while (std::getline(readme, line)) {
        if (line.rfind("## ", 0) == 0) {
            if (inSection) break;
            inSection = line == "## Switching logging on";
            continue;
        }
        if (!inSection) continue;
        // The four-space indent of the block is removed before the EOF check, so an indented EOF
        // ends the text too.
        if (line.rfind("    ", 0) == 0) line.erase(0, 4);
        if (inFile && line == "EOF") return text;
        if (inFile) text += line + "\n";
        // This is checked after the append, so the line that starts the here-document is not part
        // of the text.
        if (line.find("<<'EOF'") != std::string::npos) inFile = true;
    }
    return {};
}

TEST_F(RegCommandTest, ReadmeExampleSwitchesLoggingOnForTheDemo) {
    const std::string regText = ReadmeRegText();
    ASSERT_NE(regText, "") << "no here-document in the README's section \"Switching logging on\"";
    const std::string folder = root.Path() + "/work";
    std::filesystem::create_directories(folder);
    // Binary mode keeps the line endings exactly as the README has them.
    std::ofstream(folder + "/logging.reg", std::ios::binary) << regText;
    const std::string output = folder + "/output.txt";

    // The command and the demo find the same registry through QV_PLATFORM_ROOT, as set by the
    // scoped root for this process and its children; the file name is relative to the folder.
    ASSERT_EQ(RunProgram({QVTEST_REG_PROGRAM, "import", "logging.reg"}, folder, output), 0) << HostText(output);
    EXPECT_EQ(HostText(output), "The operation completed successfully.\n");
    std::optional<Value> fileName = Get(u"Software\\ZQ\\QV\\Logging\\foundation_demo", u"LogFileName");
    ASSERT_TRUE(fileName) << "the example does not set LogFileName for the demo's process key";
    // The REG_SZ data as UTF-16, cut at the first NUL so the terminator is not part of the path.
    std::u16string logFile(fileName->data.size() / 2, u'\0');
    std::memcpy(logFile.data(), fileName->data.data(), logFile.size() * 2);
    if (size_t end = logFile.find(u'\0'); end != std::u16string::npos) logFile.resize(end);
    // The log file must not exist before the demo runs, so anything found there afterwards was
    // written by the demo.
    ASSERT_EQ(GetFileAttributesW(logFile.c_str()), INVALID_FILE_ATTRIBUTES);

    ASSERT_EQ(RunProgram({QVTEST_DEMO_PROGRAM}, folder, output), 0) << HostText(output);
    std::string log = FileText(logFile);
    // The log has lines in the "(->) " form and CR LF line endings.
    EXPECT_NE(log.find("(->) "), std::string::npos) << log;
    EXPECT_NE(log.find("\r\n"), std::string::npos) << log;

    // The program's exit codes are the command's.
    EXPECT_EQ(RunProgram({QVTEST_REG_PROGRAM, "query", "HKCU\\Software\\ZQ\\QV\\Logging\\foundation_demo", "/v",
                          "LogFileName"},
                         folder, output),
              0);
    EXPECT_NE(HostText(output).find("    LogFileName    REG_SZ    "), std::string::npos) << HostText(output);
    // Without /f the program asks, reads end of input from /dev/null, and fails with 1.
    EXPECT_EQ(RunProgram({QVTEST_REG_PROGRAM, "delete", "HKCU\\Software\\ZQ\\QV\\Logging\\foundation_demo"}, folder,
                         output),
              1);  // asked, and the closed input answers no
    // The refused delete left the key in place.
    EXPECT_TRUE(KeyExists(u"Software\\ZQ\\QV\\Logging\\foundation_demo"));
    EXPECT_EQ(RunProgram({QVTEST_REG_PROGRAM, "delete", "HKCU\\Software\\ZQ\\QV\\Logging\\foundation_demo", "/f"},
                         folder, output),
              0);
    EXPECT_FALSE(KeyExists(u"Software\\ZQ\\QV\\Logging\\foundation_demo"));
    // A query of the deleted key fails with 1, the same code the command returns.
    EXPECT_EQ(RunProgram({QVTEST_REG_PROGRAM, "query", "HKCU\\Software\\ZQ\\QV\\Logging\\foundation_demo"}, folder,
                         output),
              1);
}

}  // namespace
