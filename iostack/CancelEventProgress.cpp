// The progress receiver that turns a signalled cancel event into a "stop" answer.
#include "iostack/CancelEventProgress.h"

namespace QVIOStack {

CCancelEventProgress::CCancelEventProgress(QVUtils::IProgress* parent, HANDLE cancelEvent)
    : m_parent(parent), m_cancelEvent(cancelEvent) {}

bool CCancelEventProgress::IsCancelled() const {
    // Polls the event with a zero timeout, so a report never blocks on it; a null event never
    // counts as cancelled, and the wrapper then only forwards.
    return m_cancelEvent && WaitForSingleObject(m_cancelEvent, 0) == WAIT_OBJECT_0;
}

bool CCancelEventProgress::OnProgress(double percent, DWORD messageId, plat::FormatArgs args) {
    if (IsCancelled()) return false;
    // Without a caller's progress, every report made before the event is signalled answers true,
    // so the exchange goes on.
    return m_parent ? m_parent->OnProgress(percent, messageId, args) : true;
}

// Nesting is passed to the caller's progress when there is one, else handled by the base receiver.
DWORD CCancelEventProgress::Nest(bool enter) { return m_parent ? m_parent->Nest(enter) : CProgress::Nest(enter); }

DWORD CCancelEventProgress::GetNestLevel() { return m_parent ? m_parent->GetNestLevel() : CProgress::GetNestLevel(); }

}  // namespace QVIOStack
