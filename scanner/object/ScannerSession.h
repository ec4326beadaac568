// The scanner sessions of a process: one record per device (by its index under the image class
// key), shared by every scanner object of the process, found by its handle.
//
//     (none) --OpenSession--> open (count 1) --OpenSession--> open (count n+1)
//     open (count n) --CloseSession--> open (count n-1) ... count 0: lock released, record
//     removed from the table; the record itself goes when the last call holding it returns.
//
// Thread-safe: the table, the open counts and the handles are guarded by the table's critical
// section. A record found by FindSessionByHandle is held by the caller's reference, so a call
// racing the last close of its session still works on a live record (whose lock is then free).
// The session state is guarded by the record's own critical section where two calls may touch
// it at once.
#pragma once

#include <windows.h>

#include "scanner/contract/ScannerInterfaces.h"
#include "scanner/log2/LockPrimitives.h"
#include "scanner/object/ScannerLock2.h"

#include <memory>
#include <string>

// Longest device index kept, in characters (without the terminator).
constexpr size_t kDeviceIndexChars = 260;

// The values of the feeder capability records that later calls rely on.
struct FeederCapabilityValues {
    BYTE byColorBitsPerChannel[8];
    BYTE byGreyBitsPerChannel[8];
    ULONG dwDuplexMaximumHeight;  // 1/300 inch
    USHORT wMaxFeederCapacity;    // pages
};

// Zeroed when the session is created.
struct SessionState {
    SCANNER_PARAMETERS scanParameters;
    SCANNER_CAPABILITIES flatbedCapabilities;
    FeederCapabilityValues feederCapabilities;
    COMPRESSION_CAPABILITIES compressionCapabilities;
    BUFFER_INFO bufferInfo;
    ULONG duplex;
    ULONG pageLines;
    ULONG linesDelivered;
    ULONG linePosition;
    ULONG deviceBytesPerLine;
    IEventCallback* eventCallback;  // one reference of the session's own
    ULONG subscribedEvents;         // GLYXO_EVENT bits
    ULONG ioType;                   // dwDevIOType of the first open in the process: 1 USB, 5 network
    ULONG compressionType;
    ULONG compressionLongevity;
    ULONG jpegLevel;
    ULONG backSideStart;

    // The scan path's own state (capability records, settings, scan start).
    ADF3_CAPABILITIES feederRecord;  // the feeder values, gathered once per session
    ULONG feederGathered;
    ULONG duplexChosen;              // SetADFOptions set the duplex flag: gathering leaves it
    ULONG parametersAccepted;        // a SetScannerParameters was accepted
    ULONG acceptedPageLines;         // the page lines of the last accepted set
};

template <class TState>
class CScannerSession {
public:
    static constexpr DWORD kMagic = 0xF1E2D3C4;

    // `logName`: the scanner object's log settings name (for the lock's log).
    CScannerSession(const WCHAR* logName, const WCHAR* index);
    ~CScannerSession();
    CScannerSession(const CScannerSession&) = delete;
    CScannerSession& operator=(const CScannerSession&) = delete;

    // Opens (or joins) the session of `index`; `openCount` receives its open count after this
    // open. Null when the record cannot be created.
    static std::shared_ptr<CScannerSession> OpenSession(const WCHAR* logName, const WCHAR* index, LONG& openCount);
    // One close; at 0 the lock is released (whichever thread of the process held it) and the
    // session leaves the table. Returns the open count after this close (-1: not in the table).
    static LONG CloseSession(const std::shared_ptr<CScannerSession>& session);
    static std::shared_ptr<CScannerSession> FindSessionByHandle(ULONG handle);
    // Sessions in the table (for tests and the log).
    static size_t SessionCount();

    bool IsValid() const { return m_dwMagic == kMagic; }
    ULONG GetHandle() const { return m_hSession; }
    const WCHAR* GetIndex() const { return m_szIndex; }
    CScannerLock2& GetLock() { return m_lock; }
    // The state, under the record's critical section where calls can meet.
    TState& State() { return m_state; }
    CCriticalSection2& StateSection() { return m_stateSection; }

private:
    LONG m_lOpenCount = 0;
    ULONG m_hSession = 0;
    DWORD m_dwMagic = kMagic;
    TState m_state;
    CScannerLock2 m_lock;
    WCHAR m_szIndex[kDeviceIndexChars + 1];
    CCriticalSection2 m_stateSection;
};

using CScannerSessionRecord = CScannerSession<SessionState>;
using ScannerSessionRef = std::shared_ptr<CScannerSessionRecord>;
