// File version information: the version block read from a file's ".qvversion" section, queried
// by path as VerQueryValueW does.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "ElfSection.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "win/thread.h"
#include "win/version.h"

namespace {

// Reads the version block of a file; ERROR_SUCCESS or the Windows error.
DWORD ReadVersionBlock(LPCWSTR fileName, std::vector<uint8_t>& block) {
    // A null or empty name fails before any path mapping or file access.
    if (!fileName || !fileName[0]) return ERROR_INVALID_PARAMETER;
    std::string host;
    DWORD error = plat::MapToHostPath(fileName, host);
    if (error != ERROR_SUCCESS) return error;
    int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
    // Only ENOENT and EACCES get their own codes; any other open failure reports
    // ERROR_PATH_NOT_FOUND.
    if (fd < 0) return errno == ENOENT ? ERROR_FILE_NOT_FOUND : (errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_PATH_NOT_FOUND);
    struct stat st;
    // The result stays ERROR_RESOURCE_DATA_NOT_FOUND for non-regular files, files without the
    // section, short reads and blocks whose length check fails.
    DWORD result = ERROR_RESOURCE_DATA_NOT_FOUND;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        // pread may return fewer bytes than asked, so the lambda loops until n bytes are in. End
        // of file (zero) or an error makes it return false. The same reader is given to
        // FindElfSection and is used for the block itself.
        auto read = [fd](uint64_t offset, void* out, size_t n) {
            size_t done = 0;
            while (done < n) {
                ssize_t got = ::pread(fd, static_cast<char*>(out) + done, n - done, static_cast<off_t>(offset + done));
                if (got <= 0) return false;
                done += static_cast<size_t>(got);
            }
            return true;
        };
        uint64_t offset = 0, size = 0;
        if (plat::system::FindElfSection(read, static_cast<uint64_t>(st.st_size), ".qvversion", offset, size)) {
            // a block is at most 0xFFFF bytes; read no more than that
            size_t want = size < 0xFFFF ? static_cast<size_t>(size) : 0xFFFF;
            std::vector<uint8_t> data(want);
            // A section of size zero leaves want at 0, so it is reported as not found.
            if (want && read(offset, data.data(), want)) {
                // The block is cut to the length that VersionBlockLength reports; zero means the
                // data is not a usable block.
                size_t length = plat::system::VersionBlockLength(data.data(), data.size());
                if (length) {
                    data.resize(length);
                    // The swap happens only on success, so block stays untouched on every failure
                    // path.
                    block.swap(data);
                    result = ERROR_SUCCESS;
                }
            }
        }
    }
    ::close(fd);
    return result;
}

// Reads a little-endian 16-bit value; callers must make sure two bytes are available.
uint16_t Word(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// One block of the tree, all offsets relative to the root and inside the root's length.
struct Node {
    size_t start = 0;
    size_t end = 0;       // start + wLength
    size_t keyStart = 0;  // the key's first unit
    size_t keyUnits = 0;  // without the terminator
    // The offset of the value, aligned to 4 bytes after the key's terminator.
    size_t value = 0;
    // The value's size in bytes: valueLength doubled for text (type 1), taken as it is otherwise.
    size_t valueBytes = 0;
    uint16_t valueLength = 0;
    uint16_t type = 0;
    // The offset of the first child, aligned to 4 bytes after the value; children run up to end.
    size_t children = 0;
};

// Rounds up to a multiple of 4: 13 becomes 16, and 16 stays 16.
size_t Align4(size_t v) { return (v + 3) & ~size_t(3); }

// Reads the block at `start` that must end by `limit`; false when it is malformed.
bool ReadNode(const uint8_t* base, size_t start, size_t limit, Node& node) {
    // The 6-byte header (length, value length, type) must fit before limit. start > limit is
    // tested first, so the subtraction cannot wrap.
    if (start > limit || limit - start < 6) return false;
    size_t length = Word(base + start);
    // A length smaller than the header, or one running past the parent, is malformed.
    if (length < 6 || length > limit - start) return false;
    node.start = start;
    node.end = start + length;
    node.valueLength = Word(base + start + 2);
    node.type = Word(base + start + 4);
    node.keyStart = start + 6;
    size_t p = node.keyStart;
    // Example: for a block at 0 with the key "AB", the units are at 6 and 8 and the terminator is
    // at 10, so keyUnits is 2 and value is Align4(12) = 12.
    for (;; p += 2) {
        if (p + 2 > node.end) return false;  // the key must be terminated inside the block
        if (Word(base + p) == 0) break;
    }
    node.keyUnits = (p - node.keyStart) / 2;
    node.value = Align4(p + 2);
    node.valueBytes = node.type == 1 ? size_t(node.valueLength) * 2 : node.valueLength;
    // When the padding after the key reaches past the block, only an empty value is accepted, and
    // it is placed at end.
    if (node.value > node.end) {
        if (node.valueBytes != 0) return false;
        node.value = node.end;
    }
    if (node.valueBytes > node.end - node.value) return false;
    node.children = Align4(node.value + node.valueBytes);
    return true;
}

// Units are compared after plat::ToLower on both sides, so keys match without regard to case;
// differing lengths fail at once.
bool KeyIs(const uint8_t* base, const Node& node, std::u16string_view key) {
    if (node.keyUnits != key.size()) return false;
    for (size_t i = 0; i < key.size(); ++i)
        if (plat::ToLower(Word(base + node.keyStart + 2 * i)) != plat::ToLower(key[i])) return false;
    return true;
}

}  // namespace

