// Progress reports with a continue flag, and the aggregator that maps steps into a parent's range.
#include "foundation/utils/Progress.h"

#include <algorithm>

namespace QVUtils {

bool CProgress::ReportV(double percent, DWORD messageId, plat::FormatArgs args) {
    // Once the flag is false, OnProgress is not called again and the percent is not stored.
    if (m_continue) {
        // Stored before the call, so ReportMessageV can repeat it.
        m_lastPercent = percent;
        m_continue = OnProgress(percent, messageId, args);
    }
    return m_continue;
}

bool CProgress::ReportMessageV(DWORD messageId, plat::FormatArgs args) {
    if (m_continue) m_continue = OnProgress(m_lastPercent, messageId, args);
    return m_continue;
}

DWORD CProgress::Nest(bool enter) {
    DWORD before = m_nestLevel;
    // Leaving at level 0 keeps the level at 0 instead of wrapping around.
    if (enter)
        ++m_nestLevel;
    else if (m_nestLevel > 0)
        --m_nestLevel;
    return before;
}

DWORD CProgress::GetNestLevel() { return m_nestLevel; }

CProgressAggregator::CProgressAggregator(IProgress* parent, DWORD stepCount)
    : m_stepCount(stepCount), m_parent(parent) {
    // The level is only ever 0 or 1 here: any nested parent makes this aggregator passive.
    m_nestLevel = (parent && parent->GetNestLevel() != 0) ? 1 : 0;
}

CProgressAggregator::~CProgressAggregator() {
    // Sends 100 % straight to the parent, without scaling, and ignores its answer.
    if (!IsPassive() && m_continue && m_stepsDone < m_stepCount && m_parent)
        m_parent->OnProgress(100.0, 0, plat::FormatArgs());
}

bool CProgressAggregator::ReportMessageV(DWORD messageId, plat::FormatArgs args) {
    // Goes directly to the parent at the last scaled percent, not through this object's
    // OnProgress.
    if (m_continue && m_parent) m_continue = m_parent->OnProgress(m_lastPercent, messageId, args);
    return m_continue;
}

bool CProgressAggregator::OnProgress(double percent, DWORD messageId, plat::FormatArgs args) {
    if (!m_continue) return false;
    if (m_parent) {
        // 99.9 at most, so that no report from below reaches the start of the next step.
        double scaled = (m_stepsDone + std::min(percent, 99.9) / 100.0) * 100.0 / m_stepCount;
        // With 4 steps, 1 done and the child at 50 %, the result is (1 + 0.5) × 100 / 4 = 37.5. A
        // child at 100 % is capped to 99.9, giving 49.975, still below step 2's 50.
        m_lastPercent = scaled;
        m_continue = m_parent->OnProgress(scaled, messageId, args);
    }
    return m_continue;
}

bool CProgressAggregator::NextStepV(DWORD messageId, plat::FormatArgs args) { return Advance(1, messageId, args); }

bool CProgressAggregator::AdvanceStepsV(DWORD steps, DWORD messageId, plat::FormatArgs args) {
    return Advance(steps, messageId, args);
}

bool CProgressAggregator::Advance(DWORD steps, DWORD messageId, plat::FormatArgs args) {
    if (m_continue) {
        // A passive aggregator stays on its current step; reporting 0 % marks the start of that
        // step. For example, the first NextStep of 4 steps gives (1 + 0) × 100 / 4 = 25.
        if (!IsPassive()) m_stepsDone += steps;
        m_continue = OnProgress(0.0, messageId, args);
    }
    return m_continue;
}

}  // namespace QVUtils
