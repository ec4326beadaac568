// The installation finder over installations of the maker's software holding the siteprobe
// stand-in: the first installation listed whose probe says yes and whose bin folder exists.
#include "status/statusui/InstallFinder.h"

#include "tests/support/ScopedRoot.h"
#include "tests/support/StatusComponents.h"

#include "foundation/utils/SxSConfig.h"
#include "platform/text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

using namespace QVStatusBL;
using qvtest::kBinFolder;
using qvtest::kJobHerald;
using qvtest::kSiteProbe;

constexpr const char16_t* kFinderPrinter = u"ZQ Inkjet";

struct Installation {
    const char16_t* name;
    const char* probe;  // siteprobe.txt
    // The components InstallComponents lays down for this installation, such as kSiteProbe for a
    // working probe or kBinFolder for a bin folder alone.
    unsigned parts;
    bool exportless = false;  // jobherald.dll in place of siteprobe.dll: a probe without the export
};

// Installations are asked in name order, not in the order they were made: in the first case Beta
// is installed first, yet Alpha is asked first, says yes with its probe text in capitals, and Beta
// is never asked.
TEST(InstallFinderTest, TheFirstInstallationWhoseProbeSaysYes) {
    struct Case {
        const char* what;
        std::vector<Installation> installations;
        const char16_t* found;            // the installation whose bin folder is taken, or null
        std::vector<std::string> asked;   // the installations whose probe was asked, in order
    } cases[] = {
        {"two say yes", {{u"Beta", "*", kSiteProbe}, {u"Alpha", "ZQ INKJET", kSiteProbe}}, u"Alpha", {"Alpha"}},
        {"a dot folder is never tried", {{u".Hidden", "*", kSiteProbe}, {u"Beta", "*", kSiteProbe}}, u"Beta", {"Beta"}},
        {"a bin folder gone after the yes", {{u"Alpha", "*\nuninstall", kSiteProbe}, {u"Beta", "*", kSiteProbe}},
         u"Beta", {"Alpha", "Beta"}},
        {"a probe for another printer", {{u"Alpha", "ZQ Laser", kSiteProbe}, {u"Beta", "ZQ Inkjet", kSiteProbe}},
         u"Beta", {"Alpha", "Beta"}},
        {"no probe, a probe without the export",
         {{u"Alpha", "*", kBinFolder}, {u"Beta", "*", kJobHerald, true}, {u"Gamma", "*", kSiteProbe}}, u"Gamma", {"Gamma"}},
        {"nobody says yes", {{u"Alpha", "", kSiteProbe}, {u"Beta", "ZQ Laser", kSiteProbe}}, nullptr, {"Alpha", "Beta"}},
        {"no installation", {}, nullptr, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case builds its installations under a root of its own.
        qvtest::ScopedRoot root;
        std::string error;
        for (const Installation& installation : c.installations) {
            ASSERT_TRUE(qvtest::InstallComponents(installation.name, installation.probe, error, installation.parts))
                << error;
            const std::u16string bin = qvtest::BinFolder(installation.name);
            // Renaming jobherald.dll to siteprobe.dll gives a library with the probe's name but
            // not its export, so that case expects Beta never to be logged as asked.
            if (installation.exportless) {
                ASSERT_TRUE(MoveFileW((bin + u"\\jobherald.dll").c_str(), (bin + u"\\siteprobe.dll").c_str()));
            }
        }
        // a plain file in the maker's folder is no candidate
        if (!c.installations.empty())
            std::ofstream(root.Path() + "/drives/c/Program Files/Morvant/A plain file") << "*";
        // Preset so that the failure branch can check that a failing search leaves the output
        // untouched.
        std::u16string folder = u"unchanged";
        const HRESULT hr = FindQuorvelBinDirectory(kFinderPrinter, folder);
        // In the "bin folder gone" case Alpha's probe says yes, but its folder is removed, so the
        // search goes on and Beta is both asked and taken.
        if (c.found) {
            EXPECT_EQ(hr, S_OK);
            EXPECT_EQ(folder, qvtest::BinFolder(c.found));
        } else {
            EXPECT_EQ(hr, E_FAIL);
            EXPECT_EQ(folder, u"unchanged");
        }
        std::vector<std::string> asked;
        // Each log line starts with the installations' root; the installation name is the text
        // between that prefix and the next backslash, so a line of the form prefix + "Alpha\..."
        // adds "Alpha".
        for (const std::string& line : qvtest::SiteProbeLog()) {
            const std::string prefix = "C:\\Program Files\\Morvant\\";
            ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
            asked.push_back(line.substr(prefix.size(), line.find('\\', prefix.size()) - prefix.size()));
            // Each probe must have been called with the finder's printer name followed by 4.
            EXPECT_NE(line.find("|ZQ Inkjet|4|"), std::string::npos) << line;
        }
        EXPECT_EQ(asked, c.asked);
    }
}

// An empty path gives its own error code, while a missing folder gives E_FAIL. Without any
// installation no product folder is chosen.
TEST(InstallFinderTest, ListingAndProductFolder) {
    qvtest::ScopedRoot root;
    std::vector<std::u16string> list;
    EXPECT_EQ(EnumerateSubdirectories(u"", u"*", list), static_cast<HRESULT>(0x8004FFFF));
    EXPECT_EQ(EnumerateSubdirectories(u"C:\\Missing", u"*", list), E_FAIL);
    std::u16string product = u"unchanged";
    EXPECT_EQ(SelectSxSProductFolder(product), E_FAIL);  // no installation at all
    std::string error;
    ASSERT_TRUE(qvtest::InstallComponents(u"Alpha", "*", error, kBinFolder)) << error;
    ASSERT_TRUE(qvtest::InstallComponents(u"Beta", "*", error, kBinFolder, "[DeviceInfo]\r\nModelName=Beta 3000\r\n"))
        << error;
    ASSERT_TRUE(qvtest::InstallComponents(u"Gamma", "*", error, kBinFolder, "[DeviceInfo]\r\nModelName=Gamma\r\n"))
        << error;
    // The listing gives full paths in name order.
    ASSERT_EQ(EnumerateSubdirectories(u"C:\\Program Files\\Morvant", u"*", list), S_OK);
    EXPECT_EQ(list, (std::vector<std::u16string>{u"C:\\Program Files\\Morvant\\Alpha", u"C:\\Program Files\\Morvant\\Beta",
                                                 u"C:\\Program Files\\Morvant\\Gamma"}));
    // Alpha has no model name, and Beta and Gamma both have one. Beta is the expected choice, and
    // it also becomes the full path that GetSxSProductFolder returns.
    EXPECT_EQ(SelectSxSProductFolder(product), S_OK);
    EXPECT_EQ(product, u"Beta");
    EXPECT_EQ(QVUtils::CSxSConfig::GetSxSProductFolder(), u"C:\\Program Files\\Morvant\\Beta");
}

}  // namespace
