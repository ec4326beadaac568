// The minidriver's tone table from brightness and contrast: none for the identity, brightness as a
// shift of a tenth of its value in levels, contrast as a slope around input 128.
#include "wia/ToneTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace {

TEST(ToneTable, BrightnessShiftsAndContrastTurnsAroundTheMiddle) {
    const struct {
        LONG b, c;
        std::function<int(int)> entry;  // null: no table
    } cases[] = {
        {0, 0, nullptr},
        {1000, 0, [](int i) { return std::min(255, i + 100); }},
        {-1000, 0, [](int i) { return std::max(0, i - 100); }},
        {0, 500, [](int i) { return std::clamp(2 * i - 128, 0, 255); }},
        {0, -1000, [](int) { return 128; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.b) + "/" + std::to_string(c.c));
        std::vector<BYTE> table = {1, 2, 3};
        ZQWIA::BuildToneTable(table, c.b, c.c);
        if (!c.entry) {
            EXPECT_TRUE(table.empty());
            continue;
        }
        ASSERT_EQ(table.size(), 256u);
        for (int i = 0; i < 256; ++i) ASSERT_EQ(table[static_cast<size_t>(i)], c.entry(i)) << i;
    }
}

}  // namespace
