// The on-disk cache of device documents under the document cache: its interface and times record.
#pragma once

#include <windows.h>

#include "foundation/utils/Disposable.h"
#include "foundation/utils/Progress.h"
#include "iostack/IDeviceConnection.h"
#include "iostack/IHTTPClient.h"

#include <string>

namespace QVDeviceModel {

// The times of one fetched document (the out value of GetStringForUri).
struct XmlCacheTimes {
    bool Flag = false;     // false on every path
    SYSTEMTIME Updated{};  // UTC
    SYSTEMTIME Expires{};  // UTC, always equal to Updated
};

// Reference counted. The implementation has no lock of its own beyond the cache folder's named
// mutex: callers serialise their own calls (the document cache does).
class IXmlFileCache : public virtual IDisposable {
public:
    virtual ~IXmlFileCache() = default;
    // The folder of canned documents for the simulated device.
    virtual void RootPath(const std::u16string& folder) = 0;
    virtual const std::u16string& RootPath() = 0;
    virtual HRESULT Initialize(const std::u16string& modelName, const std::u16string& serialNumber,
                               QVIOStack::IDeviceConnection* connection, QVIOStack::IHTTPClient* client) = 0;
    virtual HRESULT Terminate() = 0;
    virtual HRESULT OpenSession(QVUtils::IProgress* progress, ULONG retryMs) = 0;
    virtual HRESULT CloseSession() = 0;
    virtual HRESULT GetStringForUri(const std::u16string& uri, bool bypassCache, std::u16string& etag,
                                    std::string& text, XmlCacheTimes& times, QVUtils::IProgress* progress) = 0;
    virtual HRESULT PurgeCache() = 0;
};

}  // namespace QVDeviceModel
