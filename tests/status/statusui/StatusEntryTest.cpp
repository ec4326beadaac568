// printwatch.dll's entry in-process, as rundll32 calls it: the install-help message box of a
// SECONDARY or STARTFAIL call (its texts in English and Korean, pseudo-localised, the Cancel that
// deletes the job), the job session of any other call state, failures left as the last error, and
// a load that does nothing.
#include <windows.h>

#include "tests/support/ScopedRoot.h"
#include "tests/support/StatusComponents.h"
#include "tests/support/UiFixture.h"

#include "foundation/utils/UIHelper.h"
#include "platform/regseed.h"
#include "platform/spoolseed.h"
#include "platform/text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

namespace {

// A network printer on an IP port of the standard TCP/IP monitor; its name is the caption of every
// install-help box.
constexpr const char16_t* kEntryPrinter = u"ZQ Net";

// The English message: the software CD's steps and the web download's, sharing step 1.
std::u16string EnglishMessage() {
    // The shared install step: it is step 3 of the CD route and step 4 of the download route, and
    // the connect note follows it in both.
    const std::u16string install = u"Follow the on-screen prompts to install the Morvant Software.\n";
    const std::u16string connect =
        u"Note: If the \"Printer Connections and Software\" screen is shown, select the \"Connect a new printer\" "
        u"selection.\n";
    // The two routes are split by "\r\n\r\n", while every other break is "\n". The Korean check
    // looks for the same split.
    return u"The Morvant Software is unable to locate your printer on the network.  Please follow these steps to "
           u"resolve this error condition:\n\n"
           u"1. From the Windows Control Panel, delete/remove the printer. Note: You may first have to cancel/delete "
           u"pending print jobs.\n\n"
           u"Morvant Software CD:\n2. Insert the Morvant Software CD.\n3. " +
           install + connect + u"\r\n\r\nMorvant Web Download:\n2. Download the Morvant Software for your product from " +
           u"www.morvant.example/support. (Basic Drivers or Full Feature Software)\n3. Select \"Run\" or \"Open\" for "
           u"the download to start installing the Morvant Software.\n4. " +
           install + connect + u"\n\nTo cancel the print job, press Cancel.\n";
}

// Every path under the folder, recursively, so that two snapshots show whether anything was made
// or removed.
std::set<std::string> TreeOf(const std::string& folder) {
    std::set<std::string> tree;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) tree.insert(entry.path().string());
    return tree;
}

// rundll32's wide entry signature: owner window, instance, writable argument text and show flag.
typedef void (*RunDllEntryW)(HWND, HINSTANCE, LPWSTR, int);

// A fresh root with printer "ZQ Net" and its job 1, and printwatch.dll loaded for the test.
class EntryRun {
public:
    // Queues job 1 on the printer and installs the components a job session runs, then loads the
    // library and looks up its entry.
    EntryRun() {
        EXPECT_TRUE(qvtest::AddQueuedPrinter(kEntryPrinter, u"IP_127.0.0.1", u"Standard TCP/IP Port", u"Report"));
        std::string error;
        EXPECT_TRUE(qvtest::InstallComponents(u"ZQ Inkjet", "*", error)) << error;
        m_library = LoadLibraryW(plat::Utf8ToUtf16(qvtest::PrintwatchLibraryPath()).c_str());
        EXPECT_NE(m_library, nullptr);
        m_entry = reinterpret_cast<RunDllEntryW>(GetProcAddress(m_library, "RunDLLEntryW"));
        EXPECT_NE(m_entry, nullptr);
    }
    // The body runs before the members are destroyed, so the library is freed while m_root still
    // stands.
    ~EntryRun() { FreeLibrary(m_library); }

    // Calls the entry as rundll32 does; the last error it left.
    DWORD Run(const std::u16string* text) {
        // The entry takes a writable LPWSTR, so it gets a buffer of its own and the case's text is
        // left unchanged.
        std::u16string copy = text ? *text : u"";
        // A marker value, so a returned 0 shows that the entry itself set the last error.
        SetLastError(0xDEAD);
        m_entry(nullptr, reinterpret_cast<HINSTANCE>(m_library), text ? copy.data() : nullptr, SW_SHOWDEFAULT);
        return GetLastError();
    }
    // False once a Cancel has deleted job 1.
    static bool JobQueued() {
        plat::spool::JobRecord record;
        return plat::spool::GetJobRecord(kEntryPrinter, 1, record) == ERROR_SUCCESS;
    }

private:
    qvtest::ScopedRoot m_root;
    HMODULE m_library = nullptr;
    RunDllEntryW m_entry = nullptr;
};

