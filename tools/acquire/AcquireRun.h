// One run of the acquire command on a device laid out in the platform root: the WIA host with the
// minidriver acqbridge, the item properties the options name (which the minidriver validates), and
// either the item tree with every property or one acquisition whose page streams go to BMP files,
// each renamed from its .part file as soon as it is complete (after the room on the output's disk
// for a page was checked). Thread-bound, except the cancel a signal sends (the host's cancel
// notification).
#pragma once

#include "tools/acquire/AcquireOptions.h"
#include "tools/commandkit/CleanupKeeper.h"
#include "tools/commandkit/CommandRun.h"
#include "tools/commandkit/Interrupts.h"
#include "tools/wiahost/WiaHost.h"

#include <string>

namespace qvacquire {

class CPageStream;

using qvkit::kExitCancelled;
using qvkit::kExitDone;
using qvkit::kExitError;

class AcquireRun {
public:
    AcquireRun(const AcquireOptions& options, qvkit::Interrupts& interrupts, qvkit::CleanupKeeper& keeper);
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
    // The file of the page counted from 0.
    std::string PageName(size_t index) const;
    // Whether the output's disk has room for a page as the item describes it; false with a message.
    bool CheckRoom(const QVTools::WiaHostItem& item);

    // A page's stream (one reference) and the .part file the keeper was told of.
    struct Page {
        CPageStream* stream;
        std::string keeperPath;
        bool ended = false;
    };
    // Renames a complete page (counted as written) or removes one that is not; the keeper forgets it.
    void EndPage(Page& page, bool complete);

    const AcquireOptions& m_o;
    qvkit::Interrupts& m_interrupts;
    qvkit::CleanupKeeper& m_keeper;
    QVTools::CWiaHost m_host;
    int m_written = 0;          // pages renamed
    bool m_writeFailed = false;  // a complete page could not be renamed
};

// "0x00210001 (WIA_STATUS_END_OF_MEDIA)".
std::string ResultText(HRESULT hr);

}  // namespace qvacquire
