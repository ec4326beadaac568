// The peer tests' ports and start check: a port one holder has is handed to no one else while it
// lives, and a server of someone else on the port is not taken for the child's own.
#include "tests/iostack/peers/PeerProcess.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

using qvtest::PeerProcess;

namespace {

TEST(PeerProcessTest, AHeldPortIsHandedToNoOneElseUntilItsHolderEnds) {
    auto holder = std::make_unique<PeerProcess>();
    const int port = holder->HoldFreePort(true);
    ASSERT_NE(port, 0);
    // Never one the kernel hands out for a bind to port 0 or a connect.
    int low = 0, high = 0;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low >> high;
    if (low > 10000 || high < 65535) {
        EXPECT_TRUE(port < low || port > high) << port;
    }
    EXPECT_NE(holder->HoldFreePort(false), port);  // nor twice to one holder

    // A second holder (another test, or another run: the lock is the same) waits, then gives up.
    PeerProcess other;
    std::string error;
    EXPECT_FALSE(other.HoldPorts({port}, 200, error));
    EXPECT_EQ(error, "port " + std::to_string(port) + " is held by another test run");
    holder.reset();
    EXPECT_TRUE(other.HoldPorts({port}, 0, error)) << error;
}

TEST(PeerProcessTest, AServerOfSomeoneElseOnThePortIsNotTheChilds) {
    PeerProcess process;
    const int port = process.HoldFreePort(false);
    ASSERT_NE(port, 0);
    // This test answers on the port, as another run's server would; the child listens nowhere.
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    const std::string folder = PeerProcess::MakeFolder("peer-process");
    ASSERT_FALSE(folder.empty());
    std::string error;
    ASSERT_TRUE(process.Start({"/bin/sleep", "60"}, folder + "/sleep.log", error)) << error;
    EXPECT_FALSE(process.WaitAnswering("127.0.0.1", port, 500, error));
    EXPECT_EQ(error, "the server did not listen on 127.0.0.1 port " + std::to_string(port) +
                         " in time (a server of someone else answers there)");
    process.Stop();
    close(listener);
    PeerProcess::RemoveFolder(folder);
}

}  // namespace
