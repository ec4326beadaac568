// The device emulator: its script and document store in-process, and the program over plain
// loopback sockets (keep-alive, ETags and 304, scripted statuses, delays, body forms, dropped and
// closed connections, what is PUT and POSTed, the request log), and the program on its own as a
// person starts it (its command line, a profile by name, folders later over earlier).
#include "tests/support/ChildProcess.h"
#include "tests/support/EmulatorProcess.h"
#include "tests/support/Elapsed.h"
#include "tests/support/ProgramRun.h"
#include "tools/emulator/DocumentStore.h"
#include "tools/emulator/EmulatorScript.h"
#include "tools/emulator/Responder.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

using qvtest::EmulatorProcess;

namespace {

TEST(EmulatorScriptTest, ParsesRulesAndRefusesBadLines) {
    std::vector<qvemu::Rule> rules;
    std::string error;
    ASSERT_TRUE(qvemu::ParseScript("# comment\n\nGET /Scan/ScanCaps.xml delay=20 body=chunked piece=7 times=2\n"
                                   "POST /Scan/Jobs status=201 header=Location:/Scan/Jobs/9 header=X-A:b%20c\n"
                                   "* /Scan/* drop=10 pause=5 close document=/a.xml\n",
                                   rules, error))
        << error;
    ASSERT_EQ(rules.size(), 3u);
    EXPECT_EQ(rules[0].delayMs, 20);
    EXPECT_EQ(rules[0].form, qvemu::BodyForm::Chunked);
    EXPECT_EQ(rules[0].piece, 7u);
    EXPECT_EQ(rules[0].times, 2u);
    EXPECT_EQ(rules[1].status, 201);
    ASSERT_EQ(rules[1].headers.size(), 2u);
    EXPECT_EQ(rules[1].headers[1].second, "b c");
    EXPECT_TRUE(rules[2].close);
    EXPECT_EQ(rules[2].drop, 10u);
    EXPECT_TRUE(rules[2].Matches("PUT", "/Scan/Jobs/1"));
    EXPECT_FALSE(rules[2].Matches("PUT", "/Scanner"));
    EXPECT_FALSE(rules[0].Matches("GET", "/Scan/ScanCaps.xml2"));

    for (const char* bad : {"GET", "FETCH /a", "GET a", "GET /a status=99", "GET /a status=1000", "GET /a delay=-1",
                            "GET /a delay=99999999999999", "GET /a body=gzip", "GET /a piece=0", "GET /a header=:x",
                            "GET /a header=novalue", "GET /a close=1", "GET /a frobnicate"}) {
        EXPECT_FALSE(qvemu::ParseScript(bad, rules, error)) << bad;
        EXPECT_NE(error.find("line 1"), std::string::npos) << bad;
    }
}

TEST(EmulatorStoreTest, RefusesPathsOutsideItsFolderAndMatchesETags) {
    for (const char* bad : {"", "/", "a", "/..", "/../x", "/a/../../x", "//x", "/a//b", "/a/./b", "/a/", "/a\\b",
                            "/a\x01"})
        EXPECT_FALSE(qvemu::DocumentStore::SafePath(bad)) << bad;
    EXPECT_TRUE(qvemu::DocumentStore::SafePath("/Scan/ScanCaps.xml"));
    EXPECT_TRUE(qvemu::DocumentStore::SafePath("/a..b/.c"));

    const std::string tag = qvemu::DocumentStore::ETagOf("x");
    EXPECT_EQ(tag.front(), '"');
    EXPECT_NE(tag, qvemu::DocumentStore::ETagOf("y"));
    EXPECT_TRUE(qvemu::ETagMatches(tag, tag));
    EXPECT_TRUE(qvemu::ETagMatches("\"a\", W/" + tag, tag));
    EXPECT_TRUE(qvemu::ETagMatches(" * ", tag));
    EXPECT_FALSE(qvemu::ETagMatches("\"a\"", tag));
    EXPECT_FALSE(qvemu::ETagMatches("", tag));
}

// One HTTP/1.1 connection to the emulator over a plain socket, with a receive timeout.
class Connection {
public:
    explicit Connection(int port) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        timeval tv{10, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        m_ok = ::connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~Connection() { ::close(m_fd); }

    struct Answer {
        int status = 0;
        std::map<std::string, std::string> headers;  // names in lower case
        std::string body;
        bool complete = false;  // the whole body as announced arrived
    };

    bool Send(const std::string& text) { return m_ok && ::send(m_fd, text.data(), text.size(), MSG_NOSIGNAL) == ssize_t(text.size()); }

    Answer Get(const std::string& target, const std::string& extra = "") {
        Send("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n");
        return Read();
    }

    Answer Read() {
        Answer answer;
        size_t end;
        while ((end = m_buffer.find("\r\n\r\n")) == std::string::npos)
            if (!Fill()) return answer;
        std::string head = m_buffer.substr(0, end);
        m_buffer.erase(0, end + 4);
        answer.status = std::atoi(head.substr(9, 3).c_str());
        size_t line = head.find("\r\n");
        while (line != std::string::npos) {
            size_t next = head.find("\r\n", line + 2);
            std::string h = head.substr(line + 2, next == std::string::npos ? std::string::npos : next - line - 2);
            size_t colon = h.find(':');
            std::string name = h.substr(0, colon);
            for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            answer.headers[name] = h.substr(colon + 2);
            line = next;
        }
        if (answer.headers.count("transfer-encoding")) {
            for (;;) {
                size_t crlf;
                while ((crlf = m_buffer.find("\r\n")) == std::string::npos)
                    if (!Fill()) return answer;
                size_t size = std::strtoul(m_buffer.substr(0, crlf).c_str(), nullptr, 16);
                while (m_buffer.size() < crlf + 2 + size + 2)
                    if (!Fill()) return answer;
                answer.body += m_buffer.substr(crlf + 2, size);
                m_buffer.erase(0, crlf + 2 + size + 2);
                if (size == 0) break;
            }
        } else {
            size_t length = std::strtoul(answer.headers["content-length"].c_str(), nullptr, 10);
            while (m_buffer.size() < length)
                if (!Fill()) {
                    answer.body = m_buffer;
                    m_buffer.clear();
                    return answer;
                }
            answer.body = m_buffer.substr(0, length);
            m_buffer.erase(0, length);
        }
        answer.complete = true;
        return answer;
    }

    // Whether the peer has closed the connection (nothing more comes).
    bool ClosedByPeer() { return m_buffer.empty() && !Fill(); }

private:
    bool Fill() {
        char chunk[4096];
        ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        m_buffer.append(chunk, static_cast<size_t>(n));
        return true;
    }

    int m_fd = -1;
    bool m_ok = false;
    std::string m_buffer;
};

class EmulatorProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_documents = (std::filesystem::temp_directory_path() / ("qvemudocs-" + std::to_string(::getpid()))).string();
        std::filesystem::create_directories(m_documents + "/Scan");
        std::ofstream(m_documents + "/Scan/ScanCaps.xml", std::ios::binary) << kCaps;
        m_emulator = std::make_unique<EmulatorProcess>(m_documents);
    }
    void TearDown() override {
        m_emulator.reset();
        std::filesystem::remove_all(m_documents);
    }
    void Start(const std::string& script) {
        std::string error;
        ASSERT_TRUE(m_emulator->Start(script, error)) << error;
    }

