// Progress: continue flag, nesting, step aggregation into the parent's range, cancellation.
#include "foundation/utils/Progress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using QVUtils::CProgress;
using QVUtils::CProgressAggregator;
using QVUtils::IProgress;

constexpr HRESULT kCancelled = static_cast<HRESULT>(0x83E8FFFEu);

struct Call {
    double percent;
    DWORD messageId;
    std::u16string arguments;  // the arguments formatted as "%s|%d" when there are two
};

// The root receiver: records every call; answers false from call number `stopAt` on (1-based).
class CRecorder : public CProgress {
public:
    explicit CRecorder(size_t stopAt = 0) : m_stopAt(stopAt) {}
    bool OnProgress(double percent, DWORD messageId, plat::FormatArgs args) override {
        calls.push_back({percent, messageId, args.size() == 2 ? plat::VFormat(u"%s|%d", args) : u""});
        return m_stopAt == 0 || calls.size() < m_stopAt;
    }
    std::vector<double> Percents() const {
        std::vector<double> out;
        for (const Call& c : calls) out.push_back(c.percent);
        return out;
    }
    std::vector<Call> calls;

private:
    size_t m_stopAt;
};

TEST(Progress, ReportsPassThroughAndLastPercentIsKept) {
    CRecorder root;
    EXPECT_TRUE(root.Report(40.0, 5, u"scan.jpg", 3));
    EXPECT_TRUE(root.ReportMessage(6));
    ASSERT_EQ(root.calls.size(), 2u);
    EXPECT_EQ(root.calls[0].percent, 40.0);
    EXPECT_EQ(root.calls[0].messageId, 5u);
    EXPECT_EQ(root.calls[0].arguments, u"scan.jpg|3");
    EXPECT_EQ(root.calls[1].percent, 40.0);
    EXPECT_EQ(root.calls[1].messageId, 6u);
}

TEST(Progress, OnceStoppedEveryReportReturnsFalseWithoutCallingTheRoot) {
    CRecorder root(1);
    EXPECT_FALSE(root.Report(10.0, 1));
    EXPECT_FALSE(root.Report(20.0, 1));
    EXPECT_FALSE(root.ReportMessage(2));
    EXPECT_EQ(root.calls.size(), 1u);

    CRecorder parent(2);
    {
        CProgressAggregator steps(&parent, 4);
        EXPECT_TRUE(steps.Report(50.0, 1));
        EXPECT_FALSE(steps.NextStep(2));
        EXPECT_FALSE(steps.Report(10.0, 3));
        EXPECT_FALSE(steps.ReportMessage(4));
        EXPECT_FALSE(steps.NextStep(5));
        EXPECT_FALSE(steps.AdvanceSteps(2, 6));
    }  // a stopped aggregator does not finish the range either
    EXPECT_EQ(parent.calls.size(), 2u);
}

TEST(Progress, NestCountsLevelsAndStopsAtZero) {
    CRecorder root;
    EXPECT_EQ(root.Nest(false), 0u);
    EXPECT_EQ(root.GetNestLevel(), 0u);
    EXPECT_EQ(root.Nest(true), 0u);
    EXPECT_EQ(root.Nest(true), 1u);
    EXPECT_EQ(root.GetNestLevel(), 2u);
    EXPECT_EQ(root.Nest(false), 2u);
    EXPECT_EQ(root.GetNestLevel(), 1u);
}

TEST(Progress, AggregatorWithoutParentNeverCancels) {
    CProgressAggregator alone(nullptr, 3);
    EXPECT_TRUE(alone.Report(50.0, 1));
    EXPECT_TRUE(alone.ReportMessage(2));
    EXPECT_TRUE(alone.NextStep(3));
    EXPECT_TRUE(alone.AdvanceSteps(5, 4));
    EXPECT_TRUE(alone.OnProgress(100.0, 5, plat::FormatArgs()));
}

