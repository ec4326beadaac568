// Memory streams (CreateStreamOnHGlobal, GetHGlobalFromStream): an IStream over a global block.
#include <windows.h>

#include "win/propidl.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

namespace {

// This is the upper bound both for growing a block and for the position a Seek may reach.
constexpr ULONGLONG kMaxStreamBytes = 0x7FFFFFFFull;

// The bytes one stream and its clones share.
struct Storage {
    // One mutex serves all streams over this storage and also guards each stream's position.
    std::mutex lock;
    HGLOBAL block = nullptr;
    BYTE* data = nullptr;    // the block, locked while the stream has it
    ULONGLONG size = 0;      // logical size; the block holds at least this many bytes
    ULONGLONG capacity = 0;  // GlobalSize of the block
    bool ownBlock = false;   // the stream made the block and may replace it to grow
    // Whether the block is freed when the last stream sharing this storage goes away. It applies
    // to whichever block is current then, including one the stream grew itself.
    bool deleteOnRelease = false;

    // This runs when the last stream or clone releases the shared pointer. The block stays locked
    // from Take until here, so data stays valid for the whole life of the storage.
    ~Storage() {
        if (!block) return;
        GlobalUnlock(block);
        if (deleteOnRelease) GlobalFree(block);
    }

    bool Take(HGLOBAL taken) {
        // The block is adopted only if locking succeeds; on failure block keeps its old value.
        data = static_cast<BYTE*>(GlobalLock(taken));
        if (!data) return false;
        block = taken;
        return true;
    }

    BYTE* Bytes() const { return data; }

    // Makes room for `wanted` bytes (caller holds the lock).
    HRESULT Reserve(ULONGLONG wanted) {
        // A block the stream did not make never grows, so a write past its GlobalSize fails with
        // STG_E_MEDIUMFULL.
        if (wanted <= capacity) return S_OK;
        if (!ownBlock) return STG_E_MEDIUMFULL;
        if (wanted > kMaxStreamBytes) return STG_E_MEDIUMFULL;
        // Growth starts at 256 bytes and doubles after that, raised to wanted and capped at the
        // maximum. For example, capacity 256 with wanted 300 gives 512, and capacity 1000 with
        // wanted 5000 gives 5000.
        ULONGLONG grown = capacity < 256 ? 256 : capacity * 2;
        if (grown < wanted) grown = wanted;
        if (grown > kMaxStreamBytes) grown = kMaxStreamBytes;
        HGLOBAL bigger = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, static_cast<SIZE_T>(grown));
        if (!bigger) return E_OUTOFMEMORY;
        HGLOBAL old = block;
        BYTE* oldData = data;
        if (!Take(bigger)) {
            GlobalFree(bigger);
            return E_OUTOFMEMORY;
        }
        if (old) {
            // The logical bytes are copied before the old block is unlocked and freed. old is null
            // only on the first growth of a stream-made block.
            std::memcpy(data, oldData, static_cast<size_t>(size));
            GlobalUnlock(old);
            GlobalFree(old);
        }
        capacity = grown;
        return S_OK;
    }
};