    static constexpr const char* kCaps = "<ScanCaps>0123456789abcdefghij</ScanCaps>";
    std::string m_documents;
    std::unique_ptr<EmulatorProcess> m_emulator;
};

TEST_F(EmulatorProgramTest, KeepsOneConnectionForManyRequestsAndAnswersItsETagWith304) {
    Start("");
    Connection c(m_emulator->Port());
    std::string etag;
    for (int i = 0; i < 8; ++i) {
        Connection::Answer a = c.Get("/Scan/ScanCaps.xml");
        ASSERT_EQ(a.status, 200) << i;
        EXPECT_EQ(a.body, kCaps);
        etag = a.headers["etag"];
    }
    Connection::Answer same = c.Get("/Scan/ScanCaps.xml", "If-None-Match: " + etag + "\r\n");
    EXPECT_EQ(same.status, 304);
    EXPECT_EQ(same.body, "");
    EXPECT_EQ(c.Get("/Scan/ScanCaps.xml", "If-None-Match: \"other\"\r\n").status, 200);
    EXPECT_EQ(c.Get("/Scan/Missing.xml").status, 404);
    EXPECT_EQ(c.Get("/Scan/../Scan/ScanCaps.xml").status, 404);

    std::vector<qvtest::EmulatorRequest> log = m_emulator->Requests();
    ASSERT_EQ(log.size(), 12u);
    for (const auto& r : log) EXPECT_EQ(r.peerPort, log[0].peerPort);  // one connection throughout
    EXPECT_EQ(log[8].ifNoneMatch, etag);
    EXPECT_EQ(log[8].status, 304);
    EXPECT_EQ(m_emulator->Count("GET", "/Scan/ScanCaps.xml"), 10u);
}

