// CScanner: the COM coclass `scanner` (ProgID "GLYXODriver.scanner"). It owns the driver log, the
// REST scan engine and the STI handler of one object and hands them to its CGlyxoRestScanner part;
// QueryInterface answers IUnknown and the ten scanner interfaces. Reference counting and aggregation come from
// the in-process server machinery; the object counts in the server module's lock count.
//
// Thread-safe as CGlyxoRestScanner is.
#pragma once

#include <windows.h>

#include "platform/inprocserver.h"
#include "scanner/engine/RestScanEngine.h"
#include "scanner/log2/Log2.h"
#include "scanner/object/GlyxoRestScanner.h"
#include "scanner/sti/RestStiHandler.h"

#include <memory>

// How scanner objects get their engine: the library sets the REST scan engine's factory once at
// load; tests set a scripted engine. Without a factory an object has no engine, and opening a
// session fails.
using RestScanFactory = std::unique_ptr<QVRestScan::IRestScan2> (*)();
void SetRestScanFactory(RestScanFactory factory);

// The server module of the library that holds the scanner object (its lock count).
plat::com::ServerModule& ScannerModule();

class CScanner final : public CGlyxoRestScanner, public plat::com::ObjectRoot {
public:
    CScanner(plat::com::ServerModule& module, IUnknown* outer);
    ~CScanner() override;

    PLAT_COM_DELEGATING_UNKNOWN

    // The class factory's entry for DllGetClassObject.
    static HRESULT GetClassObject(REFCLSID rclsid, REFIID riid, void** ppv);

protected:
    void* FindInterface(REFIID riid) override;
    HRESULT FinalConstruct() override;
    void FinalRelease() override;

private:
    std::unique_ptr<CLog2> m_pLog2;
    std::unique_ptr<QVRestScan::IRestScan2> m_pRestScan;
    std::unique_ptr<QVRestScan::CRestStiHandler> m_pStiHandler;
};
