// The generic job interface of the service model, and IServiceJobImpl, its properties.
#pragma once

#include <windows.h>

#include "foundation/utils/Disposable.h"
#include "foundation/utils/Progress.h"

#include <string>

namespace QVIOStack {
class IHTTPClient;
}

namespace QVDeviceModel {

class IXmlDocumentFactory;
class IXmlDocumentCache;

// A job of a device service: a name, a type, a progress callback and a result, and its life
// cycle (initialise, start, terminate). Reference counted through the virtual base IDisposable.
class IServiceJob : public virtual IDisposable {
public:
    virtual void set_Name(const WCHAR* name) = 0;
    // The name's characters, valid until the next set_Name or the job's destruction.
    virtual const WCHAR* get_Name() = 0;
    virtual void set_Type(LONG type) = 0;
    virtual LONG get_Type() = 0;
    // The job stores the pointer only: it takes no reference and does not own the object.
    virtual void set_ProgressCallback(QVUtils::IProgress* progress) = 0;
    virtual QVUtils::IProgress* get_ProgressCallback() = 0;
    virtual void set_JobResult(HRESULT result) = 0;
    virtual HRESULT get_JobResult() = 0;
    // The life cycle, supplied by the concrete job.
    virtual HRESULT Initialize(IXmlDocumentFactory* documentFactory, IXmlDocumentCache* documentCache,
                               QVIOStack::IHTTPClient* client) = 0;
    virtual HRESULT Start(QVUtils::IProgress* progress) = 0;
    virtual HRESULT Terminate() = 0;
    virtual ~IServiceJob() = default;
};

// The base of every service job: keeps the four properties, which are plain stores and reads
// (nothing validates them); the concrete job supplies the life cycle and its reference count
// (IDisposableImpl). Every accessor writes its scope to the log module "ServiceModelLib".
// Thread-bound: the properties are written and read on the thread that drives the job.
class IServiceJobImpl : public IServiceJob {
public:
    // A null name is taken as an empty one.
    IServiceJobImpl(LONG type, const WCHAR* name);
    ~IServiceJobImpl() override;
    IServiceJobImpl(const IServiceJobImpl&) = delete;
    IServiceJobImpl& operator=(const IServiceJobImpl&) = delete;

    // A null name is taken as an empty one.
    void set_Name(const WCHAR* name) override;
    const WCHAR* get_Name() override;
    void set_Type(LONG type) override;
    LONG get_Type() override;
    void set_ProgressCallback(QVUtils::IProgress* progress) override;
    QVUtils::IProgress* get_ProgressCallback() override;
    void set_JobResult(HRESULT result) override;
    HRESULT get_JobResult() override;

private:
    std::u16string m_name;
    LONG m_type;
    QVUtils::IProgress* m_progressCallback = nullptr;  // not owned, no reference
    HRESULT m_jobResult = S_OK;
};

}  // namespace QVDeviceModel