// Worked figure: 4 steps, one done, 50 % from below gives 37.5 %; 100 % stops short of the next
// step at 49.975 %. A nested aggregator of 2 steps maps into the current step of its parent, and
// its destructor finishes the range it was given when it did fewer steps than announced.
TEST(Progress, NestedAggregatorsReportOneCoherentPercentage) {
    CRecorder root;
    {
        CProgressAggregator outer(&root, 4);
        EXPECT_TRUE(outer.NextStep(1));
        EXPECT_TRUE(outer.Report(50.0, 2, u"a", 1));
        EXPECT_TRUE(outer.Report(100.0, 3));
        {
            CProgressAggregator inner(&outer, 2);
            EXPECT_TRUE(inner.Report(50.0, 4));
            EXPECT_TRUE(inner.NextStep(5, u"b", 2));
            EXPECT_TRUE(inner.ReportMessage(6));
        }
        EXPECT_TRUE(outer.AdvanceSteps(2, 7));
    }
    const std::vector<double> expected = {25.0, 37.5, 49.975, 31.25, 37.5, 37.5, 49.975, 75.0, 100.0};
    ASSERT_EQ(root.calls.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_DOUBLE_EQ(root.calls[i].percent, expected[i]) << i;
    // Message ids and arguments reach the root unchanged; the finishing report carries id 0.
    EXPECT_EQ(root.calls[1].arguments, u"a|1");
    EXPECT_EQ(root.calls[4].messageId, 5u);
    EXPECT_EQ(root.calls[4].arguments, u"b|2");
    EXPECT_EQ(root.calls[5].messageId, 6u);
    EXPECT_EQ(root.calls[6].messageId, 0u);
    EXPECT_EQ(root.calls[8].messageId, 0u);
}

TEST(Progress, DestructorFinishesTheRangeOnlyWhenStepsRemain) {
    struct Case {
        int nextSteps;
        std::vector<double> expected;
    };
    const Case cases[] = {{0, {100.0}}, {1, {50.0, 100.0}}, {2, {50.0, 100.0}}};
    for (const Case& c : cases) {
        CRecorder root;
        {
            CProgressAggregator steps(&root, 2);
            for (int i = 0; i < c.nextSteps; ++i) steps.NextStep(1);
        }
        EXPECT_EQ(root.Percents(), c.expected) << c.nextSteps << " steps";
    }
}

// Shielding: an operation of one step raises its own level, so the aggregators that lower layers
// build on it are passive (their reports pass through scaled, they count no steps and finish
// nothing); the operation's own aggregator finishes the range once the level is lowered again.
TEST(Progress, PassiveAggregatorsUnderAShieldedStep) {
    CRecorder root;
    {
        CProgressAggregator request(&root, 1);
        EXPECT_EQ(request.Nest(true), 0u);
        {
            CProgressAggregator read(&request, 4);
            EXPECT_EQ(read.GetNestLevel(), 1u);
            EXPECT_TRUE(read.Report(50.0, 1));  // (0 + 0.5) * 100 / 4 = 12.5
            EXPECT_TRUE(read.NextStep(2));      // passive: the start of the same step again
            EXPECT_TRUE(read.NextStep(3));
        }
        EXPECT_TRUE(request.ReportMessage(4));
        EXPECT_EQ(request.Nest(false), 1u);
    }
    EXPECT_EQ(root.Percents(), (std::vector<double>{12.5, 0.0, 0.0, 0.0, 100.0}));
}

// A small caller in the style of the device layers: one step per item, and a false answer ends
// the operation with the cancellation result.
HRESULT CopyItems(IProgress* progress, DWORD items, DWORD* copied) {
    CProgressAggregator steps(progress, items);
    for (DWORD i = 0; i < items; ++i) {
        if (!steps.ReportMessage(10)) return kCancelled;
        ++*copied;
        if (!steps.NextStep(11, u"item", static_cast<int>(i))) return kCancelled;
    }
    return S_OK;
}

TEST(Progress, CallerStopsWithTheCancellationResultWhenTold) {
    CRecorder root(4);  // the fourth report (the second NextStep) asks to stop
    DWORD copied = 0;
    EXPECT_EQ(CopyItems(&root, 5, &copied), kCancelled);
    EXPECT_EQ(copied, 2u);
    EXPECT_EQ(root.calls.size(), 4u);  // nothing after the stop, not even the range's end

    CRecorder patient;
    copied = 0;
    EXPECT_EQ(CopyItems(&patient, 5, &copied), S_OK);
    EXPECT_EQ(copied, 5u);
    EXPECT_DOUBLE_EQ(patient.calls.back().percent, 100.0);
}

}  // namespace