DWORD GetFileVersionInfoSizeW(LPCWSTR fileName, LPDWORD handle) {
    if (handle) *handle = 0;
    std::vector<uint8_t> block;
    DWORD error = ReadVersionBlock(fileName, block);
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return 0;
    }
    return static_cast<DWORD>(block.size());
}

BOOL GetFileVersionInfoW(LPCWSTR fileName, DWORD, DWORD length, LPVOID data) {
    if (!data) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::vector<uint8_t> block;
    DWORD error = ReadVersionBlock(fileName, block);
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return FALSE;
    }
    // The caller's length must hold the whole block; nothing is copied when
    // ERROR_INSUFFICIENT_BUFFER is returned.
    if (length < block.size()) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(data, block.data(), block.size());
    return TRUE;
}

BOOL VerQueryValueW(LPCVOID block, LPCWSTR subBlock, LPVOID* buffer, UINT* length) {
    // Outputs are cleared first, so every failure leaves a null buffer and a zero length.
    if (buffer) *buffer = nullptr;
    if (length) *length = 0;
    if (!block || !subBlock || !buffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const auto* base = static_cast<const uint8_t*>(block);
    // The root's own length bounds the whole walk, so the caller's buffer must hold at least that
    // many bytes.
    size_t rootLength = Word(base);
    Node node;
    if (!ReadNode(base, 0, rootLength, node)) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return FALSE;
    }
    std::u16string_view path(subBlock);
    size_t pos = 0;
    // The path is split at backslashes and empty segments are skipped. "\A\B" and "A\\B" both step
    // to child A and then to its child B. "\" stays at the root and returns the root's own value.
    while (pos < path.size()) {
        size_t next = path.find(u'\\', pos);
        if (next == std::u16string_view::npos) next = path.size();
        std::u16string_view key = path.substr(pos, next - pos);
        pos = next + 1;
        if (key.empty()) continue;
        bool found = false;
        // Children are scanned in order. A malformed child ends the scan, and the segment then
        // counts as not found.
        for (size_t child = node.children; child + 6 <= node.end;) {
            Node candidate;
            if (!ReadNode(base, child, node.end, candidate)) break;
            if (KeyIs(base, candidate, key)) {
                node = candidate;
                found = true;
                break;
            }
            // The next sibling starts at the current child's end, aligned to 4 bytes.
            child = Align4(candidate.end);
        }
        if (!found) {
            SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
            return FALSE;
        }
    }
    // A node with no value is reported as not found, even when the whole path matched.
    if (node.valueBytes == 0) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return FALSE;
    }
    if (node.type == 1) {
        // text must be terminated inside its value, so that callers reading to the zero stay in bounds
        bool terminated = false;
        // Any zero unit inside the value's bytes is enough for a text value.
        for (size_t p = node.value; p + 2 <= node.value + node.valueBytes; p += 2)
            if (Word(base + p) == 0) terminated = true;
        if (!terminated) {
            SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
            return FALSE;
        }
    }
    *buffer = const_cast<uint8_t*>(base + node.value);
    // The length is valueLength: 16-bit units for text and bytes for other values.
    if (length) *length = node.valueLength;
    return TRUE;
}
