// NtQueryKey: the kernel's name of an open registry key.
#include "KeyHandle.h"

#include <windows.h>

#include "win/winternl.h"

#include <cstddef>
#include <cstring>

namespace {

constexpr std::u16string_view kMachineName = u"\\REGISTRY\\MACHINE";
constexpr std::u16string_view kUserName = u"\\REGISTRY\\USER\\S-1-5-21-0-0-0-1000";
constexpr std::u16string_view kUsersName = u"\\REGISTRY\\USER";

// The kernel's form of a key's path ("HKEY_LOCAL_MACHINE\\X" or, merged, "X" under the classes).
std::u16string KernelName(const plat::reg::KeyHandle& key) {
    // Merged keys are always named under the machine hive's SOFTWARE\Classes.
    if (key.Merged()) return plat::reg::JoinPath(std::u16string(kMachineName) + u"\\SOFTWARE\\Classes", key.Path());
    const std::u16string& path = key.Path();
    const struct {
        std::u16string_view hive;
        std::u16string_view kernel;
    } hives[] = {{plat::reg::kMachine, kMachineName}, {plat::reg::kUser, kUserName}, {plat::reg::kUsers, kUsersName}};
    for (const auto& hive : hives) {
        if (path.compare(0, hive.hive.size(), hive.hive) != 0) continue;
        // The hive name must be followed by a backslash or end the path, so a longer name that
        // merely shares its start is not taken for it.
        if (path.size() != hive.hive.size() && path[hive.hive.size()] != u'\\') continue;
        return std::u16string(hive.kernel) + path.substr(hive.hive.size());
    }
    // A path under no known hive is returned unchanged.
    return path;
}

}  // namespace

NTSTATUS NTAPI NtQueryKey(HANDLE KeyHandle, KEY_INFORMATION_CLASS KeyInformationClass, PVOID KeyInformation,
                          ULONG Length, PULONG ResultLength) {
    if (KeyInformationClass != KeyNameInformation) return STATUS_NOT_IMPLEMENTED;
    if (!ResultLength) return STATUS_INVALID_PARAMETER;
    std::shared_ptr<plat::reg::KeyHandle> key = plat::reg::LookupKey(reinterpret_cast<HKEY>(KeyHandle));
    if (!key) return STATUS_INVALID_HANDLE;
    std::u16string name = KernelName(*key);
    const ULONG header = offsetof(KEY_NAME_INFORMATION, Name);
    const ULONG nameBytes = static_cast<ULONG>(name.size() * sizeof(WCHAR));
    *ResultLength = header + nameBytes;
    // A buffer smaller than the header gets nothing written.
    if (!KeyInformation || Length < header) return STATUS_BUFFER_TOO_SMALL;
    auto* info = static_cast<KEY_NAME_INFORMATION*>(KeyInformation);
    info->NameLength = nameBytes;
    ULONG room = Length - header;
    // A short buffer still gets NameLength set to the full size, plus as many whole UTF-16 units
    // as fit: a 20-byte name with 7 bytes of room copies 6 and returns STATUS_BUFFER_OVERFLOW. No
    // terminator is ever written.
    ULONG copied = nameBytes < room ? nameBytes : room & ~1u;
    std::memcpy(reinterpret_cast<BYTE*>(KeyInformation) + header, name.data(), copied);
    return copied == nameBytes ? STATUS_SUCCESS : STATUS_BUFFER_OVERFLOW;
}
