// The acquire command's page streams over NAME.part files.
#include "tools/acquire/PageStream.h"

#include "tools/commandkit/OutputFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace qvacquire {

namespace {

// Pages the command writes stay below the BMP's own 4 GiB limit.
constexpr int64_t kMaxPageBytes = int64_t(0xFFFFFFFF);
// A BMP's file header: "BM", then the file's size.
constexpr size_t kFileHeaderBytes = 14;

// The cause of a failure to create a page's file, as the platform's file calls give it.
HRESULT CreateFailure(int error) {
    // errno values map to HRESULTs in groups: permission-like failures (a name that is a folder or
    // a read-only file system included) give E_ACCESSDENIED, space and quota give
    // STG_E_MEDIUMFULL, and path problems give Win32 path codes; any other value falls to E_FAIL.
    switch (error) {
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
        return E_ACCESSDENIED;
    case ENOSPC:
    case EDQUOT:
        return STG_E_MEDIUMFULL;
    case ENAMETOOLONG:
        return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
    case ENOENT:
    case ENOTDIR:
    case ELOOP:
        return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    case ENOMEM:
        return E_OUTOFMEMORY;
    default:
        return E_FAIL;
    }
}

}  // namespace

// Both the final name and the .part name are built from the one resolved path, so Commit renames
// into the path ResolveOutput returned, not into the name as given.
CPageStream* CPageStream::Create(const std::string& name, std::string& error, HRESULT* cause) {
    const std::string resolved = qvkit::ResolveOutput(name).path;
    std::FILE* file = qvkit::CreatePartFile(resolved + ".part", "w+b", error);
    if (!file) {
        // errno is read straight after the failed create, so the cause comes from that call; a
        // null cause is simply left unwritten.
        if (cause) *cause = CreateFailure(errno);
        return nullptr;
    }
    // The new stream holds the single reference m_refs starts with; the caller owns it and ends it
    // with Release.
    return new CPageStream(resolved, resolved + ".part", file);
}

CPageStream::CPageStream(std::string name, std::string part, std::FILE* file)
    : m_name(std::move(name)), m_part(std::move(part)), m_file(file) {}

// Closing here leaves the .part file on disk; only Commit renames it and only Commit's failures
// and Abandon remove it.
CPageStream::~CPageStream() {
    if (m_file) std::fclose(m_file);
}

// ppv is cleared first so a refused interface leaves null behind; all three accepted IIDs get the
// same IStream pointer, which also serves as IUnknown and ISequentialStream.
STDMETHODIMP CPageStream::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualGUID(riid, IID_IUnknown) && !IsEqualGUID(riid, IID_ISequentialStream) &&
        !IsEqualGUID(riid, IID_IStream))
        return E_NOINTERFACE;
    *ppv = static_cast<IStream*>(this);
    AddRef();
    return S_OK;
}

STDMETHODIMP_(ULONG) CPageStream::Release() {
    // The count comes from the decrement's own result, since m_refs cannot be read once delete
    // this has run.
    const ULONG refs = --m_refs;
    if (refs == 0) delete this;
    return refs;
}

STDMETHODIMP CPageStream::Read(void* pv, ULONG cb, ULONG* pcbRead) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!pv) return STG_E_INVALIDPOINTER;
    if (!m_file) return E_UNEXPECTED;
    // Output followed by input needs a flush between them.
    if (m_last == Last::Write && std::fflush(m_file) != 0) return STG_E_INVALIDFUNCTION;
    // fread may return fewer than cb bytes at the end of the file and still give S_OK; m_position
    // advances only by what was actually read.
    const size_t got = std::fread(pv, 1, cb, m_file);
    m_position += static_cast<int64_t>(got);
    m_last = Last::Read;
    if (pcbRead) *pcbRead = static_cast<ULONG>(got);
    return std::ferror(m_file) ? STG_E_INVALIDFUNCTION : S_OK;
}

STDMETHODIMP CPageStream::Write(const void* pv, ULONG cb, ULONG* pcbWritten) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (pcbWritten) *pcbWritten = 0;
    if (!pv) return STG_E_INVALIDPOINTER;
    if (!m_file) return E_UNEXPECTED;
    // The check is on where the write would end: at position 0xFFFFFF00, a 0x200-byte write ends
    // past kMaxPageBytes and is refused whole, with nothing written and the position unchanged;
    // only the first failure's message is kept.
    if (m_position + cb > kMaxPageBytes) {
        if (m_error.empty()) m_error = m_part + ": the page is larger than a BMP file holds";
        return STG_E_MEDIUMFULL;
    }
    // Input followed by output needs a positioning call between them.
    if (m_last == Last::Read && std::fseek(m_file, static_cast<long>(m_position), SEEK_SET) != 0)
        return STG_E_INVALIDFUNCTION;
    const size_t put = std::fwrite(pv, 1, cb, m_file);
    m_position += static_cast<int64_t>(put);
    // m_size keeps the furthest byte written, so rewriting the header after a seek back to 0
    // leaves the size at the end of the rows.
    m_size = std::max(m_size, m_position);
    m_last = Last::Write;
    if (pcbWritten) *pcbWritten = static_cast<ULONG>(put);
    if (put == cb) return S_OK;
    // A short write still advances the position and size by what fwrite took; the rest is reported
    // as STG_E_MEDIUMFULL with errno's message.
    if (m_error.empty()) m_error = m_part + ": " + std::strerror(errno);
    return STG_E_MEDIUMFULL;
}