TEST_F(EmulatorProgramTest, FollowsItsScriptAndReadsItAgainWhenChanged) {
    Start("GET /Scan/ScanCaps.xml status=503 times=2\nGET /Slow document=/Scan/ScanCaps.xml delay=300\n"
          "GET /Jobs/1 status=500 document=/Scan/ScanCaps.xml header=Retry-After:1\n");
    Connection c(m_emulator->Port());
    EXPECT_EQ(c.Get("/Scan/ScanCaps.xml").status, 503);
    EXPECT_EQ(c.Get("/Scan/ScanCaps.xml").status, 503);
    EXPECT_EQ(c.Get("/Scan/ScanCaps.xml").status, 200);
    auto start = std::chrono::steady_clock::now();
    Connection::Answer slow = c.Get("/Slow");
    EXPECT_GE(qvtest::MsSince(start), 300);
    EXPECT_EQ(slow.body, kCaps);
    Connection::Answer failed = c.Get("/Jobs/1");
    EXPECT_EQ(failed.status, 500);
    EXPECT_EQ(failed.body, kCaps);
    EXPECT_EQ(failed.headers["retry-after"], "1");

    ASSERT_TRUE(m_emulator->SetScript("* /Scan/* status=400\n"));
    EXPECT_EQ(c.Get("/Scan/ScanCaps.xml").status, 400);
}

TEST_F(EmulatorProgramTest, ShapesBodiesAndEndsConnectionsByScript) {
    Start("GET /chunked document=/Scan/ScanCaps.xml body=chunked piece=7 pause=10\n"
          "GET /dropped document=/Scan/ScanCaps.xml piece=5 drop=12\n"
          "GET /dropped-chunked document=/Scan/ScanCaps.xml body=chunked piece=5 drop=12\n"
          "GET /closed document=/Scan/ScanCaps.xml close\n"
          "GET /closed-chunked document=/Scan/ScanCaps.xml body=chunked close\n");
    {
        Connection c(m_emulator->Port());
        Connection::Answer a = c.Get("/chunked");
        EXPECT_EQ(a.headers["transfer-encoding"], "chunked");
        EXPECT_TRUE(a.complete);
        EXPECT_EQ(a.body, kCaps);
        EXPECT_EQ(c.Get("/Scan/ScanCaps.xml").status, 200);  // the connection goes on
    }
    for (const char* target : {"/dropped", "/dropped-chunked"}) {
        Connection c(m_emulator->Port());
        Connection::Answer a = c.Get(target);
        EXPECT_FALSE(a.complete) << target;
        EXPECT_EQ(a.body.find("0123456789abcdefghij"), std::string::npos) << target;
        EXPECT_TRUE(c.ClosedByPeer()) << target;
    }
    for (const char* target : {"/closed", "/closed-chunked"}) {
        Connection c(m_emulator->Port());
        Connection::Answer a = c.Get(target);
        EXPECT_TRUE(a.complete) << target;
        EXPECT_EQ(a.body, kCaps) << target;
        EXPECT_TRUE(c.ClosedByPeer()) << target;
    }
}

