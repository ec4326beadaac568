// A fresh root with the reminder's installation (config.ini with its model name) and the runtime's
// ui/ folder, for the reminder's tests in this process and of the program as a process.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/support/ScopedRoot.h"
#include "tests/support/UiFixture.h"

namespace qvtest {

class ReminderFixture : public ::testing::Test {
protected:
    // The installation "C:\Program Files\Morvant\Reminder" with [DeviceInfo] ModelName "Test Model".
    void SetUp() override;
    // Values under the current user's "SOFTWARE\ZQ\QV\UITesting" (REGEDIT4 lines).
    void UiTesting(const std::string& values);
    // The control's block in a window's state text ("" when it has none).
    static std::string Block(const std::string& state, const std::string& header);

    static constexpr const char16_t* kInstallation = u"C:\\Program Files\\Morvant\\Reminder";

    ScopedRoot root;
    UiFiles ui;
};

}  // namespace qvtest
