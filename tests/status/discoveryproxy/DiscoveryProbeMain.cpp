// A program for the discovery proxy's tests: names the product folder given, initialises the
// discovery library once and terminates it; its exit code is InitDiscoveryLib's result times 100
// plus TermDiscoveryLib's.
#include <windows.h>

#include "devicemanager/DiscoveryApi.h"
#include "foundation/utils/SxSConfig.h"
#include "platform/text.h"

int main(int argc, char** argv) {
    if (argc != 2) return 255;
    QVUtils::CSxSConfig::SetSxSProductFolder(plat::Utf8ToUtf16(argv[1]));
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 254;
    const INT init = QVDiscovery::InitDiscoveryLib();
    const INT term = QVDiscovery::TermDiscoveryLib();
    CoUninitialize();
    return init * 100 + term;
}
