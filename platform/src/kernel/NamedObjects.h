// The per-process table of named kernel objects (inside the platform layer).
#pragma once

#include "SharedSection.h"
#include "platform/handles.h"

#include <functional>
#include <memory>
#include <string>

namespace plat {

// The object of this process for `name`, opening or (create) creating its section. Null with
// *error as SharedSection::OpenNamed, or ERROR_INVALID_HANDLE when this process already holds the
// name as another kind. Thread-safe.
std::shared_ptr<KernelObject> OpenNamedObject(const std::u16string& name, SectionKind kind, bool create,
                                              uint64_t dataSize, const std::function<void(SectionHeader&)>& init,
                                              bool* existed, DWORD* error);
SectionKind ObjectKind(const KernelObject& object);
// The file mapping object over a named section (FileMapping.cpp).
std::shared_ptr<KernelObject> MakeNamedMapping(std::shared_ptr<SharedSection> section);

// An object name of a narrow ("A") call: names are taken as Latin-1.
inline std::u16string NarrowName(LPCSTR name) {
    std::u16string wide;
    if (name)
        for (const char* p = name; *p; ++p) wide.push_back(static_cast<unsigned char>(*p));
    return wide;
}

// The result of a Create/Open: the handle, and the last error as Windows leaves it.
template <class T>
HANDLE PublishHandle(std::shared_ptr<T> object, bool existed, DWORD error) {
    if (!object) {
        SetLastError(error);
        return nullptr;
    }
    HANDLE handle = InsertHandle(std::move(object));
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

}  // namespace plat
