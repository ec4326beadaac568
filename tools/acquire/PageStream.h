// The stream one page of the acquire command goes to: the file NAME.part (NAME a link followed to
// its target; the .part file never through a link), written as the minidriver writes the page's
// BMP (seeks and reads of the header included), renamed to NAME once the page is complete or
// removed when it is not. A seek to where the stream is leaves the file's
// buffer alone, so that the page's rows, appended after a seek to the end each time, reach the
// file in whole blocks and no block of it is written twice. Reference counted as COM streams are;
// thread-safe (one lock over the file).
#pragma once

#include <windows.h>

#include "win/objidl.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

namespace qvacquire {

class CPageStream final : public IStream {
public:
    // Creates NAME.part; null with a message and the cause as an HRESULT (a name too long, a
    // missing folder, a full disk, ...; E_ACCESSDENIED only for what is denied) when it cannot.
    static CPageStream* Create(const std::string& name, std::string& error, HRESULT* cause = nullptr);

    // The page is complete: the file is closed and renamed. False with a message (the file goes).
    bool Commit(std::string& error);
    // The page is not complete: the file goes.
    void Abandon();
    // Whether the stream holds every byte its BMP header announces (its bfSize), written well: the
    // page is whole, whatever ended the acquisition after it.
    bool Whole();
    // The first write that failed, as "NAME.part: No space left on device"; empty when none did.
    std::string WriteError() const;
    const std::string& Name() const { return m_name; }
    const std::string& PartName() const { return m_part; }

    // ---- IUnknown ----
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
    STDMETHODIMP_(ULONG) Release() override;

    // ---- ISequentialStream, IStream ----
    STDMETHODIMP Read(void* pv, ULONG cb, ULONG* pcbRead) override;
    STDMETHODIMP Write(const void* pv, ULONG cb, ULONG* pcbWritten) override;
    STDMETHODIMP Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) override;
    STDMETHODIMP SetSize(ULARGE_INTEGER) override { return STG_E_INVALIDFUNCTION; }
    STDMETHODIMP CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    STDMETHODIMP Commit(DWORD) override { return S_OK; }
    STDMETHODIMP Revert() override { return S_OK; }
    STDMETHODIMP LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    STDMETHODIMP UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    STDMETHODIMP Stat(STATSTG* pstatstg, DWORD grfStatFlag) override;
    STDMETHODIMP Clone(IStream**) override { return E_NOTIMPL; }

private:
    CPageStream(std::string name, std::string part, std::FILE* file);
    ~CPageStream();

    // The last operation on the file, for the positioning calls C streams need between a write and
    // a read.
    enum class Last { Other, Read, Write };

    const std::string m_name;
    const std::string m_part;
    mutable std::mutex m_lock;
    std::FILE* m_file;
    int64_t m_position = 0;  // where the stream is
    int64_t m_size = 0;      // the bytes written, buffered ones included
    Last m_last = Last::Other;
    std::string m_error;  // the first failed write's
    std::atomic<ULONG> m_refs{1};
};

}  // namespace qvacquire
