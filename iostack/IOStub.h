// The simulated device connection: answers the HTTP requests written into it from files.
#pragma once

#include "iostack/IOCommon.h"
#include "iostack/IStubOptions.h"
#include "foundation/utils/IDisposableImpl.h"

#include <optional>
#include <vector>

namespace QVTest {

// Thread-bound in effect: no lock of its own; users serialise exchanges with the read and write
// locks of CIOCommon, and tests set options between exchanges.
//
// States (GetState):
//
//   6 closed --Open--> 0 open --Write--> 1 header --(blank line)--> 2 body --(all)--> 3 complete
//                       ^                  |_____________(no body)____________________^  |
//                       |                                                        Read |
//           5 waiting close <--(all handed out, or any failure)-- 4 sending <---------+
//           (a Write in state 0 or 5 starts the next request)
class CIOStub : public QVIOStack::CIOCommon, public IStubOptions, public IDisposableImpl {
public:
    enum State : LONG {
        state_open = 0,
        state_receiving_header = 1,
        state_receiving_body = 2,
        state_request_complete = 3,
        state_sending_response = 4,
        state_waiting_close = 5,
        state_closed = 6,
    };
    static constexpr ULONG kRequestCapacity = 2048;
    // The largest answer file it loads.
    static constexpr ULONG kMaxResponseSize = 64u << 20;

    CIOStub();
    ~CIOStub() override;

    QV_IMPLEMENT_IDISPOSABLE

    // IDeviceConnection
    QVIOStack::IDeviceConnection* Clone(bool secure) override;
    HRESULT Initialize(QVDeviceManager::IDevice* device, QVIOStack::FunctionTypeList functionTypes) override;
    HRESULT Initialize(const WCHAR* address) override;
    bool PerformsHTTP() override { return false; }
    HRESULT Navigate(QVIOStack::IHTTPNavigateParams* params, QVIOStack::IHTTPClient* client,
                     QVUtils::IProgress* progress) override;
    HRESULT Open(QVUtils::IProgress* progress) override;
    bool IsOpen() override;
    HRESULT Close() override;
    // The closed state: what is left of a response is never handed out.
    void DropChannel() override;
    HRESULT Read(PVOID pBuffer, ULONG ulBufferSize, ULONG* pulBytesRead, QVUtils::IProgress* progress) override;
    HRESULT Write(const void* pBuffer, ULONG ulBufferSize, ULONG* pulBytesWritten,
                  QVUtils::IProgress* progress) override;
    const WCHAR* GetAddress() override;
    const WCHAR* GetPort() override;
    const WCHAR* GetServiceAddress() override;
    ULONG GetOpenTimeout() override { return m_openTimeout; }
    void SetOpenTimeout(ULONG timeout) override { m_openTimeout = timeout; }
    ULONG GetReadTimeout() override { return m_readTimeout; }
    void SetReadTimeout(ULONG timeout) override;
    ULONG GetWriteTimeout() override { return m_writeTimeout; }
    void SetWriteTimeout(ULONG timeout) override { m_writeTimeout = timeout; }

    // Operations of the simulated device.
    virtual void ForceWriteError(HRESULT error);
    virtual void ForceInitializeFail(bool fail);
    virtual void QueueIsOpenResult(bool result);
    virtual void QueueUriToFileMapEntry(LONG method, const WCHAR* uri, const WCHAR* file);
    virtual void ClearUriToFileMapEntries(LONG method);
    virtual const std::list<ULONG>& GetReadTimeoutHistory() { return m_readTimeoutHistory; }
    virtual void ClearReadTimeoutHistory() { m_readTimeoutHistory.clear(); }

    // IStubOptions
    StubOptions* GetOptions() override { return &m_options; }
    void SetAddress(const WCHAR* address) override;
    void ForceOpenFail(bool fail) override { m_options.ForceOpenFail = fail; }
    void ForceCloseFail(bool fail) override { m_options.ForceCloseFail = fail; }
    void ForceReadFail(bool fail) override { m_options.ForceReadFail = fail; }
    void ForceWriteFail(bool fail) override;
    void SetIsOpenResult(bool result) override;
    void AddSegmentSize(ULONG size) override { m_options.SegmentSizes.push_back(size); }
    void ForceRandomSegmentedResponse(bool random) override { m_options.RandomSegmentedResponse = random; }
    void SetFileIncludesHeader(bool includes) override { m_options.FileIncludesHeader = includes; }
    void ResetTestVars() override;
    const char* GetRequest() override;
    const BYTE* GetContent() override;
    const BYTE* GetResponse() override { return m_response.data(); }
    ULONG GetResponseLen() override { return m_ulResponseSize; }
    LONG GetState() override { return m_state; }
    bool SetResponseFilePath(const WCHAR* folder) override;
    const WCHAR* GetResponseFilePath() override { return m_options.ResponseFolder.c_str(); }
    void SetUriToFileMapEntry(LONG method, const WCHAR* uri, const WCHAR* file) override;

    // The last generated response header.
    const std::string& GetGeneratedHeader() const { return m_generatedHeader; }

private:
    bool SplitAddress(const WCHAR* address);
    ULONG TakeRequestBytes(const BYTE* data, ULONG count);
    bool ParseRequestMethodFromRequest();
    bool ParseURIFromRequest();
    bool LoadResponseFromFile();
    void GenerateHTTPHeader(ULONG contentSize);
    ULONG PieceSize(ULONG bufferSize);

    LONG m_method = 0;
    std::u16string m_uri;
    UriToFileMap m_uriMaps[4];
    ULONG m_openTimeout = 0;
    ULONG m_readTimeout = 0;
    ULONG m_writeTimeout = 0;
    std::list<ULONG> m_readTimeoutHistory;
    std::u16string m_host;
    std::u16string m_port;
    std::optional<std::u16string> m_serviceAddress;
    std::vector<BYTE> m_request;  // capacity kRequestCapacity, plus room for a terminating NUL
    ULONG m_requestHeld = 0;
    ULONG m_requestHeaderLength = 0;
    LONG m_requestContentLength = 0;
    ULONG m_requestBodyReceived = 0;
    std::string m_requestText;
    std::string m_generatedHeader;
    std::vector<BYTE> m_response;
    ULONG m_ulResponseSize = 0;
    ULONG m_ulResponseSent = 0;
    StubOptions m_options;
    LONG m_state = state_closed;
};

}  // namespace QVTest
