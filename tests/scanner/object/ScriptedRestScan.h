// A scripted REST scan engine and walk-up object for the scanner object's tests: the engine
// answers Init and the walk-up session as the script says and keeps a ledger of what it was
// asked (shared by every engine made while the script is installed), so a test can check that
// the device model references are balanced after the objects are gone.
#pragma once

#include <windows.h>

#include "devicemodel/scan/IWalkupScan.h"
#include "scanner/engine/RestScanEngine.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace scannertest {

struct EngineScript {
    HRESULT initResult = S_OK;
    HRESULT walkupResult = S_OK;
    HRESULT friendlyNameResult = S_OK;
    bool walkupObject = true;  // OpenWalkupScanSession(out) hands out an object
    QVDeviceModel::WalkupScanSettingsInfo settings;
    HRESULT settingsResult = S_OK;
    QVDeviceModel::WalkupScanCapsInfo caps;
    HRESULT capsResult = S_OK;
    bool eventReceived = false;
    LONG eventType = 0;
    HRESULT eventResult = S_OK;
    HRESULT subscribeResult = S_OK;  // the walk-up object's Subscribe
};

// What every engine of the script was asked. Thread-safe.
struct EngineLedger {
    std::atomic<int> engines{0};         // live engines
    std::atomic<int> deviceModelRefs{0};  // Init successes minus Deinit calls
    std::atomic<int> inits{0};
    std::atomic<int> walkupRefs{0};       // walk-up opens minus closes
    std::atomic<int> locks{0};
    std::atomic<int> unlocks{0};
    std::atomic<int> cancels{0};
    std::atomic<int> concurrentCalls{0};  // calls that overlapped another call on the same engine
                                          // or its walk-up object
    std::atomic<int> subscribes{0};       // the walk-up object's Subscribe, Unsubscribe and
    std::atomic<int> unsubscribes{0};     // IsNewScanEventReceived calls
    std::atomic<int> eventQueries{0};
    std::mutex lock;
    std::vector<std::u16string> friendlyNames;
};

// Installs the script and a fresh ledger for the life of the object and makes scanner objects
// use scripted engines.
class ScopedEngineScript {
public:
    explicit ScopedEngineScript(const EngineScript& script = EngineScript());
    ~ScopedEngineScript();
    EngineScript& Script();
    EngineLedger& Ledger();
};

// The factory scanner objects use while a script is installed.
std::unique_ptr<QVRestScan::IRestScan2> CreateScriptedRestScan();

}  // namespace scannertest