// Each stream has its own position over a Storage it shares with its clones. The position is read
// and moved only under the storage's lock.
class CMemoryStream final : public IStream {
public:
    CMemoryStream(std::shared_ptr<Storage> storage, ULONGLONG position)
        : m_storage(std::move(storage)), m_position(position) {}

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_ISequentialStream) ||
            IsEqualGUID(riid, IID_IStream)) {
            *ppv = static_cast<IStream*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
    STDMETHODIMP_(ULONG) Release() override {
        ULONG refs = --m_refs;
        // Deleting the stream drops its share of the storage; the block goes only with the last
        // stream.
        if (refs == 0) delete this;
        return refs;
    }

    STDMETHODIMP Read(void* pv, ULONG cb, ULONG* pcbRead) override {
        if (pcbRead) *pcbRead = 0;
        if (!pv && cb) return STG_E_INVALIDPOINTER;
        std::lock_guard<std::mutex> guard(m_storage->lock);
        // A position past the end, left by a Seek, leaves nothing available. Short reads still
        // return S_OK: with size 10, position 8 and cb 5, count is 2 and the position becomes 10.
        ULONGLONG available = m_position < m_storage->size ? m_storage->size - m_position : 0;
        ULONG count = available < cb ? static_cast<ULONG>(available) : cb;
        if (count) std::memcpy(pv, m_storage->Bytes() + m_position, count);
        m_position += count;
        if (pcbRead) *pcbRead = count;
        return S_OK;
    }

    STDMETHODIMP Write(const void* pv, ULONG cb, ULONG* pcbWritten) override {
        if (pcbWritten) *pcbWritten = 0;
        if (!pv && cb) return STG_E_INVALIDPOINTER;
        // A zero-byte write returns before touching storage, size or position.
        if (cb == 0) return S_OK;
        std::lock_guard<std::mutex> guard(m_storage->lock);
        // The position is at most 0x7FFFFFFF and cb fits in 32 bits, so the sum cannot overflow.
        // Reserve rejects any end beyond the maximum.
        ULONGLONG end = m_position + cb;
        HRESULT hr = m_storage->Reserve(end);
        if (FAILED(hr)) return hr;
        if (m_position > m_storage->size)  // a gap left by a seek past the end reads as zeros
            std::memset(m_storage->Bytes() + m_storage->size, 0, static_cast<size_t>(m_position - m_storage->size));
        std::memcpy(m_storage->Bytes() + m_position, pv, cb);
        m_position = end;
        // Overwriting bytes in the middle keeps the size; only writing past the end raises it.
        if (end > m_storage->size) m_storage->size = end;
        if (pcbWritten) *pcbWritten = cb;
        return S_OK;
    }

    STDMETHODIMP Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) override {
        std::lock_guard<std::mutex> guard(m_storage->lock);
        LONGLONG base = 0;
        switch (dwOrigin) {
        case STREAM_SEEK_SET:
            base = 0;
            break;
        case STREAM_SEEK_CUR:
            base = static_cast<LONGLONG>(m_position);
            break;
        case STREAM_SEEK_END:
            base = static_cast<LONGLONG>(m_storage->size);
            break;
        default:
            return STG_E_INVALIDFUNCTION;
        }
        // A negative target or one beyond the maximum fails and leaves the position unchanged.
        // Seeking past the end is allowed, and the size grows only on a later Write or SetSize.
        // For example, size 100 with STREAM_SEEK_END and -10 gives position 90.
        LONGLONG target = base + dlibMove.QuadPart;
        if (target < 0 || static_cast<ULONGLONG>(target) > kMaxStreamBytes) return STG_E_INVALIDFUNCTION;
        m_position = static_cast<ULONGLONG>(target);
        if (plibNewPosition) plibNewPosition->QuadPart = m_position;
        return S_OK;
    }

    STDMETHODIMP SetSize(ULARGE_INTEGER libNewSize) override {
        std::lock_guard<std::mutex> guard(m_storage->lock);
        ULONGLONG wanted = libNewSize.QuadPart;
        HRESULT hr = m_storage->Reserve(wanted);
        if (FAILED(hr)) return hr;
        // Growing zero-fills the bytes from the old size to the new one. Shrinking only lowers the
        // logical size: capacity and position are not changed.
        if (wanted > m_storage->size)
            std::memset(m_storage->Bytes() + m_storage->size, 0, static_cast<size_t>(wanted - m_storage->size));
        m_storage->size = wanted;
        return S_OK;
    }

    STDMETHODIMP CopyTo(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                        ULARGE_INTEGER* pcbWritten) override {
        if (pcbRead) pcbRead->QuadPart = 0;
        if (pcbWritten) pcbWritten->QuadPart = 0;
        if (!pstm) return STG_E_INVALIDPOINTER;
        ULONGLONG done = 0, written = 0;
        BYTE chunk[4096];
        // The copy goes through this stream's own Read, so it advances the position and takes the
        // lock per 4096-byte chunk. The lock is not held while the target's Write runs, so the
        // target may be a clone of this stream. With cb 10000 and 6000 bytes left, it reads 4096,
        // then 1904, then 0 and stops, reporting 6000.
        while (done < cb.QuadPart) {
            ULONG want = static_cast<ULONG>(cb.QuadPart - done < sizeof(chunk) ? cb.QuadPart - done : sizeof(chunk));
            ULONG got = 0;
            HRESULT hr = Read(chunk, want, &got);
            if (FAILED(hr)) return hr;
            if (got == 0) break;
            done += got;
            ULONG put = 0;
            hr = pstm->Write(chunk, got, &put);
            written += put;
            // On a target failure, the counts so far are reported. Those bytes stay consumed from
            // this stream.
            if (FAILED(hr)) {
                if (pcbRead) pcbRead->QuadPart = done;
                if (pcbWritten) pcbWritten->QuadPart = written;
                return hr;
            }
        }
        if (pcbRead) pcbRead->QuadPart = done;
        if (pcbWritten) pcbWritten->QuadPart = written;
        return S_OK;
    }

    // Writes go straight to the memory, so there is nothing to commit or undo.
    STDMETHODIMP Commit(DWORD) override { return S_OK; }
    STDMETHODIMP Revert() override { return S_OK; }
    STDMETHODIMP LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    STDMETHODIMP UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }

    STDMETHODIMP Stat(STATSTG* pstatstg, DWORD) override {
        if (!pstatstg) return STG_E_INVALIDPOINTER;
        // Only the type, size and mode are filled in. pwcsName stays null whatever flag is passed,
        // so the caller has no name to free.
        std::memset(pstatstg, 0, sizeof(*pstatstg));
        std::lock_guard<std::mutex> guard(m_storage->lock);
        pstatstg->type = STGTY_STREAM;
        pstatstg->cbSize.QuadPart = m_storage->size;
        pstatstg->grfMode = STGM_READWRITE;
        return S_OK;
    }

    STDMETHODIMP Clone(IStream** ppstm) override {
        if (!ppstm) return STG_E_INVALIDPOINTER;
        ULONGLONG position;
        {
            std::lock_guard<std::mutex> guard(m_storage->lock);
            position = m_position;
        }
        *ppstm = new (std::nothrow) CMemoryStream(m_storage, position);
        return *ppstm ? S_OK : E_OUTOFMEMORY;
    }

    HGLOBAL Block() {
        std::lock_guard<std::mutex> guard(m_storage->lock);
        // After a stream grows, this is a different handle from the one the stream started with.
        return m_storage->block;
    }