TEST_F(EmulatorProgramTest, TakesWhatIsPutAndPosted) {
    Start("");
    Connection c(m_emulator->Port());
    c.Send("PUT /Jobs/7 HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\n<Job>");
    EXPECT_EQ(c.Read().status, 200);
    EXPECT_EQ(c.Get("/Jobs/7").body, "<Job>");
    c.Send("POST /Scan/Jobs HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\n<a>\r\n0\r\n\r\n");
    Connection::Answer created = c.Read();
    EXPECT_EQ(created.status, 201);
    EXPECT_EQ(created.headers["location"], "/Scan/Jobs/1");
    EXPECT_EQ(c.Get("/Scan/Jobs/1").body, "<a>");
    // Without a body or a Content-Length the answer comes at once (from the pre-routing step).
    c.Send("POST /Scan/Jobs HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(c.Read().headers["location"], "/Scan/Jobs/2");

    std::vector<qvtest::EmulatorRequest> log = m_emulator->Requests();
    ASSERT_EQ(log.size(), 5u);
    EXPECT_EQ(log[0].contentLength, "5");
    EXPECT_EQ(log[0].bodyBytes, 5);
    EXPECT_EQ(log[2].transferEncoding, "chunked");
    EXPECT_EQ(log[2].bodyBytes, 3);
    EXPECT_EQ(log[4].bodyBytes, -1);
    EXPECT_EQ(log[4].status, 201);
}

// The emulator on its own, as a person starts it: what its own code decides about its command line,
// a device profile of its installation by name, and several folders of documents, later ones over
// earlier.
TEST(EmulatorCommandLine, OptionsAreReadTheStandardWay) {
    const std::string program = qvtest::EmulatorProcess::ProgramPath();
    const std::vector<qvtest::CommandRow> rows = {
        {{"--profile", "duplex", "--port", "x"}, 2, "qv_emulator: option --port: 'x' is not a whole number from 0"},
        {{"--profile", "duplex", "--thr=0"}, 2, "option --threads: '0' is not a whole number from 1 to 1024"},
        {{"--profile", "duplex", "--host", "0.0.0.0"}, 2, "option --host: '0.0.0.0' is not 127.0.0.1 or ::1"},
        {{"--profile", "common"}, 2, "option --profile: 'common' is not a profile of"},
        {{"--profile", "../profiles"}, 2, "is not a profile of"},
        {{}, 2, "qv_emulator: no documents: give --profile NAME or --documents DIR\nTry 'qv_emulator --help'."},
        // A documents folder that is not there (or is a file) is named, not served as 404s ("--parent
        // 1": a program that took it would end at once, not serve until the hang guard).
        {{"--documents", "no-such-folder", "--parent", "1"}, 2,
         "qv_emulator: option --documents: 'no-such-folder' is not a folder"},
        {{"--profile", "duplex", "--documents", program, "--parent", "1"}, 2,
         "option --documents: '" + program + "' is not a folder"},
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
    qvtest::CheckCommandRows(program, rows, std::filesystem::temp_directory_path().string());
}

// A profile by name serves its own documents over those of `common`; several folders serve the
// later ones over the earlier.
TEST(EmulatorCommandLine, AProfileByNameOrFoldersLaterOverEarlier) {
    const std::string program = qvtest::EmulatorProcess::ProgramPath();
    std::string error;
    qvkit::EmulatorChild profile({}, "feeder");
    ASSERT_TRUE(profile.Start(program, "", error)) << error;
    Connection c(profile.Port());
    EXPECT_EQ(c.Get("/DevMgmt/DiscoveryTree.xml").status, 200);
    const Connection::Answer caps = c.Get("/Scan/ScanCaps.xml");
    EXPECT_EQ(caps.status, 200);
    EXPECT_EQ(caps.body, qvkit::ReadWholeFile(std::string(QV_EMULATOR_PROFILES) + "/feeder/Scan/ScanCaps.xml"));

    namespace fs = std::filesystem;
    const fs::path folders = fs::temp_directory_path() / ("qvemufolders-" + std::to_string(::getpid()));
    fs::create_directories(folders / "a");
    fs::create_directories(folders / "b");
    std::ofstream(folders / "a" / "one.txt") << "a";
    std::ofstream(folders / "a" / "two.txt") << "a";
    std::ofstream(folders / "b" / "two.txt") << "b";
    {
        qvkit::EmulatorChild layered({(folders / "a").string(), (folders / "b").string()});
        ASSERT_TRUE(layered.Start(program, "", error)) << error;
        Connection c(layered.Port());
        EXPECT_EQ(c.Get("/one.txt").body, "a");
        EXPECT_EQ(c.Get("/two.txt").body, "b");
        EXPECT_EQ(c.Get("/three.txt").status, 404);
    }
    fs::remove_all(folders);
}

// A command starts the emulator in two steps and works meanwhile: WaitListening gives the port
// once the program has written it; a program that ends before it listens is reported as ended
// (seen as it ends: the wait's bound is far longer), and a stopped child is no longer running.
TEST(EmulatorCommandLine, TheChildStartsInTwoStepsAndItsEndIsSeen) {
    const std::string program = qvtest::EmulatorProcess::ProgramPath();
    std::string error;
    qvkit::EmulatorChild child({}, "feeder");
    ASSERT_TRUE(child.Launch(program, "", error)) << error;
    EXPECT_GT(child.Pid(), 0);
    ASSERT_TRUE(child.WaitListening(error, 60000)) << error;
    ASSERT_GT(child.Port(), 0);
    EXPECT_EQ(Connection(child.Port()).Get("/DevMgmt/DiscoveryTree.xml").status, 200);
    child.Stop();
    EXPECT_FALSE(child.Running());

    // A profile that does not exist: the program ends with its error before it listens.
    qvkit::EmulatorChild missing({}, "no-such-profile");
    ASSERT_TRUE(missing.Launch(program, "", error)) << error;
    EXPECT_FALSE(missing.WaitListening(error, 60000));
    EXPECT_NE(error.find("ended before it listened"), std::string::npos) << error;
    EXPECT_FALSE(missing.Running());
}

// The environment of a program started with the library that fails its accepts preloaded, with
// the settings given.
std::vector<std::string> WithFailingAccepts(std::vector<std::string> settings) {
    for (std::string& setting : qvtest::PreloadSettings(QV_ACCEPT_FAILURE)) settings.push_back(std::move(setting));
    return settings;
}

// The port a started program writes to its port file: waited for until it is there, or the
// program has ended (what it said tells why); 0 when it is not.
int WaitPortFile(pid_t pid, const std::string& portFile) {
    int port = 0;
    for (auto start = std::chrono::steady_clock::now();
         port <= 0 && qvtest::Runs(pid) && qvtest::MsSince(start) < 60000;
         std::this_thread::sleep_for(std::chrono::milliseconds(10)))
        port = std::atoi(qvkit::ReadWholeFile(portFile).c_str());
    if (port <= 0) port = std::atoi(qvkit::ReadWholeFile(portFile).c_str());
    return port;
}

// A started program's wait status once it has ended (killed, a failure, when it does not end).
int WaitEnd(pid_t pid) {
    if (!qvtest::EndsWithin(pid, 60000)) {
        ADD_FAILURE() << "the emulator did not end";
        ::kill(pid, SIGKILL);
    }
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    return status;
}

// An accept that fails (the kernel short of memory) does not end the emulator: it says so in one
// line, listens on its port again and answers there, and a connection kept alive across the failure
// goes on being served. Only where it cannot listen on the port again does it say so and end with 1.
// A library preloaded into it fails its second accept, which it makes at once after the first.
TEST(EmulatorCommandLine, AFailedAcceptIsFollowedByListeningOnThePortAgain) {
    namespace fs = std::filesystem;
    const fs::path folder = fs::temp_directory_path() / ("qvemuaccept-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    for (const bool listenFails : {false, true}) {
        SCOPED_TRACE(listenFails ? "its port cannot be listened on again" : "it listens again");
        const std::string portFile = (folder / "port").string(), output = (folder / "output").string();
        fs::remove(portFile);
        std::vector<std::string> settings = {"QV_FAIL_ACCEPT=2"};
        if (listenFails) settings.push_back("QV_FAIL_LISTEN_AGAIN=1");
        const pid_t pid = qvtest::StartProgram({EmulatorProcess::ProgramPath(), "--profile", "feeder", "--port-file",
                                                portFile, "--parent", std::to_string(::getpid())},
                                               folder.string(), output, WithFailingAccepts(settings));
        ASSERT_GT(pid, 0);
        const int port = WaitPortFile(pid, portFile);
        ASSERT_GT(port, 0) << qvkit::ReadWholeFile(output);
        // Its accept is the first; the second, at once after it, fails.
        Connection held(port);
        if (!listenFails) {
            EXPECT_EQ(held.Get("/DevMgmt/DiscoveryTree.xml").status, 200);
            // New connections are answered again after a short pause (a hang guard here).
            int status = 0;
            for (auto start = std::chrono::steady_clock::now(); status != 200 && qvtest::MsSince(start) < 60000;) {
                status = Connection(port).Get("/DevMgmt/DiscoveryTree.xml").status;
                if (status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            EXPECT_EQ(status, 200);
            EXPECT_EQ(Connection(port).Get("/Scan/ScanCaps.xml").status, 200);
            EXPECT_EQ(held.Get("/Scan/ScanCaps.xml").status, 200);
            EXPECT_TRUE(qvtest::Runs(pid));
            ::kill(pid, SIGTERM);
        }
        const int status = WaitEnd(pid);
        const std::string said = qvkit::ReadWholeFile(output);
        const std::string failed = "qv_emulator: accepting a connection failed; listening again on 127.0.0.1 port " +
                                   std::to_string(port) + "\n";
        EXPECT_NE(said.find(failed), std::string::npos) << said;
        EXPECT_EQ(said.find(failed), said.rfind(failed)) << said;
        if (listenFails) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
            EXPECT_NE(said.find("qv_emulator: cannot listen on 127.0.0.1 port " + std::to_string(port) + " again\n"),
                      std::string::npos)
                << said;
        } else {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
            EXPECT_EQ(said.find("cannot listen"), std::string::npos) << said;
        }
    }
    fs::remove_all(folder);
}

// The printer's raw port outlives a failed accept in the same way: it says so in one line and takes
// the next connection after a short pause. The preloaded library fails the port's first accept.
TEST(EmulatorCommandLine, AFailedAcceptOfThePrintPortIsFollowedByAcceptingAgain) {
    namespace fs = std::filesystem;
    const fs::path folder = fs::temp_directory_path() / ("qvemuprintaccept-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const std::string printer = (folder / "printer").string(), printPortFile = (folder / "print-port").string(),
                      log = (folder / "requests.log").string(), output = (folder / "output").string();
    std::ofstream(printer) << "model=Test\n";
    const pid_t pid = qvtest::StartProgram(
        {EmulatorProcess::ProgramPath(), "--profile", "feeder", "--printer", printer, "--print-port-file",
         printPortFile, "--log", log, "--port-file", (folder / "port").string(), "--parent",
         std::to_string(::getpid())},
        folder.string(), output, WithFailingAccepts({"QV_FAIL_ACCEPT4=1"}));
    ASSERT_GT(pid, 0);
    const int port = WaitPortFile(pid, printPortFile);
    ASSERT_GT(port, 0) << qvkit::ReadWholeFile(output);
    // Two jobs, one connection each; the first waits in the port's queue until it is accepted.
    for (const std::string& job : {std::string("first job"), std::string("second job")}) {
        {
            Connection connection(port);
            EXPECT_TRUE(connection.Send(job));
        }
        const std::string line = "PRINTJOB\ttcp\t" + std::to_string(job.size()) + "\t";
        for (auto start = std::chrono::steady_clock::now();
             qvkit::ReadWholeFile(log).find(line) == std::string::npos && qvtest::MsSince(start) < 60000;)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_NE(qvkit::ReadWholeFile(log).find(line), std::string::npos) << qvkit::ReadWholeFile(log);
    }
    EXPECT_TRUE(qvtest::Runs(pid));
    ::kill(pid, SIGTERM);
    const int status = WaitEnd(pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    const std::string said = qvkit::ReadWholeFile(output);
    const std::string failed = "qv_emulator: accepting a print connection failed; accepting again\n";
    EXPECT_NE(said.find(failed), std::string::npos) << said;
    EXPECT_EQ(said.find(failed), said.rfind(failed)) << said;
    fs::remove_all(folder);
}

}  // namespace