// A LANGID in the text outweighs the user's MultiUILanguageId. With LANGID=1031 and the user's
// 00000412 the box is English; with no LANGID and 00000412 it is Korean. Cancel deletes the job
// only when the text carries a job id.
TEST(StatusEntryTest, TheInstallHelpMessage) {
    const std::u16string english = EnglishMessage();
    std::u16string pseudo = english;
    // The expected pseudo text comes from the same helper that printwatch's box is compared
    // against.
    QVUtils::CUIHelper().PseudoLocalize(pseudo);
    const std::u16string job = u"FRIENDLYNAME=ZQ Net;JOBID=1;MONITORNAME=Standard TCP/IP Port;";
    struct Case {
        std::u16string text;
        const char* uiLanguage;  // MultiUILanguageId of the user, or null
        const char* answer;
        std::u16string message;  // empty: Korean
        bool queued;
    } cases[] = {
        {job + u"CALLSTATE=SECONDARY;", nullptr, "IDOK", english, true},
        {job + u"CALLSTATE=STARTFAIL;", nullptr, "IDCANCEL", english, false},
        {job + u"CALLSTATE=SECONDARY;LANGID=1031;", "00000412", "IDOK", english, true},
        {job + u"CALLSTATE=STARTFAIL;LANGID=1042;", nullptr, "IDOK", u"", true},
        {job + u"CALLSTATE=SECONDARY;", "00000412", "IDOK", u"", true},
        {job + u"CALLSTATE=SECONDARY;-psuedo", nullptr, "IDOK", pseudo, true},
        // without a job id Cancel deletes nothing
        {u"FRIENDLYNAME=ZQ Net;MONITOR=1;CALLSTATE=SECONDARY;", nullptr, "IDCANCEL", english, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(plat::Utf16ToUtf8(c.text) + " " + (c.uiLanguage ? c.uiLanguage : "") + " " + c.answer);
        // A fresh run for each case: a new root with job 1 queued again, so a Cancel in one case
        // cannot leave the next without its job.
        EntryRun run;
        if (c.uiLanguage) {
            ASSERT_FALSE(plat::SeedRegistryUtf8(std::string("REGEDIT4\n[HKEY_CURRENT_USER\\Control Panel\\Desktop]\n"
                                                            "\"MultiUILanguageId\"=\"") +
                                                c.uiLanguage + "\"\n"));
        }
        // The scripted UI answers the box with this button.
        qvtest::UiFiles().Script(std::string("answer ") + c.answer + "\n");
        // The last error must be 0, even when Cancel deleted the job.
        EXPECT_EQ(run.Run(&c.text), 0u);
        const auto boxes = qvtest::MessageBoxRecords();
        ASSERT_EQ(boxes.size(), 1u);
        const auto& box = boxes[0];
        ASSERT_GE(box.size(), 7u);
        EXPECT_EQ(box[1], "caption=ZQ Net");
        if (c.message.empty()) {
            // Only the Korean message's opening, its closing cancel line and its download heading
            // are checked, not its full text.
            EXPECT_EQ(box[2].rfind("text=Morvant 소프트웨어가 네트워크에서 프린터를 찾을 수 없습니다.", 0), 0u) << box[2];
            EXPECT_NE(box[2].find("\n\n인쇄 작업을 취소하려면 취소를 누르십시오.\n"), std::string::npos) << box[2];
            EXPECT_NE(box[2].find("\r\n\r\nMorvant 웹 다운로드:\n2. "), std::string::npos) << box[2];
        } else {
            // The record holds "text=" followed by the whole message in UTF-8.
            EXPECT_EQ(box[2], "text=" + plat::Utf16ToUtf8(c.message));
        }
        EXPECT_EQ(box[4], "buttons=OKCANCEL");
        EXPECT_EQ(box[6], std::string("answer=") + c.answer);
        EXPECT_EQ(EntryRun::JobQueued(), c.queued);
        EXPECT_TRUE(qvtest::JobHeraldLog().empty());  // no component for an install-help run
    }
}

// Keys ignore letter case, but the value "secondary" in lower case is not taken as SECONDARY: it
// runs the job session. The component's result becomes the last error, and a text without a job
// and monitor fails with E_INVALIDARG before any component runs.
TEST(StatusEntryTest, OtherCallStatesRunTheJobSession) {
    struct Case {
        const char16_t* text;
        const char* herald;  // jobherald's script
        DWORD lastError;
        bool heraldRan;
    } cases[] = {
        {u"FRIENDLYNAME=ZQ Net;JOBID=1;CALLSTATE=secondary;", "mode=return\n", 0, true},
        {u"friendlyname=ZQ Net;jobid=1;callstate=PRIMARY;", "mode=return\nresult=0x83E8FFFE\n", 0x83E8FFFEu, true},
        {u"FRIENDLYNAME=ZQ Net;CALLSTATE=SECONDARY;", "", DWORD(E_INVALIDARG), false},  // no job, no monitor
        {u"", "", DWORD(E_INVALIDARG), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(plat::Utf16ToUtf8(c.text));
        EntryRun run;
        qvtest::ScriptJobHerald(c.herald);
        const std::u16string text = c.text;
        EXPECT_EQ(run.Run(&text), c.lastError);
        EXPECT_TRUE(qvtest::MessageBoxRecords().empty());
        EXPECT_EQ(!qvtest::JobHeraldLog().empty(), c.heraldRan);
        // No call state here deletes the job.
        EXPECT_TRUE(EntryRun::JobQueued());
    }
    EntryRun run;
    // A null text gives a different last error from an empty one.
    EXPECT_EQ(run.Run(nullptr), DWORD(ERROR_INVALID_PARAMETER));
}

// Loading and freeing printwatch must leave the root's files as they were, and only the wide entry
// is exported.
TEST(StatusEntryTest, LoadingTheLibraryDoesNothing) {
    qvtest::ScopedRoot root;
    const auto before = TreeOf(root.Path());
    HMODULE library = LoadLibraryW(plat::Utf8ToUtf16(qvtest::PrintwatchLibraryPath()).c_str());
    ASSERT_NE(library, nullptr);
    EXPECT_NE(GetProcAddress(library, "RunDLLEntryW"), nullptr);
    EXPECT_EQ(GetProcAddress(library, "RunDLLEntry"), nullptr);
    EXPECT_EQ(GetProcAddress(library, "RunStatusBL"), nullptr);
    FreeLibrary(library);
    EXPECT_EQ(TreeOf(root.Path()), before);
}

}  // namespace
