// The data object of the monitor's asynchronous UI request: the request's bytes and their
// notification type, handed to the spooler's notification channel.
#pragma once

#include <windows.h>

#include "platform/inprocserver.h"
#include "win/prnasnot.h"

#include <memory>
#include <vector>

namespace QVLangMonitor {

// Multithreaded COM object. Thread-safe for what it guards: the reference count (interlocked) and
// the acquired flag (its critical section); Initialize comes before the object is handed out.
class CAsyncNotifyDataObject : public IPrintAsyncNotifyDataObject, public plat::com::ObjectRoot {
public:
    CAsyncNotifyDataObject(plat::com::ServerModule& module, IUnknown* outer);
    ~CAsyncNotifyDataObject() override;

    // A new object (FinalConstruct run) with one reference.
    static HRESULT CreateInstance(IPrintAsyncNotifyDataObject** object);

    PLAT_COM_DELEGATING_UNKNOWN

    // E_INVALIDARG for no data or size 0; E_OUTOFMEMORY; the copy replaces an earlier one. The
    // object's initialisation result becomes S_OK on success, E_FAIL otherwise.
    HRESULT Initialize(const BYTE* data, ULONG size);
    // The initialisation result when it is a failure; E_INVALIDARG for a null out-parameter; the
    // bytes, their size and the type otherwise, the first acquisition taking one extra reference.
    STDMETHOD(AcquireData)(BYTE** ppNotificationData, ULONG* pSize, PrintAsyncNotificationType** ppSchema) override;
    // Drops the acquisition's reference; S_FALSE when not acquired.
    STDMETHOD(ReleaseData)() override;

protected:
    void* FindInterface(REFIID riid) override;
    HRESULT FinalConstruct() override;
    void FinalRelease() override;

private:
    HRESULT m_initResult = E_FAIL;
    bool m_acquired = false;
    std::vector<BYTE> m_data;
    std::unique_ptr<PrintAsyncNotificationType> m_type;
    CRITICAL_SECTION m_lock{};
    bool m_lockMade = false;
};

}  // namespace QVLangMonitor
