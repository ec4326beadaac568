// File mappings over shared sections, and the views mapped from them.
#include <windows.h>

#include "NamedObjects.h"
#include "SharedSection.h"
#include "platform/handles.h"

#include <cerrno>
#include <map>
#include <mutex>
#include <sys/mman.h>

namespace plat {
namespace {

// View offsets must be multiples of this: 0x20000 passes, and 0x1000 fails with
// ERROR_MAPPED_ALIGNMENT.
constexpr uint64_t kGranularity = 65536;

// Immutable after construction: thread-safe.
class FileMapping : public KernelObject {
public:
    // protect is the mapping's protection; MapViewOfFile checks it before making a shared write
    // view.
    FileMapping(std::shared_ptr<SharedSection> section, DWORD protect)
        : m_section(std::move(section)), m_protect(protect) {}
    const char* Kind() const override { return "file mapping"; }
    const std::shared_ptr<SharedSection>& Section() const { return m_section; }
    DWORD Protect() const { return m_protect; }

private:
    std::shared_ptr<SharedSection> m_section;
    DWORD m_protect;
};

// The views of the process by base address; each keeps its section alive.
struct View {
    // The byte count given to mmap, needed again by munmap and by FlushViewOfFile's range check.
    size_t length;
    std::shared_ptr<SharedSection> section;
};
// Guards every access to the Views() map.
std::mutex g_viewLock;
std::map<uintptr_t, View>& Views() {
    // Allocated once and never freed, so static destructors never destroy the map.
    static auto* views = new std::map<uintptr_t, View>;
    return *views;
}

bool ValidProtect(DWORD protect) {
    // Only the low byte, the base protection, is checked; modifier bits above it are ignored.
    switch (protect & 0xFFu) {
    case PAGE_READONLY:
    case PAGE_READWRITE:
    case PAGE_WRITECOPY:
    case PAGE_EXECUTE_READ:
    case PAGE_EXECUTE_READWRITE: return true;
    default: return false;
    }
}

// Only these two bases allow a shared write view; a copy view needs neither.
bool Writable(DWORD protect) {
    DWORD base = protect & 0xFFu;
    return base == PAGE_READWRITE || base == PAGE_EXECUTE_READWRITE;
}



}  // namespace

std::shared_ptr<KernelObject> MakeNamedMapping(std::shared_ptr<SharedSection> section) {
    // The protection comes from the section's shared header, where the creator's init wrote it.
    DWORD protect = section->Header()->protect;
    return std::make_shared<FileMapping>(std::move(section), protect);
}

}  // namespace plat

HANDLE CreateFileMappingW(HANDLE file, LPSECURITY_ATTRIBUTES, DWORD protect, DWORD maximumSizeHigh,
                          DWORD maximumSizeLow, LPCWSTR name) {
    // Only mappings not backed by a file are made; any real file handle is refused.
    if (file != INVALID_HANDLE_VALUE) {
        SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
        return nullptr;
    }
    // The size is joined from its two halves: high 1 and low 0 give 4 GiB.
    uint64_t size = (uint64_t(maximumSizeHigh) << 32) | maximumSizeLow;
    if (size == 0 || !plat::ValidProtect(protect)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    DWORD error = 0;
    // A null or empty name gives an anonymous section that no other handle can open by name.
    if (!name || !*name) {
        auto section = plat::SharedSection::CreateAnonymous(size, &error);
        if (!section) {
            SetLastError(error);
            return nullptr;
        }
        return plat::PublishHandle(std::make_shared<plat::FileMapping>(std::move(section), protect), false, 0);
    }
    bool existed = false;
    auto init = [&](plat::SectionHeader& h) { h.protect = protect; };
    auto object = plat::OpenNamedObject(name, plat::SectionKind::Mapping, true, size, init, &existed, &error);
    return plat::PublishHandle(std::move(object), existed, error);
}

HANDLE CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES attributes, DWORD protect, DWORD maximumSizeHigh,
                          DWORD maximumSizeLow, LPCSTR name) {
    // A null name must stay null to reach the anonymous path, so the converted string is used only
    // when a name exists.
    std::u16string wide = plat::NarrowName(name);
    return CreateFileMappingW(file, attributes, protect, maximumSizeHigh, maximumSizeLow, name ? wide.c_str() : nullptr);
}

