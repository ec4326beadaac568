// Cacqbridge: the one class of `acqbridge`: a single object that is at the same time the still
// image driver (IStiUSD, CZQStiUSD) and the WIA 2.0 minidriver (IWiaMiniDrv, CZQWiaMiniDrv2) of
// the scanner device; its IUnknown answers both. Created stand-alone or aggregated.
//
// Threading model "Both": the service calls from any thread; reference counting is atomic and the
// parts keep their own rules (CZQStiUSD, CZQWiaMiniDrv2).
#pragma once

#include <windows.h>

#include "wia/ZQWiaMiniDrv2.h"
#include "wia/sti/ZQStiUSD.h"

#include "platform/inprocserver.h"

namespace ZQWIA {

class Cacqbridge final : public plat::com::ObjectRoot, public CZQStiUSD, public CZQWiaMiniDrv2 {
public:
    Cacqbridge(plat::com::ServerModule& module, IUnknown* outer);
    // The minidriver part goes first (it closes its WIA session), then the STI part.
    ~Cacqbridge() override;

    PLAT_COM_DELEGATING_UNKNOWN

protected:
    void* FindInterface(REFIID riid) override;
};

}  // namespace ZQWIA
