// The WIA driver's log for tests: a fresh root whose registry switches the driver log of the
// minidriver's CLSID on (every level, or the levels given) into C:\logs\wia.log, and its lines
// read back without the writer banners.
#pragma once

#include "platform/regseed.h"
#include "tests/scanner/log2/Log2TestSupport.h"
#include "tests/support/ScopedRoot.h"
#include "wia/WiaLog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace wiatest {

class WiaLogTest : public ::testing::Test {
protected:
    void SetUp() override { SeedLog(0xFFFFFFFFu); }

    void SeedLog(DWORD level) {
        CreateDirectoryW(u"C:\\logs", nullptr);
        char text[16];
        std::snprintf(text, sizeof(text), "%08x", static_cast<unsigned>(level));
        plat::RegSeedError error = plat::SeedRegistryUtf8(
            "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Zantrel\\Ferrola\\Glyxo\\"
            "{7171846B-1B31-436A-87F2-68D64135D22F}]\n\"LogEnabled\"=dword:00000001\n\"LogLevel\"=dword:" +
            std::string(text) + "\n\"LogDestination\"=dword:00000001\n\"LogFile\"=\"C:\\\\logs\\\\wia.log\"\n");
        ASSERT_FALSE(error) << error.message;
        ZQWIA::DriverLog().ReadSettings();
    }

    // The log's lines without the banners that name a new writer.
    std::vector<std::string> Lines() {
        std::vector<std::string> lines;
        for (const std::string& line : log2test::ReadLines(u"C:\\logs\\wia.log"))
            if (line.find("****") == std::string::npos) lines.push_back(line);
        return lines;
    }

    bool HasLine(const std::string& wanted) {
        for (const std::string& line : Lines())
            if (line == wanted) return true;
        return false;
    }

    void ClearLog() { DeleteFileW(u"C:\\logs\\wia.log"); }

    qvtest::ScopedRoot m_root;
};

}  // namespace wiatest
