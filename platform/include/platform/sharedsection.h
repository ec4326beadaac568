// A module's shared data section: the bytes that a Windows library declares in a section linked
// as shared (read, write, shared), seen alike by every process that loads the same library file.
//
// Here it is a named page-file mapping keyed by the section name and the identity of the module's
// file (device and inode, so every path to the file meets the same bytes). It lives as long as any
// process holds it, as the section lives while any process has the library loaded. Thread-safe.
#pragma once

#include <cstddef>

namespace plat::module {

// The section `name` of `size` bytes (zero when first created) of the module holding `address`
// (any function or variable of that module). The same pointer for every call of one process.
// Null when the address lies in no module or the mapping cannot be made.
void* SharedSection(const void* address, const char16_t* name, size_t size);

}  // namespace plat::module
