// Streams over global memory blocks (CreateStreamOnHGlobal): reads, writes, seeks and sizes over
// the block, the block freed with the stream when asked.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

namespace {

// Thread-safe through its lock, as the system's stream is.
class HGlobalStream final : public IStream {
public:
    HGlobalStream(HGLOBAL block, bool own, bool deleteOnRelease, ULONGLONG size)
        : m_block(block), m_own(own), m_delete(deleteOnRelease), m_size(size) {}
    ~HGlobalStream() {
        if (m_delete && m_block) GlobalFree(m_block);
    }

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_ISequentialStream || riid == IID_IStream) {
            *ppv = static_cast<IStream*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_references; }
    STDMETHODIMP_(ULONG) Release() override {
        ULONG left = --m_references;
        if (left == 0) delete this;
        return left;
    }

    STDMETHODIMP Read(void* pv, ULONG cb, ULONG* pcbRead) override {
        if (pcbRead) *pcbRead = 0;
        if (!pv && cb) return STG_E_INVALIDPOINTER;
        std::lock_guard<std::mutex> guard(m_lock);
        ULONGLONG available = m_position < m_size ? m_size - m_position : 0;
        ULONG n = static_cast<ULONG>(std::min<ULONGLONG>(cb, available));
        if (n) {
            auto* data = static_cast<const uint8_t*>(GlobalLock(m_block));
            std::memcpy(pv, data + m_position, n);
            GlobalUnlock(m_block);
        }
        m_position += n;
        if (pcbRead) *pcbRead = n;
        return S_OK;
    }

    STDMETHODIMP Write(const void* pv, ULONG cb, ULONG* pcbWritten) override {
        if (pcbWritten) *pcbWritten = 0;
        if (!pv && cb) return STG_E_INVALIDPOINTER;
        std::lock_guard<std::mutex> guard(m_lock);
        ULONGLONG end = m_position + cb;
        if (end > m_size) {
            HRESULT hr = Resize(end);
            if (FAILED(hr)) return hr;
        }
        if (cb) {
            auto* data = static_cast<uint8_t*>(GlobalLock(m_block));
            std::memcpy(data + m_position, pv, cb);
            GlobalUnlock(m_block);
        }
        m_position = end;
        if (pcbWritten) *pcbWritten = cb;
        return S_OK;
    }

    STDMETHODIMP Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) override {
        std::lock_guard<std::mutex> guard(m_lock);
        LONGLONG base = 0;
        switch (dwOrigin) {
            case STREAM_SEEK_SET: base = 0; break;
            case STREAM_SEEK_CUR: base = static_cast<LONGLONG>(m_position); break;
            case STREAM_SEEK_END: base = static_cast<LONGLONG>(m_size); break;
            default: return STG_E_INVALIDFUNCTION;
        }
        LONGLONG target = base + dlibMove.QuadPart;
        if (target < 0 || (dlibMove.QuadPart > 0 && target < base)) return STG_E_INVALIDFUNCTION;
        m_position = static_cast<ULONGLONG>(target);
        if (plibNewPosition) plibNewPosition->QuadPart = m_position;
        return S_OK;
    }

    STDMETHODIMP SetSize(ULARGE_INTEGER libNewSize) override {
        std::lock_guard<std::mutex> guard(m_lock);
        return Resize(libNewSize.QuadPart);
    }

    STDMETHODIMP CopyTo(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead, ULARGE_INTEGER* pcbWritten) override {
        if (!pstm) return STG_E_INVALIDPOINTER;
        ULONGLONG done = 0, written = 0;
        uint8_t buffer[4096];
        while (done < cb.QuadPart) {
            ULONG want = static_cast<ULONG>(std::min<ULONGLONG>(sizeof buffer, cb.QuadPart - done));
            ULONG got = 0;
            Read(buffer, want, &got);
            if (got == 0) break;
            done += got;
            ULONG put = 0;
            HRESULT hr = pstm->Write(buffer, got, &put);
            written += put;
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

    STDMETHODIMP Commit(DWORD) override { return S_OK; }
    STDMETHODIMP Revert() override { return S_OK; }
    STDMETHODIMP LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    STDMETHODIMP UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }

    STDMETHODIMP Stat(STATSTG* pstatstg, DWORD) override {
        if (!pstatstg) return STG_E_INVALIDPOINTER;
        std::lock_guard<std::mutex> guard(m_lock);
        *pstatstg = STATSTG{};
        pstatstg->type = STGTY_STREAM;
        pstatstg->cbSize.QuadPart = m_size;
        return S_OK;
    }

    STDMETHODIMP Clone(IStream** ppstm) override {
        if (ppstm) *ppstm = nullptr;
        return STG_E_INVALIDFUNCTION;
    }

    HGLOBAL Block() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_block;
    }

private:
    // With the lock held. A block of the stream's own is replaced by a larger one; the caller's
    // block keeps its size.
    HRESULT Resize(ULONGLONG size) {
        SIZE_T capacity = GlobalSize(m_block);
        if (size > capacity) {
            if (!m_own) return STG_E_MEDIUMFULL;
            if (size > 0x7FFFFFFFu) return E_OUTOFMEMORY;
            SIZE_T grown = std::max<SIZE_T>(static_cast<SIZE_T>(size), capacity * 2);
            HGLOBAL bigger = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, grown);
            if (!bigger) return E_OUTOFMEMORY;
            if (m_size) {
                std::memcpy(GlobalLock(bigger), GlobalLock(m_block), static_cast<size_t>(m_size));
                GlobalUnlock(bigger);
                GlobalUnlock(m_block);
            }
            GlobalFree(m_block);
            m_block = bigger;
        }
        m_size = size;  // the position may lie past the end, as on Windows
        return S_OK;
    }

    std::mutex m_lock;
    std::atomic<ULONG> m_references{1};
    HGLOBAL m_block;
    bool m_own;
    bool m_delete;
    ULONGLONG m_size;
    ULONGLONG m_position = 0;
};

}  // namespace

HRESULT CreateStreamOnHGlobal(HGLOBAL hGlobal, BOOL fDeleteOnRelease, LPSTREAM* ppstm) {
    if (!ppstm) return E_INVALIDARG;
    *ppstm = nullptr;
    bool own = hGlobal == nullptr;
    ULONGLONG size = 0;
    if (own) {
        hGlobal = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 0);
        if (!hGlobal) return E_OUTOFMEMORY;
    } else {
        SetLastError(ERROR_SUCCESS);
        SIZE_T blockSize = GlobalSize(hGlobal);
        if (!blockSize && GetLastError() == ERROR_INVALID_HANDLE) return E_INVALIDARG;
        size = blockSize;
    }
    *ppstm = new HGlobalStream(hGlobal, own, fDeleteOnRelease != FALSE, size);
    return S_OK;
}

HRESULT GetHGlobalFromStream(LPSTREAM pstm, HGLOBAL* phglobal) {
    if (!phglobal) return E_INVALIDARG;
    *phglobal = nullptr;
    auto* stream = dynamic_cast<HGlobalStream*>(pstm);
    if (!stream) return E_INVALIDARG;
    *phglobal = stream->Block();
    return S_OK;
}