STDMETHODIMP CPageStream::Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_file) return E_UNEXPECTED;
    if (dwOrigin > STREAM_SEEK_END) return STG_E_INVALIDFUNCTION;
    // STREAM_SEEK_END counts from m_size, which includes buffered bytes, so a seek to the end
    // lands after the last write even before a flush.
    const int64_t base = dwOrigin == STREAM_SEEK_SET ? 0 : dwOrigin == STREAM_SEEK_CUR ? m_position : m_size;
    const int64_t target = base + dlibMove.QuadPart;
    // A target of -6 (SEEK_CUR with -10 at position 4) fails and leaves the position where it was.
    if (target < 0 || target > kMaxPageBytes) return STG_E_INVALIDFUNCTION;
    if (target != m_position) {
        if (std::fseek(m_file, static_cast<long>(target), SEEK_SET) != 0) return STG_E_INVALIDFUNCTION;
        m_position = target;
        // Once a real fseek has run, no flush or seek is owed before the next read or write; when
        // the target equals the position, m_last keeps its value, so a read after a write still
        // flushes.
        m_last = Last::Other;
    }
    if (plibNewPosition) plibNewPosition->QuadPart = static_cast<ULONGLONG>(m_position);
    return S_OK;
}

STDMETHODIMP CPageStream::Stat(STATSTG* pstatstg, DWORD) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!pstatstg) return STG_E_INVALIDPOINTER;
    if (!m_file) return E_UNEXPECTED;
    // Only type and size are filled in; every other field, the name included, stays zero, whatever
    // the flag asks.
    std::memset(pstatstg, 0, sizeof(*pstatstg));
    pstatstg->type = STGTY_STREAM;
    pstatstg->cbSize.QuadPart = static_cast<ULONGLONG>(m_size);
    return S_OK;
}

bool CPageStream::Commit(std::string& error) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_file) {
        error = m_part + " is not open";
        return false;
    }
    // Flushing and ferror catch failures of bytes buffered earlier; fclose runs even when that
    // failed, so the file is closed and m_file cleared on every path, and any failure removes the
    // .part file.
    const bool flushed = std::fflush(m_file) == 0 && !std::ferror(m_file);
    const bool closed = std::fclose(m_file) == 0;
    m_file = nullptr;
    if (!flushed || !closed) {
        error = m_part + ": " + std::strerror(errno);
        std::remove(m_part.c_str());
        return false;
    }
    if (std::rename(m_part.c_str(), m_name.c_str()) != 0) {
        error = m_part + " could not be renamed to " + m_name + ": " + std::strerror(errno);
        std::remove(m_part.c_str());
        return false;
    }
    return true;
}

bool CPageStream::Whole() {
    std::lock_guard<std::mutex> guard(m_lock);
    // A stream with a recorded write error, or with fewer than 14 bytes, is never whole.
    if (!m_file || !m_error.empty() || m_size < int64_t(kFileHeaderBytes)) return false;
    // Read back where the header is, and the stream left where it was.
    unsigned char header[6] = {};
    const bool read = std::fflush(m_file) == 0 && std::fseek(m_file, 0, SEEK_SET) == 0 &&
                      std::fread(header, 1, sizeof header, m_file) == sizeof header;
    // The seek back runs even when the read failed; afterwards no flush or seek is owed, hence
    // Last::Other.
    const bool back = std::fseek(m_file, static_cast<long>(m_position), SEEK_SET) == 0;
    m_last = Last::Other;
    if (!read || !back || header[0] != 'B' || header[1] != 'M') return false;
    // The little-endian bytes 2 to 5 hold bfSize: 36 00 0C 00 gives 786486, so the page is whole
    // once m_size reaches 786486.
    const int64_t announced = int64_t(header[2]) | int64_t(header[3]) << 8 | int64_t(header[4]) << 16 |
                              int64_t(header[5]) << 24;
    return announced >= int64_t(kFileHeaderBytes) && m_size >= announced;
}

std::string CPageStream::WriteError() const {
    // m_error is copied under the lock because Write may set it on another thread.
    std::lock_guard<std::mutex> guard(m_lock);
    return m_error;
}

void CPageStream::Abandon() {
    // This works with the file open or already closed, so it can follow a failed Commit; the
    // result of remove is not checked.
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_file) std::fclose(m_file);
    m_file = nullptr;
    std::remove(m_part.c_str());
}

}  // namespace qvacquire
