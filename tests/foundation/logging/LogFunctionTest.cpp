// Tests of the scope logger: name splitting, entry and exit lines, result codes, return values.
#include "tests/foundation/logging/LogTestSupport.h"

#include "foundation/utils/Win32Exception.h"
#include "platform/debugsink.h"

#include <gmock/gmock.h>

#include <algorithm>

using namespace QVLogging;
using ::testing::ElementsAre;

namespace {

// The path is mixed-case and has folders; GetName keeps only the lower-cased last part,
// "logfunctiontest.cpp", as checked in KeepsTheLowerCasedFilePart.
CLogSourceFile g_source(u"c:\\src\\Scope\\LogFunctionTest.CPP");

// One splitting case: the full function name given to CLogFunction and the class part and short
// name expected from it.
struct NameCase {
    std::u16string name;
    std::string classPart;
    std::string shortName;
};

class NameSplitTest : public ::testing::TestWithParam<NameCase> {};

// The cases below show the rule. The class part is the component just before the last "::", with
// its template arguments dropped. The short name is that class part, then "::", then the last
// component. A name without "::", or with nothing before a leading "::", has no class part and
// keeps its whole text.
TEST_P(NameSplitTest, SplitsIntoClassAndShortName) {
    const NameCase& c = GetParam();
    CLogFunction log(nullptr, &g_source, c.name.c_str(), 1);
    EXPECT_EQ(qvtest::Narrow(log.GetClassPart()), c.classPart);
    EXPECT_EQ(qvtest::Narrow(log.GetShortName()), c.shortName);
}

INSTANTIATE_TEST_SUITE_P(
    Names, NameSplitTest,
    ::testing::Values(NameCase{u"QVRestScan::CRestScan2::ReadScan", "CRestScan2", "CRestScan2::ReadScan"},
                      NameCase{u"QVUtils::CDisposable::AddRefImpl", "CDisposable", "CDisposable::AddRefImpl"},
                      NameCase{u"QVIOStack::CIOSecureT<class QVIOStack::CIONetwork>::Open", "CIOSecureT",
                               "CIOSecureT::Open"},
                      NameCase{u"A<B<C::D>,E>::F<G>::Run", "F", "F::Run"},
                      NameCase{u"CFoo::Bar", "CFoo", "CFoo::Bar"},
                      NameCase{u"FreeFunction", "", "FreeFunction"},
                      NameCase{u"::Global", "", "::Global"},
                      NameCase{u"", "", ""}));

// The name is 9 + 300 = 309 characters. It is cut to 255 before splitting, so the last component
// keeps 255 - 9 = 246 f's, and the short name is "Cls::" followed by those 246 f's.
TEST(NameSplit, LongNameIsCutTo255CharactersFirst) {
    std::u16string name = u"Ns::Cls::" + std::u16string(300, u'f');
    CLogFunction log(nullptr, &g_source, name.c_str(), 1);
    EXPECT_EQ(qvtest::Narrow(log.GetClassPart()), "Cls");
    EXPECT_EQ(qvtest::Narrow(log.GetShortName()), "Cls::" + std::string(255 - 9, 'f'));
}

TEST(SourceFile, KeepsTheLowerCasedFilePart) {
    EXPECT_EQ(qvtest::Narrow(CLogSourceFile(u"C:\\Src\\Foo\\Bar.CPP").GetName()), "bar.cpp");
    EXPECT_EQ(qvtest::Narrow(CLogSourceFile(u"Plain.H").GetName()), "plain.h");
    // A backslash in the first position does not count as a separator.
    EXPECT_EQ(qvtest::Narrow(CLogSourceFile(u"\\Only.cpp").GetName()), "\\only.cpp");
    EXPECT_EQ(qvtest::Narrow(g_source.GetName()), "logfunctiontest.cpp");
}

// Each test seeds its own logging settings under the root key, and Lines() returns the log file's
// lines with the prefixes compared here.
class ScopeTest : public qvtest::LogTest {
protected:
    void Configure(DWORD categories, DWORD options = 0, DWORD level = 0) {
        char values[200];
        snprintf(values, sizeof(values),
                 "\"LogCategories\"=dword:%08x\n\"LogOptions\"=dword:%08x\n\"LogInfoDetailLevel\"=dword:%08x\n",
                 categories, options, level);
        // The doubled backslashes are regedit escapes, and give the file C:\logs\test.log. The
        // three DWORDs are written as eight hex digits each, for example dword:00000c00.
        Seed(RootKey() + "\"LogFileName\"=\"C:\\\\logs\\\\test.log\"\n" + values);
    }

