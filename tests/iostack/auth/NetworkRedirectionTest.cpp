// Redirection over real TCP connections on loopback: the client's own network factory connects to
// the port the location names, and the credentials answered to the first server stay there.
#include "iostack/HTTPClient.h"
#include "iostack/HTTPClientFactory.h"
#include "iostack/HTTPNavigateParams.h"
#include "iostack/IHTTPClient.h"
#include "iostack/IOErrors.h"
#include "iostack/IONetwork.h"

#include "tests/iostack/tcp/LoopbackServer.h"
#include "tests/support/ScopedRoot.h"

#include <gtest/gtest.h>

#include <list>
#include <mutex>
#include <string>
#include <vector>

using namespace QVIOStack;
using qvtest::LoopbackServer;

namespace {

// Answers the requests of each connection in turn from a list, and keeps what it was sent.
class Device {
public:
    // The server is declared last, so it is constructed after the answers, requests and lock that
    // Serve uses, and a connection handled as soon as the server starts finds them ready.
    explicit Device(std::vector<std::string> answers)
        : m_answers(std::move(answers)), m_server(false, [this](int fd, int) { Serve(fd); }) {}
    // The port the loopback server listens on; the test builds the first connection's address and
    // the second device's location from it.
    int Port() const { return m_server.Port(); }
    // Returns a copy taken under the lock, since Serve appends to the list while handling
    // connections.
    std::vector<std::string> Requests() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_requests;
    }

private:
    // Serves one connection until the peer stops sending or the answers run out; the answer index
    // is shared by all connections, so a second connection continues the list where the first
    // stopped.
    void Serve(int fd) {
        for (;;) {
            std::string request = LoopbackServer::ReadRequest(fd);
            // An empty read means the client closed the connection.
            if (request.empty()) break;
            std::string answer;
            {
                std::lock_guard<std::mutex> guard(m_lock);
                m_requests.push_back(request);
                // A request that arrives after the last answer is still recorded, but gets no
                // reply.
                if (m_next < m_answers.size()) answer = m_answers[m_next++];
            }
            // Once the list is used up the connection is closed without an answer.
            if (answer.empty()) break;
            LoopbackServer::Send(fd, answer);
        }
        LoopbackServer::CloseFd(fd);
    }

    // Guards m_requests and m_next, which Serve updates and Requests reads.
    std::mutex m_lock;
    std::vector<std::string> m_requests;
    std::vector<std::string> m_answers;
    size_t m_next = 0;
    LoopbackServer m_server;
};

std::string Authorization(const std::string& request) {
    size_t at = request.find("\r\nAuthorization: ");
    return at == std::string::npos ? "<none>" : request.substr(at + 17, request.find("\r\n", at + 17) - at - 17);
}

TEST(NetworkRedirectionTest, ARedirectionToAnotherPortCarriesNoCredentials) {
    qvtest::ScopedRoot root;
    // The second device is made first so its port can go into the first device's Location.
    Device second({"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\ndone"});
    const std::string location = "http://127.0.0.1:" + std::to_string(second.Port()) + "/p";
    // The first device's two answers are used in order: the challenge for the first request, the
    // redirect for the retry that answers it.
    Device first({"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"dev\"\r\nContent-Length: 0\r\n\r\n",
                  "HTTP/1.1 307 Temporary Redirect\r\nLocation: " + location + "\r\nContent-Length: 0\r\n\r\n"});

    CIONetwork* connection = CreateNetworkConnection(false);
    ASSERT_NE(connection, nullptr);
    connection->AddRef();
    const std::string address = "127.0.0.1:" + std::to_string(first.Port());
    // Widens each ASCII character to UTF-16, which is enough for a dotted address and port.
    ASSERT_EQ(connection->Initialize(std::u16string(address.begin(), address.end()).c_str()), S_OK);
    IHTTPClient* client = CHTTPClientFactory::CreateHTTPClient(connection);
    ASSERT_NE(client, nullptr);
    client->SetUserName(u"admin");
    client->SetPassword(u"secret");
    CHTTPNavigateParams params;
    params.SetURI(u"/x");
    EXPECT_EQ(client->Navigate(&params, nullptr), S_OK);
    EXPECT_EQ(client->GetStatusCode(), 200);
    // After following the redirect the client reports its own connection again, not the one it
    // made for the hop.
    EXPECT_EQ(client->GetDeviceConnection(), connection);
    std::list<std::u16string> redirections;
    ASSERT_TRUE(static_cast<CHTTPClient*>(client)->GetRedirections(redirections));
    EXPECT_EQ(redirections, (std::list<std::u16string>{std::u16string(location.begin(), location.end())}));
    client->Dispose();
    connection->Dispose();

    std::vector<std::string> firstRequests = first.Requests();
    ASSERT_EQ(firstRequests.size(), 2u);
    // The retry on the first server carries the Basic answer to its challenge.
    EXPECT_EQ(Authorization(firstRequests[1]), "Basic YWRtaW46c2VjcmV0");
    std::vector<std::string> secondRequests = second.Requests();
    ASSERT_EQ(secondRequests.size(), 1u);
    EXPECT_EQ(secondRequests[0].substr(0, secondRequests[0].find("\r\n")), "GET /p HTTP/1.1");
    // The location names another port, so the hop is another origin and gets no Authorization
    // header.
    EXPECT_EQ(Authorization(secondRequests[0]), "<none>");
}

}  // namespace
