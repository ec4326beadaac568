// One run of the acquire command on a device laid out in the platform root: the WIA host with the
// minidriver acqbridge, the item properties the options name (which the minidriver validates), and
// either the item tree with every property or one acquisition whose page streams go to BMP files.
// Thread-bound, except the cancel a signal sends (the host's cancel notification).
#pragma once

#include "tools/acquire/AcquireOptions.h"
#include "tools/commandkit/CleanupKeeper.h"
#include "tools/scan/CommandRun.h"
#include "tools/scan/Interrupts.h"
#include "tools/wiahost/WiaHost.h"

#include <string>

namespace qvacquire {

using qvscan::kExitCancelled;
using qvscan::kExitDone;
using qvscan::kExitError;

class AcquireRun {
public:
    AcquireRun(const AcquireOptions& options, qvscan::Interrupts& interrupts, qvkit::CleanupKeeper& keeper);
    ~AcquireRun();
    AcquireRun(const AcquireRun&) = delete;
    AcquireRun& operator=(const AcquireRun&) = delete;

    // Starts the minidriver for the device's image class subkey (`index`), then lists or acquires.
    int Run(const std::u16string& index);

private:
    int List();
    int Acquire();
    // The options' properties written as an application writes them; false with a message.
    bool SetProperties(const QVTools::WiaHostItem& item);
    bool Write(const QVTools::WiaHostItem& item, const std::vector<std::pair<PROPID, plat::wia::PropValue>>& values,
               const char* what);

    const AcquireOptions& m_o;
    qvscan::Interrupts& m_interrupts;
    qvkit::CleanupKeeper& m_keeper;
    QVTools::CWiaHost m_host;
};

// "0x00210001 (WIA_STATUS_END_OF_MEDIA)".
std::string ResultText(HRESULT hr);

}  // namespace qvacquire
