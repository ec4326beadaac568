// The device emulator on its own, as a person starts it: what its own code decides about its
// command line, a device profile of its installation by name, and several folders of documents,
// later ones over earlier.
#include "tests/support/EmulatorProcess.h"
#include "tests/support/ProgramRun.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The status and body of a GET on a connection of its own (the answer's body up to the close).
std::pair<int, std::string> Get(int port, const std::string& target) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval timeout{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
            char chunk[4096];
            for (ssize_t n; (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0;) answer.append(chunk, static_cast<size_t>(n));
        }
    }
    ::close(fd);
    const size_t body = answer.find("\r\n\r\n");
    if (answer.size() < 12 || body == std::string::npos) return {0, ""};
    return {std::atoi(answer.c_str() + 9), answer.substr(body + 4)};
}

TEST(EmulatorCommandLine, OptionsAreReadTheStandardWay) {
    const std::string program = qvtest::EmulatorProcess::ProgramPath();
    const std::vector<qvtest::CommandRow> rows = {
        {{"--profile", "duplex", "--port", "x"}, 2, "qv_emulator: option --port: 'x' is not a whole number from 0 to 65535\n"},
        {{"--profile", "duplex", "--thr=0"}, 2, "option --threads: '0' is not a whole number from 1 to 1024"},
        {{"--profile", "duplex", "--host", "0.0.0.0"}, 2, "option --host: '0.0.0.0' is not 127.0.0.1 or ::1"},
        {{"--profile", "common"}, 2, "option --profile: 'common' is not a profile of"},
        {{"--profile", "../profiles"}, 2, "is not a profile of"},
        {{}, 2, "qv_emulator: no documents: give --profile NAME or --documents DIR\nTry 'qv_emulator --help'."},
        {{"--profile", "duplex", "stray"}, 2, "unexpected argument 'stray'"},
        {{"--profile", "duplex", "--bogus"}, 2, "unknown option --bogus"},
        {{"--profile", "duplex", "--port"}, 2, "option --port needs a value"},
        // --help anywhere, and the defaults it shows.
        {{"--profile", "duplex", "--help"}, 0, "Usage: qv_emulator", true},
        {{"--help"}, 0, "--threads N             (default 32)", true},
        {{"--help"}, 0, "--host 127.0.0.1|::1    (default 127.0.0.1)", true},
        // Grouped flags and "--" reach the program: "-hh" is help; a word after "--" is none.
        {{"-hh"}, 0, "Usage: qv_emulator", true},
        {{"--profile", "duplex", "--", "--port"}, 2, "unexpected argument '--port'"},
    };
    qvtest::CheckCommandRows(program, rows, fs::temp_directory_path().string());
}

// A profile by name serves its own documents over those of `common`; several folders serve the
// later ones over the earlier.
TEST(EmulatorCommandLine, AProfileByNameOrFoldersLaterOverEarlier) {
    const std::string program = qvtest::EmulatorProcess::ProgramPath();
    std::string error;
    qvkit::EmulatorChild profile({}, "feeder");
    ASSERT_TRUE(profile.Start(program, "", error)) << error;
    auto [status, body] = Get(profile.Port(), "/DevMgmt/DiscoveryTree.xml");
    EXPECT_EQ(status, 200);
    std::tie(status, body) = Get(profile.Port(), "/Scan/ScanCaps.xml");
    EXPECT_EQ(status, 200);
    std::ifstream feeder(fs::path(QV_EMULATOR_PROFILES) / "feeder" / "Scan" / "ScanCaps.xml", std::ios::binary);
    EXPECT_EQ(body, std::string(std::istreambuf_iterator<char>(feeder), std::istreambuf_iterator<char>()));

    const fs::path folders = fs::temp_directory_path() / ("qvemufolders-" + std::to_string(::getpid()));
    fs::create_directories(folders / "a");
    fs::create_directories(folders / "b");
    std::ofstream(folders / "a" / "one.txt") << "a";
    std::ofstream(folders / "a" / "two.txt") << "a";
    std::ofstream(folders / "b" / "two.txt") << "b";
    {
        qvkit::EmulatorChild layered({(folders / "a").string(), (folders / "b").string()});
        ASSERT_TRUE(layered.Start(program, "", error)) << error;
        EXPECT_EQ(Get(layered.Port(), "/one.txt"), std::make_pair(200, std::string("a")));
        EXPECT_EQ(Get(layered.Port(), "/two.txt"), std::make_pair(200, std::string("b")));
        EXPECT_EQ(Get(layered.Port(), "/three.txt").first, 404);
    }
    fs::remove_all(folders);
}

}  // namespace
