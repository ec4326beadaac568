// The reference counting's trace reaches the log through the module `Utils`.
#include "tests/foundation/logging/LogTestSupport.h"

#include "foundation/utils/IDisposableImpl.h"

#include <gmock/gmock.h>

using ::testing::ElementsAre;
using ::testing::MatchesRegex;

namespace {

// The macro supplies the counting AddRef and Dispose that IDisposableImpl traces.
class CThing : public IDisposable, public IDisposableImpl {
public:
    QV_IMPLEMENT_IDISPOSABLE
};

class TraceTest : public qvtest::LogTest {};

// Only the module key Utils admits the 0x10 category. The count starts at 0 after new and goes 1,
// 2, 1, 0, so the last Dispose reaches zero.
TEST_F(TraceTest, AddRefAndDisposeWriteTheirCountsWithInformationLevel0) {
    Seed(RootKey() + "\"LogFileName\"=\"C:\\\\logs\\\\test.log\"\n" + ModuleKey("Utils") +
         "\"LogCategories\"=dword:00000010\n");
    CThing* thing = new CThing();
    thing->AddRef();
    thing->AddRef();
    thing->Dispose();
    thing->Dispose();
    // The brackets hold a 16-digit hexadecimal value that differs from run to run, hence a regex
    // rather than a fixed line.
    const std::string line = "\\(I0\\) <GetTypeName\\(\\): class identification disabled, refer to "
                             "IDisposableImpl\\.h> \\([0-9A-F]{16}\\) ref is ";
    EXPECT_THAT(Lines(), ElementsAre(MatchesRegex(line + "1"), MatchesRegex(line + "2"), MatchesRegex(line + "1"),
                                     MatchesRegex(line + "0")));
}

}  // namespace
