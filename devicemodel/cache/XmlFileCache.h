// The XML file cache: device documents of cache mode 2 kept as files in a cache folder per device,
// shared by every process that uses the device under one named mutex; other documents are only
// fetched.
#pragma once

#include "devicemodel/cache/IXmlFileCache.h"
#include "devicemodel/DeviceModelErrors.h"
#include "foundation/utils/IDisposableImpl.h"

namespace QVDeviceModel {

// Thread-bound in effect: no lock of its own (the document cache above serialises its callers);
// the named mutex serialises, across processes, each fetch from the file test to the file write,
// and the purge.
//
// Files are written to a temporary file in the target's folder and renamed into place, so a
// reader never finds half a document. Temporary names begin with kTempPrefix, which no resource
// URI may use (such a URI is fetched without the cache).
class CXmlFileCache : public IXmlFileCache, public IDisposableImpl {
public:
    static constexpr const WCHAR* kTempPrefix = u"~$xfc";
    // The folder of the simulated device's canned documents below the canned folder.
    static constexpr const WCHAR* kStubModelFolder = u"QV4200A";

    CXmlFileCache();
    ~CXmlFileCache() override;

    QV_IMPLEMENT_IDISPOSABLE

    void RootPath(const std::u16string& folder) override { m_wstrRootPath = folder; }
    const std::u16string& RootPath() override { return m_wstrRootPath; }
    HRESULT Initialize(const std::u16string& modelName, const std::u16string& serialNumber,
                       QVIOStack::IDeviceConnection* connection, QVIOStack::IHTTPClient* client) override;
    HRESULT Terminate() override;
    HRESULT OpenSession(QVUtils::IProgress* progress, ULONG retryMs) override;
    HRESULT CloseSession() override;
    HRESULT GetStringForUri(const std::u16string& uri, bool bypassCache, std::u16string& etag, std::string& text,
                            XmlCacheTimes& times, QVUtils::IProgress* progress) override;
    HRESULT PurgeCache() override;

    const std::u16string& CacheRootPath() const { return m_wstrCacheRootPath; }

    // Whether a name may become a folder name of the cache root: not empty, no "." or ".."
    // component (components split at "\" and "/", trailing dots and blanks dropped as Windows
    // does), no ":" and no control character.
    static bool IsValidFolderName(const std::u16string& name);
    // The file of a resource: the root joined with the URI's first MAX_PATH characters, "/" turned
    // into "\". False (and no path) for a URI that cannot be a file inside the root: an empty,
    // "." or ".." segment (after the leading "/"), "\", ":", a character Windows refuses in file
    // names, a control character or an unpaired surrogate, a segment beginning with kTempPrefix,
    // or a joined path that leaves the root.
    static bool EvaluateFilePath(const std::u16string& root, const std::u16string& uri, std::u16string& path);

    HRESULT EvaluateCachePath(const std::u16string& modelName, const std::u16string& serialNumber);
    HRESULT GetStringFromCache(const std::u16string& uri, std::u16string& etag, std::string& text,
                               XmlCacheTimes& times);
    // The GET of `uri`; E_BCM_TIMED_OUT when the exchange ended by its time bound (the device did
    // not answer in time), so that a caller can choose not to ask again.
    HRESULT GetStringFromHttp(const std::u16string& uri, std::u16string& etag, std::string& text,
                              XmlCacheTimes& times, QVUtils::IProgress* progress);
    HRESULT UpdateCache(const std::u16string& uri, const std::string& text);
    HRESULT AcquireCacheMutex();
    HRESULT ReleaseCacheMutex();
    HRESULT ObtainFileModificationTime(const std::u16string& path, SYSTEMTIME& updated);

private:
    std::u16string m_wstrModelName;
    std::u16string m_wstrSerialNumber;
    std::u16string m_wstrRootPath;
    std::u16string m_wstrCacheRootPath;
    QVIOStack::IHTTPClient* m_pHttpClient = nullptr;
    HANDLE m_hCacheMutex = nullptr;
};

}  // namespace QVDeviceModel
