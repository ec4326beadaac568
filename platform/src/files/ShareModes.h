// Windows share modes between handles and processes, kept as byte-range locks on the file.
#pragma once

#include "win/types.h"

namespace plat::files {

// What an open asks for and what it lets others do.
struct ShareRequest {
    bool read = false, write = false, del = false;
    bool shareRead = false, shareWrite = false, shareDelete = false;

    static ShareRequest From(DWORD desiredAccess, DWORD shareMode);
    // Opens with neither read, write nor delete access take no part in share modes.
    bool Takes() const { return read || write || del; }
};

// The gate that makes checking and recording one step for every process with the same root: an
// exclusive open-file-description lock on <root>/locks/files.gate, whose descriptor a process
// opens once (per root); the threads of a process take it one at a time. Thread-bound (one per
// call); never nested.
class ShareGate {
public:
    ShareGate();
    ~ShareGate();
    ShareGate(const ShareGate&) = delete;
    ShareGate& operator=(const ShareGate&) = delete;

private:
    int m_fd = -1;
};

// With the gate held: checks `request` against the records of every other open of the file
// behind `fd` (an open file description of its own) and, when there is no conflict and `record`
// is set, records it on `fd`. ERROR_SUCCESS or ERROR_SHARING_VIOLATION. The records go away
// with the last descriptor of that open file description.
DWORD CheckAndRecordShare(int fd, const ShareRequest& request, bool record);

}  // namespace plat::files