private:
    // The private destructor makes Release the only way to destroy a stream.
    ~CMemoryStream() = default;

    std::shared_ptr<Storage> m_storage;
    ULONGLONG m_position;  // guarded by the storage's lock
    // The count starts at 1, the reference handed to the creator.
    std::atomic<ULONG> m_refs{1};
};

}  // namespace

HRESULT CreateStreamOnHGlobal(HGLOBAL hGlobal, BOOL fDeleteOnRelease, LPSTREAM* ppstm) {
    if (!ppstm) return E_INVALIDARG;
    *ppstm = nullptr;
    auto storage = std::make_shared<Storage>();
    if (hGlobal) {
        // GlobalSize returns 0 both for an invalid handle and for an empty block. Clearing the
        // last error first tells the two cases apart.
        SetLastError(NO_ERROR);
        SIZE_T size = GlobalSize(hGlobal);
        if (size == 0 && GetLastError() == ERROR_INVALID_HANDLE) return E_INVALIDARG;
        if (!storage->Take(hGlobal)) return E_INVALIDARG;
        // A borrowed block's logical size is its whole GlobalSize, which may exceed what the
        // caller filled in, and the block never grows.
        storage->size = storage->capacity = size;
    } else {
        storage->ownBlock = true;
        // From capacity 0 this makes a zeroed 256-byte block that the stream owns, with a logical
        // size of 0.
        HRESULT hr = storage->Reserve(1);
        if (FAILED(hr)) return hr;
    }
    storage->deleteOnRelease = fDeleteOnRelease != FALSE;
    *ppstm = new (std::nothrow) CMemoryStream(std::move(storage), 0);
    return *ppstm ? S_OK : E_OUTOFMEMORY;
}

HRESULT GetHGlobalFromStream(LPSTREAM pstm, HGLOBAL* phglobal) {
    if (!phglobal) return E_INVALIDARG;
    *phglobal = nullptr;
    // Only streams made by CreateStreamOnHGlobal can give up their block; any other IStream gets
    // E_INVALIDARG.
    auto* stream = dynamic_cast<CMemoryStream*>(pstm);
    if (!stream) return E_INVALIDARG;
    *phglobal = stream->Block();
    return S_OK;
}
