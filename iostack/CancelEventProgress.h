// A progress receiver that answers "stop" once an event is signalled, passing everything else on.
#pragma once

#include "foundation/utils/Progress.h"

namespace QVIOStack {

// Stands between an exchange and its caller's progress (which may be null): once `cancelEvent`
// is signalled every report answers false, so the exchange ends at its next report, as it would
// when the caller's own progress says stop. Reports, nesting and the caller's answers are passed
// through unchanged. Thread-bound like the receivers it wraps; the event may be set by any thread.
class CCancelEventProgress : public QVUtils::CProgress {
public:
    CCancelEventProgress(QVUtils::IProgress* parent, HANDLE cancelEvent);

    bool OnProgress(double percent, DWORD messageId, plat::FormatArgs args) override;
    DWORD Nest(bool enter) override;
    DWORD GetNestLevel() override;

    bool IsCancelled() const;

private:
    QVUtils::IProgress* m_parent;
    HANDLE m_cancelEvent;
};

}  // namespace QVIOStack
