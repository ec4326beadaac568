// The pinned public keys of devices reached over HTTPS: trust on first use, refuse a changed key.
#pragma once

#include <windows.h>

#include <string>

namespace QVIOStack {

// Devices carry self-signed certificates that no trust store knows, so a device's key is trusted
// when it is the key first seen for that device: the SHA-256 of the certificate's
// SubjectPublicKeyInfo, 64 lower-case hex digits, kept as a REG_SZ value under
// HKEY_LOCAL_MACHINE\Software\ZQ\QV\DeviceKeys (machine-wide: the driver and the tools run under
// different accounts), named after the device. Deleting the value trusts the next key seen again
// (a device that was reset makes a new key).
//
// Reentrant: no state of its own; the registry is shared through the registry facade.
class CDeviceKeyPins {
public:
    static constexpr const WCHAR* kKeyPath = u"Software\\ZQ\\QV\\DeviceKeys";
    static constexpr DWORD kHashDigits = 64;

    enum class Verdict {
        Pinned,      // no pin yet: this key is now the device's pin
        Unstored,    // no pin yet, and the pin could not be stored (accepted this once)
        Matched,     // the key is the pinned one
        Mismatched,  // another key is pinned: refuse
    };

    // The SHA-256 of the leaf (end) certificate's SubjectPublicKeyInfo of a server chain, as 64
    // lower-case hex digits. E_INVALIDARG for a chain without a leaf, the last error as an HRESULT
    // when hashing fails.
    static HRESULT HashLeafKey(PCCERT_CHAIN_CONTEXT chain, std::u16string& hex);

    // The value name of a device: its serial number when it has one, else "host:port" (an IPv6
    // host in brackets).
    static std::u16string Identity(const std::u16string& serialNumber, const std::u16string& host,
                                   const std::u16string& port, bool ipv6);

    // Compares `hex` with the pin of `identity`, storing it when there is none. `storeError` is the
    // registry's answer when a new pin could not be stored (Verdict::Unstored), else 0. A stored
    // value that is not a REG_SZ of 64 hex digits counts as another key.
    static Verdict Check(const std::u16string& identity, const std::u16string& hex, LSTATUS& storeError);

    // The stored pin of `identity` (empty when there is none or it cannot be read).
    static std::u16string Read(const std::u16string& identity);
};

}  // namespace QVIOStack
