// Progress reports with a continue flag that carries cancellation, and the step aggregator.
#pragma once

#include <windows.h>

#include "platform/format.h"

namespace QVUtils {

// The progress receiver that long operations report to; every report returns whether to go on.
// Implementations are thread-bound: used on the thread of the operation that owns them.
//
// The further arguments of a report travel as plat::FormatArgs (our va_list). The reporting
// calls are variadic templates (Report, ReportMessage) that pack their arguments and call the
// virtual operations, which take the packed list and keep the slot order: ReportV, ReportMessageV,
// OnProgress, Nest, GetNestLevel, destructor. The packed list lives for the duration of the call:
// a receiver never keeps it.
class IProgress {
public:
    // Slot 0: percent and message id; returns the continue flag.
    virtual bool ReportV(double percent, DWORD messageId, plat::FormatArgs args) = 0;
    // Slot 1: a message id at the last percent; returns the continue flag.
    virtual bool ReportMessageV(DWORD messageId, plat::FormatArgs args) = 0;
    // Slot 2: the receiver's sink.
    virtual bool OnProgress(double percent, DWORD messageId, plat::FormatArgs args) = 0;
    // Slot 3: enter (true) or leave (false) a nesting level; returns the level before the call.
    virtual DWORD Nest(bool enter) = 0;
    // Slot 4.
    virtual DWORD GetNestLevel() = 0;
    // Slot 5.
    virtual ~IProgress() = default;

    template <class... A>
    bool Report(double percent, DWORD messageId, const A&... args) {
        auto packed = plat::MakeFormatArgs(args...);
        return ReportV(percent, messageId, plat::FormatArgs(packed.data(), packed.size()));
    }
    template <class... A>
    bool ReportMessage(DWORD messageId, const A&... args) {
        auto packed = plat::MakeFormatArgs(args...);
        return ReportMessageV(messageId, plat::FormatArgs(packed.data(), packed.size()));
    }
};

// The base of a root receiver, which implements OnProgress. Once OnProgress has answered false,
// the continue flag stays false and further reports return false without calling it.
// Thread-bound: used on the thread of the operation that owns it; no lock.
class CProgress : public IProgress {
public:
    CProgress() = default;
    ~CProgress() override = default;
    CProgress(const CProgress&) = delete;
    CProgress& operator=(const CProgress&) = delete;

    bool ReportV(double percent, DWORD messageId, plat::FormatArgs args) override;
    bool ReportMessageV(DWORD messageId, plat::FormatArgs args) override;
    DWORD Nest(bool enter) override;
    DWORD GetNestLevel() override;

protected:
    DWORD m_nestLevel = 0;
    double m_lastPercent = 0.0;
    bool m_continue = true;
};

// Maps its own 0-100 % of each of a fixed number of steps into the matching slice of its
// parent's range. An aggregator whose nesting level is above 0 is passive: it counts no steps and
// does not finish its parent's range; one built on a parent that is nested starts at level 1.
// Thread-bound, like CProgress.
//
// NextStep and AdvanceSteps are variadic templates over the virtual NextStepV and AdvanceStepsV
// (slots 6 and 7), as Report and ReportMessage are over slots 0 and 1.
class CProgressAggregator : public CProgress {
public:
    // The parent may be null: such an aggregator accepts every call and never cancels. A step
    // count of 0 makes every scaled percent infinite; callers pass at least 1.
    CProgressAggregator(IProgress* parent, DWORD stepCount);
    // Finishes the parent's range (100 %) when the aggregator is not passive, has not been
    // stopped and has done fewer steps than announced.
    ~CProgressAggregator() override;

    bool ReportMessageV(DWORD messageId, plat::FormatArgs args) override;
    bool OnProgress(double percent, DWORD messageId, plat::FormatArgs args) override;
    // Slot 6: the start of the next step (the current one again when passive).
    virtual bool NextStepV(DWORD messageId, plat::FormatArgs args);
    // Slot 7: as NextStepV, moving on by `steps` steps.
    virtual bool AdvanceStepsV(DWORD steps, DWORD messageId, plat::FormatArgs args);

    template <class... A>
    bool NextStep(DWORD messageId, const A&... args) {
        auto packed = plat::MakeFormatArgs(args...);
        return NextStepV(messageId, plat::FormatArgs(packed.data(), packed.size()));
    }
    template <class... A>
    bool AdvanceSteps(DWORD steps, DWORD messageId, const A&... args) {
        auto packed = plat::MakeFormatArgs(args...);
        return AdvanceStepsV(steps, messageId, plat::FormatArgs(packed.data(), packed.size()));
    }

private:
    bool IsPassive() const { return m_nestLevel > 0; }
    bool Advance(DWORD steps, DWORD messageId, plat::FormatArgs args);

    DWORD m_stepsDone = 0;
    DWORD m_stepCount;
    IProgress* m_parent;
};

}  // namespace QVUtils
