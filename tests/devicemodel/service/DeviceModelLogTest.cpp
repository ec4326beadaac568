// The data model's log modules and the log objects of its source files.
#include "devicemodel/service/DeviceModelLog.h"

#include <gtest/gtest.h>

#include <set>

using namespace QVDeviceModel;

namespace {

// Each accessor is expected to return a module whose name matches the literal exactly, including
// case and underscore.
TEST(DeviceModelLogTest, ModuleNames) {
    EXPECT_EQ(BrixCommonLogModule()->GetName(), u"BrixCommon");
    EXPECT_EQ(ServiceModelLogModule()->GetName(), u"ServiceModelLib");
    EXPECT_EQ(ScanServiceLogModule()->GetName(), u"ScanService");
    EXPECT_EQ(BrixScanLogModule()->GetName(), u"BRIX_Scan");
    // Two calls are expected to return the same pointer.
    EXPECT_EQ(BrixScanLogModule(), BrixScanLogModule());
}

TEST(DeviceModelLogTest, OneLogObjectPerSourceFile) {
    std::set<std::u16string> names;
    // Walks every enumerator below LogSource::Count, and each must map to a non-null source file.
    for (int i = 0; i < static_cast<int>(LogSource::Count); ++i) {
        QVLogging::CLogSourceFile* file = LogSourceFile(static_cast<LogSource>(i));
        ASSERT_NE(file, nullptr) << i;
        names.insert(file->GetName());
    }
    // The set keeps only distinct names, so a source sharing another's name would bring the count
    // below 41.
    EXPECT_EQ(names.size(), 41u);
    // The three samples each give the enumerator's own spelling in lower case.
    EXPECT_EQ(LogSourceFile(LogSource::XmlDocumentCache)->GetName(), u"xmldocumentcache");
    EXPECT_EQ(LogSourceFile(LogSource::BRIX1_0ScanJobFactory)->GetName(), u"brix1_0scanjobfactory");
    EXPECT_EQ(LogSourceFile(LogSource::IServiceJobImpl)->GetName(), u"iservicejobimpl");
    // Count itself is past the last source and is expected to yield null.
    EXPECT_EQ(LogSourceFile(LogSource::Count), nullptr);
}

}  // namespace
