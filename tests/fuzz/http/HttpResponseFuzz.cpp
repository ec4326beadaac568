// Fuzz target: arbitrary bytes as a device's answer to a GET, read by the HTTP client through an
// in-memory connection that hands them out in pieces; and the header parser on its own.
#include "iostack/HTTPClient.h"
#include "iostack/HTTPNavigateParams.h"
#include "iostack/HTTPResponseParser.h"
#include "iostack/IOErrors.h"
#include "tests/iostack/support/TestConnection.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr size_t kMaxInput = 64 * 1024;

// Serves the input as the response; the first byte chooses the piece size.
class CMemoryConnection : public qvtest::CTestConnection {
public:
    CMemoryConnection(const uint8_t* data, size_t size) : CTestConnection(0, 0, 0), m_data(data), m_size(size) {
        m_piece = size ? size_t(data[0] % 64) + 1 : 1;
    }
    HRESULT Open(QVUtils::IProgress*) override { return 0; }
    bool IsOpen() override { return true; }
    HRESULT Close() override { return 0; }
    HRESULT Read(PVOID buffer, ULONG size, ULONG* read, QVUtils::IProgress*) override {
        *read = 0;
        if (m_offset >= m_size) return QVIOStack::IOError_Timeout;
        size_t take = std::min({size_t(size), m_piece, m_size - m_offset});
        std::memcpy(buffer, m_data + m_offset, take);
        m_offset += take;
        *read = ULONG(take);
        return 0;
    }
    HRESULT Write(const void*, ULONG size, ULONG* written, QVUtils::IProgress*) override {
        *written = size;
        return 0;
    }
    const WCHAR* GetAddress() override { return u"10.0.0.1"; }
    const WCHAR* GetPort() override { return u"80"; }
    const WCHAR* GetServiceAddress() override { return nullptr; }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_offset = 0;
    size_t m_piece;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) return 0;
    LONG status = 0;
    std::u16string reason;
    QVIOStack::HTTPHeaderMap headers;
    QVIOStack::CHTTPResponseParser::ParseResponseHeader(reinterpret_cast<const char*>(data), ULONG(size), status,
                                                        reason, headers);
    // The framing values on their own: a chunk-size line and a Content-Length value.
    ULONG value = 0;
    QVIOStack::CHTTPResponseParser::ParseChunkSize(reinterpret_cast<const char*>(data), ULONG(size), value);
    QVIOStack::CHTTPResponseParser::ParseContentLength(
        QVIOStack::CHTTPResponseParser::FromCp1252(reinterpret_cast<const char*>(data), size), value);

    auto* connection = new CMemoryConnection(data, size);
    connection->AddRef();
    auto* client = new QVIOStack::CHTTPClient(connection);
    client->AddRef();
    QVIOStack::CHTTPNavigateParams params;
    params.SetURI(u"/fuzz");
    params.SetFlags(QVIOStack::HTTPNavigateFlag_NoDrain);
    client->Navigate(&params, nullptr);
    client->Dispose();
    connection->Dispose();
    return 0;
}
