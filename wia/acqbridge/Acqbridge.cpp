// Cacqbridge: the coclass of `acqbridge` over its STI and WIA parts.
#include "wia/acqbridge/Acqbridge.h"

#include "wia/FunctionTrace.h"
#include "wia/WiaLog.h"

namespace ZQWIA {

namespace {

// STI interface version 3 with the Unicode flag.
constexpr DWORD kDriverVersion = 0x01000003;

}  // namespace

Cacqbridge::Cacqbridge(plat::com::ServerModule& module, IUnknown* outer)
    : ObjectRoot(module, outer), CZQStiUSD(&module), CZQWiaMiniDrv2() {
    FunctionTrace trace(u"Cacqbridge::Cacqbridge");
    DriverLog().LogModuleInfo(0);
    SetDriverVersion(kDriverVersion);
    SetStiSide(this);
}

Cacqbridge::~Cacqbridge() { FunctionTrace trace(u"Cacqbridge::~Cacqbridge"); }

void* Cacqbridge::FindInterface(REFIID riid) {
    if (IsEqualGUID(riid, IID_IStiUSD)) return static_cast<IStiUSD*>(this);
    if (IsEqualGUID(riid, IID_IWiaMiniDrv)) return static_cast<IWiaMiniDrv*>(this);
    return nullptr;
}

}  // namespace ZQWIA
