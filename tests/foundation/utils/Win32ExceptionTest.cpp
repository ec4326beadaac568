// Raised structured exceptions arriving as exception objects; the live count; unhandled ones.
#include "foundation/utils/Win32Exception.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

using QVUtils::CAccessViolation;
using QVUtils::CWin32Exception;

// Installs the translator for one test and puts the previous one back.
class TranslatorScope {
public:
    // _set_se_translator returns the thread's previous translator and the destructor puts it back,
    // so each test leaves the thread with the translator it had before.
    explicit TranslatorScope(_se_translator_function translator) : m_previous(_set_se_translator(translator)) {}
    ~TranslatorScope() { _set_se_translator(m_previous); }

private:
    _se_translator_function m_previous;
};

struct RaiseCase {
    DWORD code;
    std::vector<ULONG_PTR> arguments;
    const char16_t* description;
    bool accessViolation;
    bool write;
    ULONG_PTR dataAddress;
};

// An access violation reads its first parameter as the write flag and its second as the data
// address; with none it is a read at address 0. The live-count test below catches an access
// violation as CWin32Exception, so the CAccessViolation handler has to come first here to be
// reached.
TEST(Win32Exception, RaisedExceptionArrivesAsItsExceptionObject) {
    const RaiseCase cases[] = {
        {STATUS_INTEGER_DIVIDE_BY_ZERO, {}, u"Division by zero", false, false, 0},
        {0xE0434352u, {1, 2, 3}, u"Win32 exception", false, false, 0},
        {STATUS_ACCESS_VIOLATION, {1, 0}, u"Access violation", true, true, 0},
        {STATUS_ACCESS_VIOLATION, {0, 0x1234}, u"Access violation", true, false, 0x1234},
        {STATUS_ACCESS_VIOLATION, {}, u"Access violation", true, false, 0},  // no parameters
    };
    TranslatorScope scope(QVUtils::TranslateStructuredException);
    for (const RaiseCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.code));
        bool caught = false;
        try {
            RaiseException(c.code, 0, static_cast<DWORD>(c.arguments.size()),
                           c.arguments.empty() ? nullptr : c.arguments.data());
        } catch (const CAccessViolation& e) {
            caught = true;
            EXPECT_TRUE(c.accessViolation);
            EXPECT_EQ(e.IsWrite(), c.write);
            EXPECT_EQ(reinterpret_cast<ULONG_PTR>(e.GetDataAddress()), c.dataAddress);
            EXPECT_EQ(std::u16string(e.GetDescription()), c.description);
            EXPECT_EQ(e.GetExceptionCode(), c.code);
        } catch (const CWin32Exception& e) {
            caught = true;
            EXPECT_FALSE(c.accessViolation);
            EXPECT_EQ(std::u16string(e.GetDescription()), c.description);
            EXPECT_EQ(e.GetExceptionCode(), c.code);
            EXPECT_NE(e.GetExceptionAddress(), nullptr);
        }
        EXPECT_TRUE(caught);
    }
}

// what() narrows the description; a code without its own text falls back to "Win32 exception".
TEST(Win32Exception, WhatGivesTheDescriptionAsNarrowText) {
    EXPECT_STREQ(CWin32Exception(STATUS_INTEGER_DIVIDE_BY_ZERO, nullptr).what(), "Division by zero");
    EXPECT_STREQ(CAccessViolation(nullptr, true, nullptr).what(), "Access violation");
    EXPECT_STREQ(CWin32Exception(0xC0000095u, nullptr).what(), "Win32 exception");
}

// What the translator is handed: flags cut to the non-continuable bit, at most 15 parameters,
// none without an argument array, and the address of the code that raised it.
struct SeenRecord {
    EXCEPTION_RECORD record;
};

// Throwing a copy of the record carries it out of the translator to the catch in RaiseAndCapture.
void CapturingTranslator(unsigned int, EXCEPTION_POINTERS* pointers) { throw SeenRecord{*pointers->ExceptionRecord}; }