    // No error-text callback is given here; ModuleErrorTextEndsTheErrorLine passes one in the
    // fourth argument.
    CLogModule m_module{u"TestMod", "Dec 14 2026", "12:00:00", nullptr, 30};
};

// Nothing was seeded, so no log file is created. Neither Log nor the exit with a failing result
// may change the thread's last error.
TEST_F(ScopeTest, WithoutSettingsNothingIsWrittenAndTheLastErrorStays) {
    {
        CLogFunction log(&m_module, &g_source, u"QVTest::CFoo::Bar", __LINE__);
        SetLastError(1234);
        log.Log(LOG_ERROR, __LINE__, u"failed: %d", 5);
        EXPECT_EQ(GetLastError(), 1234u);
        log.m_hr = E_FAIL;
    }
    EXPECT_EQ(GetLastError(), 1234u);
    EXPECT_EQ(GetFileAttributesW(u"C:\\logs\\test.log"), INVALID_FILE_ATTRIBUTES);
}

TEST_F(ScopeTest, LoggingKeepsTheLastErrorWhenLinesAreWritten) {
    // Every category bit is on, so lines really are written, and the last error must still
    // survive.
    Configure(0xFFFFFFFF);
    CLogFunction log(&m_module, &g_source, u"QVTest::CFoo::Bar", __LINE__);
    SetLastError(ERROR_ACCESS_DENIED);
    log.Log(LOG_ERROR, __LINE__, u"failed: %d", 5);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST_F(ScopeTest, EntryAndExitLines) {
    // The bits seen in these tests are 0x400 for entry lines, 0x800 for exit lines and 0x80 for
    // Log lines. 0xC00 gives entry and exit, while the LOG_ERROR line is filtered out.
    Configure(0xC00);
    {
        CLogFunction log(&m_module, &g_source, u"QVTest::CFoo::Bar", __LINE__);
        log.Log(LOG_ERROR, __LINE__, u"not wanted");
    }
    EXPECT_THAT(Lines(), ElementsAre("(->) CFoo::Bar", "(<-) CFoo::Bar"));
}

TEST_F(ScopeTest, EntryWithArgumentsCarriesThemOnTheEntryLine) {
    // Bit 0x4000000 turns the entry line into the "(IP)" form, with the formatted arguments
    // appended after ", ".
    Configure(0x4000C00);
    {
        CLogFunction log(&m_module, &g_source, u"QVTest::CFoo::Bar", __LINE__, 0, false, u"ulBufferSize=%lu, name=%s",
                         42u, u"abc");
    }
    EXPECT_THAT(Lines(), ElementsAre("(->) (IP) CFoo::Bar, ulBufferSize=42, name=abc", "(<-) CFoo::Bar"));
}

TEST_F(ScopeTest, FilteredEntryWithArgumentsLeavesNoTextBehind) {
    // Only 0x80 is on: the entry line with arguments is dropped whole, and nothing of it shows up
    // in a later line.
    Configure(0x80);
    {
        CLogFunction log(&m_module, &g_source, u"QVTest::CFoo::Bar", __LINE__, 0, false, u"n=%d", 1);
        log.Log(LOG_ERROR, __LINE__, u"oops");
    }
    EXPECT_THAT(Lines(), ElementsAre("(##) oops"));
}

TEST_F(ScopeTest, NonZeroResultAddsAnErrorLine) {
    // Bit 0x20000000 adds a "(**)" error line after the exit line when the result is nonzero. This
    // code has no system message and the last error is 0, so nothing follows "] ".
    Configure(0x20000C00);
    {
        CLogFunction log(&m_module, &g_source, u"QVTest::CFoo::Bar", __LINE__);
        log.m_hr = static_cast<HRESULT>(0x83E8FFFE);
        SetLastError(0);
    }
    // A code without a system message, and no last error: the code alone.
    EXPECT_THAT(Lines(), ElementsAre("(->) CFoo::Bar", "(<-) CFoo::Bar", "(**) [Err: 0x83E8FFFE] "));
}

TEST_F(ScopeTest, ErrorLineIsWrittenWithoutItsTagWhenTheCategoryIsOff) {
    // The error category is off, yet the error line is still written, only without its "(**)" tag.
    Configure(0x800);
    {
        CLogFunction log(&m_module, &g_source, u"QVTest::CFoo::Bar", __LINE__);
        log.m_hr = E_FAIL;
        SetLastError(0);
    }
    EXPECT_THAT(Lines(), ElementsAre("(<-) CFoo::Bar", "[Err: 0x80004005] Unspecified error"));
}

// The "[GLE: ...]" part is added only when the last error set in that scope is nonzero, after ",
// ". The first code has no message, so ", " comes right after "] ".
TEST_F(ScopeTest, ErrorLineShowsTheThreadsOwnLastError) {
    Configure(0x20000800);
    {
        CLogFunction log(&m_module, &g_source, u"QVTest::CFoo::Bar", __LINE__);
        log.m_hr = static_cast<HRESULT>(0x83E8F4FE);
        SetLastError(ERROR_ACCESS_DENIED);
    }
    {
        CLogFunction log(&m_module, &g_source, u"QVTest::CFoo::Baz", __LINE__);
        log.m_hr = E_FAIL;
        SetLastError(ERROR_FILE_NOT_FOUND);
    }
    EXPECT_THAT(Lines(), ElementsAre("(<-) CFoo::Bar",
                                     "(**) [Err: 0x83E8F4FE] , [GLE: 0x00000005] Access is denied.",
                                     "(<-) CFoo::Baz",
                                     "(**) [Err: 0x80004005] Unspecified error, [GLE: 0x00000002] The system cannot "
                                     "find the file specified."));
}

TEST_F(ScopeTest, ModuleErrorTextEndsTheErrorLine) {
    Configure(0x20000800);
    // Returns "device" when at least 7 characters, terminator included, are free, and nullptr
    // otherwise. Its text replaces both the system message and the GLE part, as the expected line
    // shows.
    auto ownText = [](HRESULT, WCHAR* buffer, DWORD freeChars) -> const WCHAR* {
        const char16_t text[] = u"device";
        if (freeChars < 7) return nullptr;
        std::copy(text, text + 7, buffer);
        return buffer;
    };
    CLogModule module(u"OwnText", "d", "t", ownText, 30);
    {
        CLogFunction log(&module, &g_source, u"QVTest::CFoo::Bar", __LINE__);
        log.m_hr = E_FAIL;
        SetLastError(ERROR_ACCESS_DENIED);
    }
    EXPECT_THAT(Lines(), ElementsAre("(<-) CFoo::Bar", "(**) [Err: 0x80004005] device"));
}

TEST_F(ScopeTest, StructuredExceptionWhileWritingEndsOnlyTheLine) {
    Configure(0x20000C00);
    // The callback raises a structured exception while the error line is being built. Only that
    // line is lost: the debug output reports the exit, and the next scope logs normally.
    auto raising = [](HRESULT, WCHAR*, DWORD) -> const WCHAR* {
        RaiseException(0xE0000001u, 0, 0, nullptr);
        return nullptr;
    };
    CLogModule module(u"Raising", "d", "t", raising, 30);
    plat::debug::Capture capture;
    {
        CLogFunction log(&module, &g_source, u"QVTest::CFoo::Bar", __LINE__);
        log.m_hr = E_FAIL;
    }
    {
        CLogFunction log(&module, &g_source, u"QVTest::CFoo::Next", __LINE__);
    }
    EXPECT_EQ(qvtest::Narrow(capture.Take()),
              "Exception Exit: InternalLogSimpleString (Win32 exception)\r\n");
    EXPECT_THAT(Lines(), ElementsAre("(->) CFoo::Bar", "(<-) CFoo::Bar", "(->) CFoo::Next", "(<-) CFoo::Next"));
}

TEST_F(ScopeTest, BoolReturnValues) {
    // Bit 0x10000000 adds a "Return:" line, written before the exit line.
    Configure(0x30000800);
    {
        CLogFunctionT<bool> log(&LogReturn, &m_module, &g_source, u"QVTest::CFoo::No", __LINE__);
        log.m_value = false;
        SetLastError(0);
    }
    {
        CLogFunctionT<bool> log(&LogReturn, &m_module, &g_source, u"QVTest::CFoo::Yes", __LINE__);
        log.m_value = true;
    }
    std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "Return: FALSE");
    EXPECT_EQ(lines[1], "(<-) CFoo::No");
    // Only the prefix is checked, since the text after it comes from the system. A false return
    // becomes result 1 and gives an error line; true gives none.
    EXPECT_EQ(lines[2].rfind("(**) [Err: 0x00000001] ", 0), 0u) << lines[2];
    EXPECT_EQ(lines[3], "Return: TRUE");
    EXPECT_EQ(lines[4], "(<-) CFoo::Yes");
}

TEST_F(ScopeTest, IntReturnValueBecomesTheResult) {
    // An int return value becomes the result, so 7 shows as [Err: 0x00000007]; lines[1] is the
    // exit line.
    Configure(0x30000800);
    {
        CLogFunctionT<int> log(&LogReturn, &m_module, &g_source, u"QVTest::CFoo::Count", __LINE__);
        log.m_value = 7;
        SetLastError(0);
    }
    std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Return: 7");
    EXPECT_EQ(lines[2].rfind("(**) [Err: 0x00000007] ", 0), 0u) << lines[2];
}

// A CWin32Exception that is still alive when the scope ends adds the marker to the exit line. Once
// it is destroyed, the next exit line is plain.
TEST_F(ScopeTest, ExitWhileATranslatedExceptionIsAliveCarriesTheMarker) {
    Configure(0x800);
    {
        QVUtils::CWin32Exception pending(STATUS_INTEGER_DIVIDE_BY_ZERO, nullptr);
        CLogFunction log(&m_module, &g_source, u"QVTest::CFoo::During", __LINE__);
    }
    {
        CLogFunction log(&m_module, &g_source, u"QVTest::CFoo::After", __LINE__);
    }
    EXPECT_THAT(Lines(), ElementsAre("(<-) CFoo::During   *** UNHANDLED EXCEPTION PENDING ***", "(<-) CFoo::After"));
}

// The sixth constructor argument set to true gives the unhandled form, and SetExceptionState(2)
// gives the handled form.
TEST_F(ScopeTest, ExceptionStateShowsOnTheExitLine) {
    Configure(0x800);
    {
        CLogFunction log(&m_module, &g_source, u"QVTest::CFoo::Unhandled", __LINE__, 0, true);
    }
    {
        CLogFunction log(&m_module, &g_source, u"QVTest::CFoo::Handled", __LINE__);
        log.SetExceptionState(2);
    }
    EXPECT_THAT(Lines(), ElementsAre("(<-) CFoo::Unhandled(*unhandled exception*) ",
                                     "(<-) CFoo::Handled(handled exception) "));
}

}  // namespace