HANDLE OpenFileMappingW(DWORD, BOOL, LPCWSTR name) {
    if (!name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    bool existed = false;
    DWORD error = 0;
    // Opens only: create is false, with no size and no init.
    auto object = plat::OpenNamedObject(name, plat::SectionKind::Mapping, false, 0, nullptr, &existed, &error);
    return plat::PublishHandle(std::move(object), false, error);
}

HANDLE OpenFileMappingA(DWORD access, BOOL inherit, LPCSTR name) {
    std::u16string wide = plat::NarrowName(name);
    return OpenFileMappingW(access, inherit, name ? wide.c_str() : nullptr);
}

LPVOID MapViewOfFile(HANDLE mapping, DWORD desiredAccess, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes) {
    auto object = plat::LookupHandleAs<plat::FileMapping>(mapping);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    const auto& section = object->Section();
    uint64_t offset = (uint64_t(offsetHigh) << 32) | offsetLow;
    if (offset % plat::kGranularity != 0) {
        SetLastError(ERROR_MAPPED_ALIGNMENT);
        return nullptr;
    }
    uint64_t size = section->DataSize();
    // The view must start inside the data and end within it. With 0x30000 bytes of data and offset
    // 0x20000, bytes 0x20000 fails, while bytes 0 maps the remaining 0x10000. Writing the test as
    // size - offset avoids overflowing offset + bytes.
    if (offset >= size || (bytes != 0 && bytes > size - offset)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    if (bytes == 0) bytes = static_cast<SIZE_T>(size - offset);
    // A request that holds every FILE_MAP_ALL_ACCESS bit is not treated as copy, even though it
    // contains the FILE_MAP_COPY bit.
    bool copy = (desiredAccess & FILE_MAP_COPY) != 0 && (desiredAccess & FILE_MAP_ALL_ACCESS) != FILE_MAP_ALL_ACCESS;
    bool write = (desiredAccess & FILE_MAP_WRITE) != 0;
    // Copy views are private, so the mapping's protection need not allow writing.
    if (write && !copy && !plat::Writable(object->Protect())) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    int prot = PROT_READ | ((write || copy) ? PROT_WRITE : 0);
    // DataOffset skips the section's header in the descriptor. MAP_PRIVATE keeps a copy view's
    // writes in this process.
    void* view = ::mmap(nullptr, bytes, prot, copy ? MAP_PRIVATE : MAP_SHARED, section->Fd(),
                        static_cast<off_t>(section->DataOffset() + offset));
    if (view == MAP_FAILED) {
        SetLastError(errno == ENOMEM ? ERROR_NOT_ENOUGH_MEMORY : ERROR_ACCESS_DENIED);
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(plat::g_viewLock);
    // Recorded by base address so UnmapViewOfFile and FlushViewOfFile can find the view.
    plat::Views()[reinterpret_cast<uintptr_t>(view)] = plat::View{bytes, section};
    return view;
}

BOOL UnmapViewOfFile(LPCVOID baseAddress) {
    // Declared before the guard, so the section's last reference is dropped only after g_viewLock
    // is released.
    std::shared_ptr<plat::SharedSection> section;  // released after the lock
    std::lock_guard<std::mutex> guard(plat::g_viewLock);
    auto& views = plat::Views();
    auto it = views.find(reinterpret_cast<uintptr_t>(baseAddress));
    if (it == views.end()) {
        SetLastError(ERROR_INVALID_ADDRESS);
        return FALSE;
    }
    ::munmap(const_cast<void*>(baseAddress), it->second.length);
    section = std::move(it->second.section);
    views.erase(it);
    return TRUE;
}

BOOL FlushViewOfFile(LPCVOID baseAddress, SIZE_T bytes) {
    std::lock_guard<std::mutex> guard(plat::g_viewLock);
    auto& views = plat::Views();
    // The view holding the address is the one with the greatest base not above it: the entry
    // before upper_bound.
    auto it = views.upper_bound(reinterpret_cast<uintptr_t>(baseAddress));
    if (it == views.begin()) {
        SetLastError(ERROR_INVALID_ADDRESS);
        return FALSE;
    }
    --it;
    uintptr_t address = reinterpret_cast<uintptr_t>(baseAddress);
    if (address >= it->first + it->second.length) {
        SetLastError(ERROR_INVALID_ADDRESS);
        return FALSE;
    }
    size_t rest = it->first + it->second.length - address;
    // A size of 0, or one past the view's end, flushes to the end of the view.
    if (bytes == 0 || bytes > rest) bytes = rest;
    // msync needs a page-aligned start, so the address is rounded down and the length grows by the
    // difference. Address 0x7000123 with 0x10 bytes gives msync(0x7000000, 0x133).
    uintptr_t page = address & ~uintptr_t(4095);
    ::msync(reinterpret_cast<void*>(page), bytes + (address - page), MS_SYNC);
    return TRUE;
}