// noinline gives the function its own code, inside which ExceptionAddress must fall; if
// RaiseException returned without the translator throwing, a failure is recorded.
__attribute__((noinline)) EXCEPTION_RECORD RaiseAndCapture(DWORD flags, DWORD count, const ULONG_PTR* arguments) {
    TranslatorScope scope(CapturingTranslator);
    try {
        RaiseException(0xE0000001u, flags, count, arguments);
    } catch (const SeenRecord& seen) {
        return seen.record;
    }
    ADD_FAILURE() << "RaiseException returned";
    return EXCEPTION_RECORD{};
}

TEST(Win32Exception, RaiseExceptionBuildsTheRecord) {
    ULONG_PTR arguments[20];
    for (int i = 0; i < 20; ++i) arguments[i] = 100 + i;

    // 0x40 is a flag bit outside EXCEPTION_NONCONTINUABLE and is dropped; the 20 arguments are cut
    // to the first 15, so the last one kept, index 14, holds 100 + 14 = 114.
    EXCEPTION_RECORD r = RaiseAndCapture(EXCEPTION_NONCONTINUABLE | 0x40, 20, arguments);
    EXPECT_EQ(r.ExceptionCode, 0xE0000001u);
    EXPECT_EQ(r.ExceptionFlags, EXCEPTION_NONCONTINUABLE);
    EXPECT_EQ(r.ExceptionRecord, nullptr);
    EXPECT_EQ(r.NumberParameters, 15u);
    EXPECT_EQ(r.ExceptionInformation[14], 114u);
    // The address lies in the code of the function that called RaiseException.
    auto address = reinterpret_cast<uintptr_t>(r.ExceptionAddress);
    auto function = reinterpret_cast<uintptr_t>(&RaiseAndCapture);
    EXPECT_GT(address, function);
    // 4096 bytes is a loose upper bound for the size of the function.
    EXPECT_LT(address, function + 4096);

    // A count with a null array gives no parameters at all.
    r = RaiseAndCapture(0, 3, nullptr);
    EXPECT_EQ(r.ExceptionFlags, 0u);
    EXPECT_EQ(r.NumberParameters, 0u);
}

TEST(Win32Exception, TranslatorIsPerThreadAndThePreviousOneComesBack) {
    _se_translator_function outer = _set_se_translator(QVUtils::TranslateStructuredException);
    _se_translator_function seenOnOtherThread = QVUtils::TranslateStructuredException;
    // A new thread starts with no translator, so it sees null; setting outer back then returns
    // ours, showing the other thread's call left this thread untouched.
    std::thread([&] { seenOnOtherThread = _set_se_translator(nullptr); }).join();
    EXPECT_EQ(seenOnOtherThread, nullptr);
    EXPECT_EQ(_set_se_translator(outer), &QVUtils::TranslateStructuredException);
}

// The live count rises with each exception object, the thrown one and its copy, and falls back
// once the catch block ends.
TEST(Win32Exception, LiveCountFollowsEveryObjectAndCopy) {
    const LONG before = CWin32Exception::GetLiveCount();
    {
        TranslatorScope scope(QVUtils::TranslateStructuredException);
        try {
            ULONG_PTR arguments[] = {1, 0};
            RaiseException(STATUS_ACCESS_VIOLATION, 0, 2, arguments);
        } catch (const CWin32Exception& e) {
            EXPECT_EQ(CWin32Exception::GetLiveCount(), before + 1);
            CWin32Exception copy(e);
            EXPECT_EQ(CWin32Exception::GetLiveCount(), before + 2);
        }
    }
    EXPECT_EQ(CWin32Exception::GetLiveCount(), before);
}

void ReturningTranslator(unsigned int, EXCEPTION_POINTERS*) {}

// The "threadsafe" style reruns the program for each death statement. A translator that returns
// without throwing leaves the exception unhandled, so the process ends with the same message as
// with no translator.
TEST(Win32ExceptionDeathTest, UnhandledExceptionEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(RaiseException(0xE0000002u, 0, 0, nullptr), "Unhandled exception 0xE0000002");
    EXPECT_DEATH(
        {
            _set_se_translator(ReturningTranslator);
            RaiseException(0xE0000003u, 0, 0, nullptr);
        },
        "Unhandled exception 0xE0000003");
}

}  // namespace
