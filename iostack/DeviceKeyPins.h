// The pinned public keys of devices reached over HTTPS: trust on first use, refuse a changed key.
#pragma once

#include <windows.h>

#include <string>

namespace QVIOStack {

// Devices carry self-signed certificates that no trust store knows, so a device's key is trusted
// when it is the key first seen for that device: the SHA-256 of the certificate's
// SubjectPublicKeyInfo, 64 lower-case hex digits, kept as a REG_SZ value named after the device
// under the key path kKeyPath of HKEY_LOCAL_MACHINE (machine-wide: the driver and the tools run
// under different accounts) or, for a process that cannot write there, of HKEY_CURRENT_USER.
// Lookups read the machine's value first, then the user's. A device first reached with a
// certificate the trust store vouches for is recorded under the same name as kTrustedPrefix
// followed by its key's hash: afterwards that key is accepted whatever its certificate's dates
// and names, another key only when the trust store vouches for it. Deleting the value trusts the
// next key seen again (a device that was reset makes a new key).
//
// Reentrant: no state of its own; the registry is shared through the registry facade.
class CDeviceKeyPins {
public:
    static constexpr const WCHAR* kKeyPath = u"Software\\ZQ\\QV\\DeviceKeys";
    static constexpr const WCHAR* kTrustedPrefix = u"trusted:";
    static constexpr DWORD kHashDigits = 64;

    enum class Verdict {
        Pinned,      // no pin yet: this key is now the device's pin
        Unstored,    // no pin yet, and it could be stored in neither hive: refuse
        Matched,     // the key is the pinned one, or the one a trusted certificate was seen with
        Mismatched,  // another key is pinned or was seen with a trusted certificate: refuse
    };

    // What recording a certificate the trust store vouched for did.
    enum class Record {
        Recorded,  // the mark is stored (new, or renewed with this key)
        Kept,      // the stored value already names this key, or is a first-use pin left as it is
        Unstored,  // the mark could not be stored (the certificate is still accepted)
    };

    // The SHA-256 of the leaf (end) certificate's SubjectPublicKeyInfo of a server chain, as 64
    // lower-case hex digits. E_INVALIDARG for a chain without a leaf, the last error as an HRESULT
    // when hashing fails.
    static HRESULT HashLeafKey(PCCERT_CHAIN_CONTEXT chain, std::u16string& hex);

    // The value name of a device: its serial number when it has one, else "host:port" (an IPv6
    // host in brackets).
    static std::u16string Identity(const std::u16string& serialNumber, const std::u16string& host,
                                   const std::u16string& port, bool ipv6);

    // Judges a key whose certificate the trust store does not vouch for: compares `hex` with the
    // stored value of `identity`, storing it as the pin when there is none (machine hive, else
    // user hive). `storeError` is the registry's answer when a new pin could be stored in neither
    // (Verdict::Unstored), else 0. A stored value that is neither a pin nor a trusted mark counts
    // as another key.
    static Verdict Check(const std::u16string& identity, const std::u16string& hex, LSTATUS& storeError);

    // Records that `identity` was reached with a certificate the trust store vouches for, with
    // its key `hex`: a new mark when nothing is stored (machine hive, else user hive), the mark
    // renewed in its hive when it names another key; a first-use pin is left as it is.
    // `storeError` is the registry's answer when the mark could not be stored, else 0.
    static Record RecordTrusted(const std::u16string& identity, const std::u16string& hex, LSTATUS& storeError);

    // The stored value of `identity` as it is read (the machine's first, then the user's; empty
    // when there is none or it cannot be read).
    static std::u16string Read(const std::u16string& identity);
};

}  // namespace QVIOStack
