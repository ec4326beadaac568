// Finds a named section in an ELF file image, reading through a callback with every offset and
// size checked against the image's size. Reentrant.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace plat::system {

// Reads `n` bytes at `offset`; false when they are not all there.
using ReadAt = std::function<bool(uint64_t offset, void* out, size_t n)>;

// The section's place in the image. False for anything that is not a well-formed 64-bit
// little-endian ELF image with that section holding file data.
bool FindElfSection(const ReadAt& read, uint64_t imageSize, const char* name, uint64_t& offset, uint64_t& size);

// The length of the VS_VERSIONINFO block at the start of `data` (its first WORD), when the root
// block is well formed and fits in `size` bytes; else 0.
size_t VersionBlockLength(const uint8_t* data, size_t size);

}  // namespace plat::system
