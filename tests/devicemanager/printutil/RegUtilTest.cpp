// Single registry values below HKLM and the result codes of each failure.
#include "devicemanager/DeviceManagerErrors.h"
#include "devicemanager/RegUtil.h"
#include "platform/regseed.h"
#include "tests/support/ScopedRoot.h"

#include <gtest/gtest.h>

using QVDeviceManager::CRegUtil;
namespace dm = QVDeviceManager;

namespace {

TEST(RegUtilTest, TextAndNumberValues) {
    qvtest::ScopedRoot root;
    // SeedRegistryUtf8 returns false on success, hence ASSERT_FALSE. "Unterminated" is a REG_SZ
    // given as four raw bytes with no trailing terminator.
    ASSERT_FALSE(plat::SeedRegistryUtf8("REGEDIT4\n\n"
                                        "[HKEY_LOCAL_MACHINE\\SYSTEM\\Ports\\IP_1]\n"
                                        "\"HostName\"=\"printer.local\"\n"
                                        "\"Empty\"=\"\"\n"
                                        "\"Number\"=dword:0000002a\n"
                                        "\"Binary\"=hex:01,02\n"
                                        "\"Unterminated\"=hex(1):41,00,42,00\n"));
    const char16_t* key = u"SYSTEM\\Ports\\IP_1";
    // Each row is read twice, once as text and once as a DWORD, and the row gives the expected
    // result of each read.
    const struct {
        const char16_t* key;
        const char16_t* value;
        HRESULT text;
        const char16_t* expected;
        HRESULT number;
    } cases[] = {
        {key, u"HostName", S_OK, u"printer.local", dm::DMError_ValueWrongType},
        {key, u"Empty", S_OK, u"", dm::DMError_ValueWrongType},
        {key, u"Unterminated", S_OK, u"AB", dm::DMError_ValueWrongType},
        {key, u"Number", dm::DMError_ValueWrongType, u"unchanged", S_OK},
        {key, u"Binary", dm::DMError_ValueWrongType, u"unchanged", dm::DMError_ValueWrongType},
        {key, u"Missing", dm::DMError_ValueNotFound, u"unchanged", dm::DMError_ValueNotFound},
        {u"SYSTEM\\NoSuchKey", u"HostName", dm::DMError_InvalidArg, u"unchanged", dm::DMError_InvalidArg},
    };
    for (const auto& c : cases) {
        std::u16string text = u"unchanged";
        EXPECT_EQ(CRegUtil::GetValue(c.key, c.value, text), c.text);
        EXPECT_EQ(text, c.expected);
        DWORD number = 0;
        // The DWORD read accepts only the dword value; text and binary values give
        // DMError_ValueWrongType.
        EXPECT_EQ(CRegUtil::GetValue(c.key, c.value, number), c.number);
        if (c.number == S_OK) {
            EXPECT_EQ(number, 42u);
        }
    }
}

}  // namespace
