// Inside the platform layer: CryptoAPI certificate chain contexts made from DER certificates (the
// WinINet stand-in hands out the server's chain this way). Thread-safe.
#pragma once

#include <windows.h>

#include <vector>

namespace plat::crypt {

struct ChainElementSource {
    const BYTE* der = nullptr;
    DWORD size = 0;
    DWORD errorStatus = 0;  // CERT_TRUST_IS_* error bits of this element
    DWORD infoStatus = 0;  // CERT_TRUST_* info bits of this element
};

// A chain context with one simple chain of the elements in order ([0] the end certificate), one
// reference, freed with CertFreeCertificateChain. The chain's status is the union of the
// elements' error bits. Null (and SetLastError) when a certificate cannot be decoded.
PCCERT_CHAIN_CONTEXT CreateChainContext(const std::vector<ChainElementSource>& elements);

}  // namespace plat::crypt
