// Hardware faults (integer division by zero, access violations) arriving as exception objects.
#include "foundation/utils/Win32Exception.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

namespace {

using QVUtils::CAccessViolation;
using QVUtils::CWin32Exception;

class HardwareFaults : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(plat::seh::EnableHardwareFaults()); }
    void SetUp() override { m_previous = _set_se_translator(QVUtils::TranslateStructuredException); }
    void TearDown() override { _set_se_translator(m_previous); }

private:
    _se_translator_function m_previous = nullptr;
};

volatile int g_zero = 0;
volatile int g_ten = 10;
volatile int g_sink = 0;

__attribute__((noinline)) void DivideByZero() { g_sink = g_ten / g_zero; }

// The faults happen in functions kept out of line, through volatile accesses, so that the
// compiler keeps the faulting instruction where the test expects it.
__attribute__((noinline)) void Write(uintptr_t address) {
    volatile int* volatile target = reinterpret_cast<volatile int*>(address);
    *target = 1;
}

__attribute__((noinline)) void Read(uintptr_t address) {
    volatile int* volatile source = reinterpret_cast<volatile int*>(address);
    g_sink = *source;
}

TEST_F(HardwareFaults, DivisionByZeroArrivesAsWin32Exception) {
    // Twice: the handler must work again after an exception has left it.
    for (int i = 0; i < 2; ++i) {
        try {
            DivideByZero();
            ADD_FAILURE() << "no exception";
        } catch (const CAccessViolation&) {
            ADD_FAILURE() << "an access violation";
        } catch (const CWin32Exception& e) {
            EXPECT_EQ(std::u16string(e.GetDescription()), u"Division by zero");
            EXPECT_EQ(e.GetExceptionCode(), 0xC0000094u);
            EXPECT_NE(e.GetExceptionAddress(), nullptr);
        }
    }
}

TEST_F(HardwareFaults, AccessViolationsCarryTheKindOfAccessAndTheAddress) {
    struct Case {
        bool write;
        uintptr_t address;
    };
    const Case cases[] = {{true, 0}, {false, 0}, {true, 0x18}, {false, 0x40}};
    const LONG before = CWin32Exception::GetLiveCount();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.address) + (c.write ? " write" : " read"));
        try {
            if (c.write)
                Write(c.address);
            else
                Read(c.address);
            ADD_FAILURE() << "no exception";
        } catch (const CAccessViolation& e) {
            EXPECT_EQ(CWin32Exception::GetLiveCount(), before + 1);
            EXPECT_EQ(std::u16string(e.GetDescription()), u"Access violation");
            EXPECT_EQ(e.GetExceptionCode(), 0xC0000005u);
            EXPECT_EQ(e.IsWrite(), c.write);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(e.GetDataAddress()), c.address);
            // The exception address is the faulting instruction, inside the function that faulted.
            auto function = reinterpret_cast<uintptr_t>(c.write ? &Write : &Read);
            auto address = reinterpret_cast<uintptr_t>(e.GetExceptionAddress());
            EXPECT_GE(address, function);
            EXPECT_LT(address, function + 256);
        }
        EXPECT_EQ(CWin32Exception::GetLiveCount(), before);
    }
}

// The point of the translation: a routine that faults is left cleanly, its locals destroyed.
struct Cleanup {
    int* destroyed;
    ~Cleanup() { ++*destroyed; }
};

__attribute__((noinline)) void FaultWithLocals(int* destroyed) {
    Cleanup outer{destroyed};
    {
        Cleanup inner{destroyed};
        Write(0x20);
    }
}

TEST_F(HardwareFaults, FaultingRoutineIsLeftWithItsLocalsDestroyed) {
    int destroyed = 0;
    EXPECT_THROW(FaultWithLocals(&destroyed), CAccessViolation);
    EXPECT_EQ(destroyed, 2);
}

TEST(HardwareFaultsDeathTest, FaultWithoutTranslatorKeepsItsDefaultAction) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ASSERT_TRUE(plat::seh::EnableHardwareFaults());
    EXPECT_EXIT(
        {
            _set_se_translator(nullptr);
            Write(0);
        },
        ::testing::KilledBySignal(SIGSEGV), "");
    EXPECT_EXIT(
        {
            _set_se_translator(nullptr);
            DivideByZero();
        },
        ::testing::KilledBySignal(SIGFPE), "");
}

}  // namespace
