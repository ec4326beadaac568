// The launcher's test fixture (LaunchFixture.h).
#include "tests/reminder/launch/LaunchFixture.h"

#include "platform/regseed.h"
#include "platform/text.h"
#include "tests/support/BinaryFiles.h"

namespace qvtest {
namespace {

// A text as a REGEDIT string value.
std::string RegText(const std::string& text) {
    // Quotes the text and puts a backslash before each quote or backslash, so a"b\c becomes
    // "a\"b\\c".
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

void Seed(const std::string& text) {
    // Each piece gets its own REGEDIT4 header; a failed ASSERT leaves only this helper, which is
    // why callers in the tests wrap NewRoot in ASSERT_NO_FATAL_FAILURE.
    plat::RegSeedError error = plat::SeedRegistryUtf8("REGEDIT4\n\n" + text);
    ASSERT_FALSE(error) << error.message;
}

}  // namespace

void LaunchFixture::SetUp() {
    // The facade pointer is kept so TearDown can put it back; until then every GetCommandLineW
    // goes to m_kernel.
    m_savedKernel = QVWinApi::g_pKernelApi;
    QVWinApi::g_pKernelApi = &m_kernel;
    NewRoot();
}

void LaunchFixture::TearDown() {
    QVWinApi::g_pKernelApi = m_savedKernel;
    // Clock and root are dropped in the reverse of the order NewRoot makes them.
    m_clock.reset();
    m_root.reset();
}

void LaunchFixture::NewRoot() {
    m_clock.reset();
    m_root.reset();
    m_root.emplace();
    // each root's clock starts well past the previous one's, beyond the log settings' poll time,
    // so the log module reads this root's settings at its first line
    static uint64_t s_roots = 0;
    // The first root's clock starts at 1000 + 1 * 100000 = 101000, the second at 201000.
    m_clock.emplace(1000 + ++s_roots * 100000);
    // Registrations live in the root, so each new root needs them again.
    RegisterServers();
    CreateDirectoryW(u"C:\\logs", nullptr);
    Seed("[HKEY_CURRENT_USER\\Software\\ZQ\\QV\\Logging]\n\"LogFileName\"=\"C:\\\\logs\\\\launch.log\"\n"
         "\"LogCategories\"=dword:000000f0\n\"LogInfoDetailLevel\"=dword:00000003\n");
}

void LaunchFixture::RegisterServers() {
    ASSERT_EQ(DWORD(ERROR_SUCCESS), plat::shell::RegisterDesktopServer(plat::Utf8ToUtf16(QV_TEST_SHELL_SERVER)));
    ASSERT_EQ(DWORD(ERROR_SUCCESS), plat::tasks::RegisterServer(plat::Utf8ToUtf16(QV_TEST_TASK_SERVER)));
}

void LaunchFixture::SeedUserChoice(const std::string& progId, const char* command) {
    Seed("[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\Shell\\Associations\\UrlAssociations\\http\\UserChoice]\n"
         "\"Progid\"=" + RegText(progId) + "\n");
    // With a null command only the ProgId is written, so it names a class that has no open
    // command.
    if (command)
        Seed("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\" + progId + "\\shell\\open\\command]\n@=" + RegText(command) +
             "\n");
}

void LaunchFixture::SeedClassesRoot(const std::string& command) {
    Seed("[HKEY_CLASSES_ROOT\\http\\shell\\open\\command]\n@=" + RegText(command) + "\n");
}

// This is the file named by LogFileName in the settings NewRoot seeds.
std::string LaunchFixture::Log() { return ReadLogText(u"C:\\logs\\launch.log"); }

}  // namespace qvtest
