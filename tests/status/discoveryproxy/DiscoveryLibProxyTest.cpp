// printwatch's discovery library against the discovery object stand-in: the counted library and
// its servers, the result codes, searches and their reports, the object's events from its own
// thread (found devices, progress), hostile events, nested initialisations and destruction while
// events run.
#include "status/discoveryproxy/DiscoveredDeviceProxyCom.h"
#include "status/discoveryproxy/DiscoveryServerProxyCom.h"
#include "tests/status/discoveryproxy/DiscoveryProxyFixture.h"
#include "tests/support/TestComParts.h"

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

using namespace QVDiscovery;
using namespace QVDiscoveryProxyCom;
using qvtest::RecordingClient;
using Calls = std::vector<std::string>;

namespace {

class DiscoveryLibProxy : public qvtest::DiscoveryProxyTest {
protected:
    // The library initialised once, a server on it with `client` registered.
    IDiscoveryServer* Start(IDiscoveryClient& client) {
        IDiscoveryServer* server = nullptr;
        // Every call to Start raises the library's initialisation count once more, so two calls
        // nest initialisations and need two TermDiscoveryLib calls.
        EXPECT_EQ(DR_Success, InitDiscoveryLib());
        EXPECT_EQ(DR_Success, CreateDiscoveryServer(DP_WSD, &server));
        if (server) {
            EXPECT_EQ(DR_Success, server->RegisterClient(&client));
        }
        return server;
    }
};

TEST_F(DiscoveryLibProxy, ResultCodesOfTheLibraryAndTheServer) {
    qvtest::CDiscoveryObjectScript script;
    ASSERT_TRUE(script.Ready());
    IDiscoveryServer* server = nullptr;
    RecordingClient client;
    // The client's own address passed off as a server, so that DestroyDiscoveryServer is handed a
    // pointer that CreateDiscoveryServer never returned.
    IDiscoveryServer* unknown = reinterpret_cast<IDiscoveryServer*>(&client);
    struct Case {
        const char* call;
        std::function<INT()> run;
        INT result;
    } cases[] = {
        {"term before init", [] { return TermDiscoveryLib(); }, DR_Failed},
        {"create before init", [&] { return CreateDiscoveryServer(DP_WSD, &server); }, DR_Failed},
        {"destroy before init", [&] { return DestroyDiscoveryServer(server); }, DR_Failed},
        {"init", [] { return InitDiscoveryLib(); }, DR_Success},
        {"create without out", [] { return CreateDiscoveryServer(DP_WSD, nullptr); }, DR_InvalidArg},
        {"create (protocol not used)", [&] { return CreateDiscoveryServer(DiscoveryProtocol(7), &server); }, DR_Success},
        {"register null", [&] { return server->RegisterClient(nullptr); }, DR_InvalidArg},
        {"register", [&] { return server->RegisterClient(&client); }, DR_Success},
        {"register again", [&] { return server->RegisterClient(&client); }, DR_AlreadyRegistered},
        {"unregister", [&] { return server->UnregisterClient(&client); }, DR_Success},
        {"unregister again", [&] { return server->UnregisterClient(&client); }, DR_NotRegistered},
        {"unregister null", [&] { return server->UnregisterClient(nullptr); }, DR_InvalidArg},
        {"destroy a server not made here", [&] { return DestroyDiscoveryServer(unknown); }, DR_InvalidArg},
        {"destroy null", [&] { return DestroyDiscoveryServer(nullptr); }, DR_InvalidArg},
        {"destroy", [&] { return DestroyDiscoveryServer(server); }, DR_Success},
        {"destroy again", [&] { return DestroyDiscoveryServer(server); }, DR_InvalidArg},
        {"term", [] { return TermDiscoveryLib(); }, DR_Success},
        {"term once more", [] { return TermDiscoveryLib(); }, DR_Failed},
    };
    // The cases run in array order and share `server`, so each one depends on the state the
    // previous ones left. For example, "register" uses the server made by "create (protocol not
    // used)", and "term once more" expects DR_Failed because "term" has already brought the count
    // back down.
    for (const Case& c : cases) EXPECT_EQ(c.result, c.run()) << c.call;
    // No search was started, so none of the register, unregister or destroy calls above may reach
    // the client.
    EXPECT_TRUE(client.Calls().empty());
}

// Each creation is a server of its own; the first of two terminations keeps the object and the
// servers, the second releases them all.
TEST_F(DiscoveryLibProxy, NestedInitialisationsAndTheServersLeftAtTheEnd) {
    qvtest::CDiscoveryObjectScript script;
    ASSERT_EQ(DR_Success, InitDiscoveryLib());
    ASSERT_EQ(DR_Success, InitDiscoveryLib());
    IDiscoveryServer* first = nullptr;
    IDiscoveryServer* second = nullptr;
    ASSERT_EQ(DR_Success, CreateDiscoveryServer(DP_WSD, &first));
    ASSERT_EQ(DR_Success, CreateDiscoveryServer(DP_WSD, &second));
    EXPECT_NE(first, second);
    EXPECT_EQ(2u, script->Connections(0));
    // The first of the two terminations only lowers the count: both connections stay, and the
    // second server remains usable below.
    EXPECT_EQ(DR_Success, TermDiscoveryLib());
    EXPECT_EQ(2u, script->Connections(0));
    RecordingClient client;
    ASSERT_EQ(DR_Success, second->RegisterClient(&client));
    EXPECT_EQ(DR_Success, second->SearchById(u"uuid:1", nullptr));
    script->WaitIdle();
    // No answer is scripted for this search, and the single report expected back is a completion.
    EXPECT_EQ(Calls{"complete"}, client.Calls());
    EXPECT_EQ(DR_Success, TermDiscoveryLib());  // deletes both servers: nothing is advised or held
    script->WaitIdle();
    EXPECT_EQ(0u, script->LiveObjects());
}

TEST_F(DiscoveryLibProxy, SearchesAndTheirReports) {
    qvtest::CDiscoveryObjectScript script;
    script.Answer(u"id:uuid:1", S_OK,
                  {qvtest::FoundEvent(u"uuid:1", u"10.0.0.5", u"SN1"), qvtest::Event(DISPID_Proxy_SearchComplete)});
    script.Answer(u"address:10.0.0.6", S_OK, {qvtest::Event(DISPID_Proxy_SearchFailed, 5)});
    script.Answer(u"address:10.0.0.7", E_FAIL);
    // The found event's texts are reused with null address and serial, and the kind is switched to
    // a removal; the client records only the ID of a removal.
    StandInEvent gone = qvtest::FoundEvent(u"uuid:2", nullptr, nullptr);
    gone.event = DISPID_Proxy_Remove;
    // "type:<null>" is the key the log shows for SearchByType with no text.
    script.Answer(u"type:<null>", S_OK, {gone, qvtest::Event(DISPID_Proxy_SearchComplete)});
    RecordingClient client;
    IDiscoveryServer* server = Start(client);
    ASSERT_NE(nullptr, server);

    struct Case {
        const char* search;
        std::function<INT()> run;
        INT result;
        Calls heard;
    } cases[] = {
        // Started: the object's events are relayed, the found device before the completion.
        {"by ID", [&] { return server->SearchById(u"uuid:1", nullptr); }, DR_Success,
         {"add uuid:1|00:11:22:33:44:55|printer1|10.0.0.5|ACME|Laser 200|SN1|17|1", "complete"}},
        {"by address, failure event", [&] { return server->SearchByAddress(u"10.0.0.6", nullptr); }, DR_Success,
         {"failed 5"}},
        {"by type with no text", [&] { return server->SearchByType(nullptr, nullptr); }, DR_Success,
         {"remove uuid:2", "complete"}},
        // Not started: the failure is reported at once, before the call returns.
        {"refused by the object", [&] { return server->SearchByAddress(u"10.0.0.7", nullptr); }, DR_Failed,
         {"failed 12"}},
        {"no ID", [&] { return server->SearchById(nullptr, nullptr); }, DR_NoSearchText, {"failed 3"}},
        {"no address", [&] { return server->SearchByAddress(nullptr, nullptr); }, DR_NoSearchText, {"failed 3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.search);
        // Waiting before taking `before` keeps events from the previous case out of this case's
        // slice of the calls.
        script->WaitIdle();
        const size_t before = client.Calls().size();
        EXPECT_EQ(c.result, c.run());
        // A search that cannot start must have reported its failure before the call returned, so
        // the count is checked here, before WaitIdle. For example, "no ID" must already have added
        // "failed 3".
        if (c.result != DR_Success) {
            EXPECT_EQ(before + c.heard.size(), client.Calls().size()) << "reported at once";
        }
        script->WaitIdle();
        Calls calls = client.Calls();
        // For "by ID" the expected add line ends "|17|1": FoundEvent sets services to 0x11, which
        // is 17, and the network type to 1.
        EXPECT_EQ(c.heard, Calls(calls.begin() + std::ptrdiff_t(before), calls.end()));
    }
    EXPECT_EQ(u"1 search id:uuid:1\n1 search address:10.0.0.6\n1 search type:<null>\n1 search address:10.0.0.7\n",
              script.Log());
    EXPECT_EQ(DR_Success, DestroyDiscoveryServer(server));
    EXPECT_EQ(DR_Success, TermDiscoveryLib());
}

// A device event with null texts: empty texts, never null; the numbers from offsets 4 and 8; the
// record's context kept by the proxy's device record, the clients given none.
TEST_F(DiscoveryLibProxy, DeviceRecordsFromEventRecords) {
    // The record is zero-initialised, so every text pointer in it is null and only the two numbers
    // are set.
    QVDiscovery::ProxyMessage record{};
    record.services = 0x23;
    record.networkType = 2;
    CDiscoveredDeviceProxyCom bare(record);
    for (LPCWSTR text : {bare.GetID(), bare.GetMAC(), bare.GetHostName(), bare.GetIPAddress(), bare.GetManufacturer(),
                         bare.GetModelName(), bare.GetSerialNumber(), bare.GetContext()}) {
        ASSERT_NE(nullptr, text);
        EXPECT_EQ(u'\0', text[0]);
    }
    EXPECT_EQ(0x23u, bare.GetServices());
    EXPECT_EQ(2u, bare.GetNetworkType());

    // Texts are copied by their length, the record keeps its own.
    plat::unique_bstr id(SysAllocStringLen(u"uuid:9\0tail", 11));
    plat::unique_bstr context(SysAllocString(u"ctx"));
    record.id = id.get();
    record.context = context.get();
    CDiscoveredDeviceProxyCom device(record);
    EXPECT_EQ(std::u16string(u"uuid:9"), device.GetID());
    EXPECT_EQ(std::u16string(u"ctx"), device.GetContext());
    // A different pointer shows that the device holds its own copy of the ID rather than the
    // record's BSTR.
    EXPECT_NE(record.id, device.GetID());

    qvtest::CDiscoveryObjectScript script;
    RecordingClient client;
    IDiscoveryServer* server = Start(client);
    ASSERT_NE(nullptr, server);
    StandInEvent empty = qvtest::Event(DISPID_Proxy_Add);
    empty.context = u"ctx";
    empty.services = 0x23;
    empty.networkType = 2;
    ASSERT_EQ(S_OK, script.Fire(0, {empty}));
    // Seven empty text fields, then 0x23 printed as 35 and the network type 2. There is no
    // "|context" suffix, although the event carried "ctx".
    EXPECT_EQ(Calls{"add ||||||" "|35|2"}, client.Calls());
    // No DestroyDiscoveryServer call is made here; termination with the count at zero removes the
    // server that is left.
    EXPECT_EQ(DR_Success, TermDiscoveryLib());
}

TEST_F(DiscoveryLibProxy, ProgressGoesOnUntilAClientAnswersFalse) {
    qvtest::CDiscoveryObjectScript script;
    RecordingClient clients[2];  // the server calls them in the order of their addresses
    IDiscoveryServer* server = Start(clients[0]);
    ASSERT_NE(nullptr, server);
    ASSERT_EQ(DR_Success, server->RegisterClient(&clients[1]));
    const StandInEvent progress = qvtest::Event(DISPID_Proxy_SearchProgress, 0, 40);

    // Both clients answer true, so the object hears true.
    ASSERT_EQ(S_OK, script.Fire(0, {progress}));
    // Only the first client answers false. Being called first, it stops the round before the
    // second client is asked, and the object hears false.
    clients[0].goOn = false;
    ASSERT_EQ(S_OK, script.Fire(0, {progress}));
    clients[0].goOn = true;
    clients[0].throwOnCalls = true;  // a client that throws counts as going on
    ASSERT_EQ(S_OK, script.Fire(0, {progress}));
    clients[0].throwOnCalls = false;
    clients[1].goOn = false;
    // Round 4: the first client answers true, the second answers false, and the object hears
    // false.
    ASSERT_EQ(S_OK, script.Fire(0, {progress}));

    // Trace of the four rounds: the first client is asked every time. The second client is skipped
    // only in round 2, giving 3 calls, and the object hears true, false, true, false.
    EXPECT_EQ(Calls(4, "progress 40"), clients[0].Calls());
    EXPECT_EQ(Calls(3, "progress 40"), clients[1].Calls()) << "the second client is not asked after a false";
    EXPECT_EQ(u"1 progress 40 true\n1 progress 40 false\n1 progress 40 true\n1 progress 40 false\n", script.Log());
    EXPECT_EQ(DR_Success, TermDiscoveryLib());
}

// A client's exception is logged and the next client is still served, for every kind of call.
TEST_F(DiscoveryLibProxy, AClientThatThrowsDoesNotKeepTheOthersFromHearing) {
    qvtest::CDiscoveryObjectScript script;
    RecordingClient clients[2];
    IDiscoveryServer* server = Start(clients[0]);
    ASSERT_NE(nullptr, server);
    ASSERT_EQ(DR_Success, server->RegisterClient(&clients[1]));
    // Both clients throw on every call. Record stores each call before throwing, so the throws do
    // not hide what was heard.
    clients[0].throwOnCalls = clients[1].throwOnCalls = true;
    StandInEvent gone = qvtest::Event(DISPID_Proxy_Remove);
    gone.id = u"uuid:3";
    ASSERT_EQ(S_OK, script.Fire(0, {qvtest::FoundEvent(u"uuid:3", u"10.0.0.3", u"SN3"), gone,
                                    qvtest::Event(DISPID_Proxy_SearchFailed, 9), qvtest::Event(DISPID_Proxy_SearchComplete)}));
    // The NoSearchText failure is reported at once to both clients as their fifth call, "failed
    // 3".
    EXPECT_EQ(DR_NoSearchText, server->SearchById(nullptr, nullptr));
    for (RecordingClient& client : clients) {
        Calls calls = client.Calls();
        ASSERT_EQ(5u, calls.size());
        EXPECT_EQ(0u, calls[0].find("add uuid:3|"));
        EXPECT_EQ((Calls{"remove uuid:3", "failed 9", "complete", "failed 3"}), Calls(calls.begin() + 1, calls.end()));
    }
    EXPECT_EQ(DR_Success, TermDiscoveryLib());
}

// An object that cannot be made: the count is raised, the servers hear nothing and every search
// fails at once.
TEST_F(DiscoveryLibProxy, WithoutAnObjectSearchesFailAtOnce) {
    // Removing the default class's registration means the library's object cannot be created.
    ASSERT_EQ(ERROR_SUCCESS, RegDeleteTreeW(HKEY_CLASSES_ROOT, u"CLSID\\{06B9F131-267C-4315-AE83-9942455210E8}"));
    // Initialisation fails with DR_ProxyNotCreated but is still counted. That is why the first
    // TermDiscoveryLib below succeeds and the second fails.
    EXPECT_EQ(DR_ProxyNotCreated, InitDiscoveryLib());
    IDiscoveryServer* server = nullptr;
    ASSERT_EQ(DR_Success, CreateDiscoveryServer(DP_WSD, &server));
    // The cast to the concrete server type is done only to read IsAdvised: with no object there is
    // nothing to advise.
    EXPECT_FALSE(static_cast<CDiscoveryServerProxyCom*>(server)->IsAdvised());
    RecordingClient client;
    ASSERT_EQ(DR_Success, server->RegisterClient(&client));
    EXPECT_EQ(DR_Failed, server->SearchByAddress(u"10.0.0.1", nullptr));
    EXPECT_EQ(DR_Failed, server->SearchByType(u"printer", nullptr));
    // Both searches fail at once with code 12, the same code a refused search reports when an
    // object exists.
    EXPECT_EQ((Calls{"failed 12", "failed 12"}), client.Calls());
    EXPECT_EQ(DR_Success, TermDiscoveryLib());
    EXPECT_EQ(DR_Failed, TermDiscoveryLib());
}

// Hostile events: wrong counts, types or records are refused and reach no client.
TEST_F(DiscoveryLibProxy, EventsOfTheWrongShapeAreRefused) {
    qvtest::CDiscoveryObjectScript script;
    RecordingClient client;
    IDiscoveryServer* server = Start(client);
    ASSERT_NE(nullptr, server);

    // Record information that describes a record of another size.
    class ShortRecord final : public qvtest::CTestRecordInfo {
    public:
        // Claims 8 bytes, so that the proxy sees a record of another size than the device record
        // it expects.
        STDMETHODIMP GetSize(ULONG* size) override {
            *size = 8;
            return S_OK;
        }
    } shortRecord;
    // Eight bytes, matching the size ShortRecord claims, so the buffer holds exactly what the
    // record information describes.
    INT eightBytes[2] = {0, 0x3};

    // Builds an argument of the given type with no value, which is enough for the type checks.
    auto argument = [](VARTYPE type) {
        VARIANT v;
        VariantInit(&v);
        v.vt = type;
        return v;
    };
    // Three malformed records are built: a record and its information that disagree on size, a
    // record with no information, and information with no record.
    VARIANT record = argument(VT_RECORD);
    record.pvRecord = eightBytes;
    record.pRecInfo = &shortRecord;
    VARIANT noInfo = argument(VT_RECORD);
    noInfo.pvRecord = eightBytes;
    VARIANT noRecord = argument(VT_RECORD);
    noRecord.pRecInfo = &shortRecord;
    struct Case {
        const char* what;
        DISPID member;
        std::vector<VARIANT> arguments;
        HRESULT result;
    } cases[] = {
        {"a found device without arguments", DISPID_Proxy_Add, {}, DISP_E_BADPARAMCOUNT},
        {"a found device as a number", DISPID_Proxy_Add, {argument(VT_I4)}, DISP_E_TYPEMISMATCH},
        {"a record of another size", DISPID_Proxy_Add, {record}, DISP_E_TYPEMISMATCH},
        {"a record nothing describes", DISPID_Proxy_Remove, {noInfo}, DISP_E_TYPEMISMATCH},
        {"record information without a record", DISPID_Proxy_Remove, {noRecord}, DISP_E_TYPEMISMATCH},
        {"a failure code as VT_I4", DISPID_Proxy_SearchFailed, {argument(VT_I4)}, DISP_E_TYPEMISMATCH},
        {"a failure without its code", DISPID_Proxy_SearchFailed, {}, DISP_E_BADPARAMCOUNT},
        {"a percentage as VT_UI4", DISPID_Proxy_SearchProgress, {argument(VT_UI4)}, DISP_E_TYPEMISMATCH},
        {"two percentages", DISPID_Proxy_SearchProgress, {argument(VT_UI1), argument(VT_UI1)}, DISP_E_BADPARAMCOUNT},
        {"a completion with an argument", DISPID_Proxy_SearchComplete, {argument(VT_UI1)}, DISP_E_BADPARAMCOUNT},
        {"an unknown event", 6, {}, DISP_E_MEMBERNOTFOUND},
    };
    for (Case& c : cases) {
        // The arguments are positional only, with no named arguments; an empty vector gives a
        // count of zero.
        DISPPARAMS params{c.arguments.data(), nullptr, UINT(c.arguments.size()), 0};
        VARIANT reply;
        VariantInit(&reply);
        // InvokeSinks calls the proxy's event sinks on object 0 directly, bypassing the script's
        // event encoding, so malformed arguments reach them.
        EXPECT_EQ(c.result, script->InvokeSinks(0, c.member, &params, &reply)) << c.what;
        // Every refused event must also leave the reply untouched.
        EXPECT_EQ(VT_EMPTY, reply.vt) << c.what;
    }
    // A well-formed completion with no parameters still reaches the client after all the refusals
    // above.
    EXPECT_EQ(S_OK, script->InvokeSinks(0, DISPID_Proxy_SearchComplete, nullptr, nullptr));
    EXPECT_EQ(Calls{"complete"}, client.Calls());
    EXPECT_EQ(DR_Success, TermDiscoveryLib());
}

// A nested initialisation makes a new object; each server stays with the object it advised, for
// its searches and for its unadvise: the older server's end leaves the newer one's connection.
TEST_F(DiscoveryLibProxy, EachServerKeepsTheObjectItAdvised) {
    qvtest::CDiscoveryObjectScript script;
    const std::vector<StandInEvent> found = {qvtest::FoundEvent(u"uuid:1", u"10.0.0.1", u"SN1"),
                                             qvtest::Event(DISPID_Proxy_SearchComplete)};
    script.Answer(u"address:10.0.0.1", S_OK, found);
    RecordingClient older, newer;
    // Each Start call nests another initialisation: the older server advises object 1, the newer
    // one object 2.
    IDiscoveryServer* first = Start(older);
    IDiscoveryServer* second = Start(newer);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(1u, script->Connections(1));
    EXPECT_EQ(1u, script->Connections(2));

    EXPECT_EQ(DR_Success, first->SearchByAddress(u"10.0.0.1", nullptr));
    script->WaitIdle();
    // The older server hears two calls, the add and the completion; the newer server's object
    // fired nothing.
    EXPECT_EQ(2u, older.Calls().size()) << "the older server searches the object it hears";
    EXPECT_TRUE(newer.Calls().empty());

    EXPECT_EQ(DR_Success, DestroyDiscoveryServer(first));
    // Destroying the first server ends only object 1's connection; object 2 keeps the newer
    // server's connection.
    EXPECT_EQ(0u, script->Connections(1));
    EXPECT_EQ(1u, script->Connections(2));
    EXPECT_EQ(DR_Success, second->SearchByAddress(u"10.0.0.1", nullptr));
    script->WaitIdle();
    EXPECT_EQ(2u, newer.Calls().size());
    // The number before each log line is the object that received the search: 1 for the older
    // server and 2 for the newer.
    EXPECT_EQ(u"1 search address:10.0.0.1\n2 search address:10.0.0.1\n", script.Log());

    EXPECT_EQ(DR_Success, TermDiscoveryLib());
    // Two terminations match the two initialisations made by Start.
    EXPECT_EQ(DR_Success, TermDiscoveryLib());
    script->WaitIdle();
    EXPECT_EQ(0u, script->LiveObjects());
}

// A client that holds its found-device call until the test lets it go.
class HeldClient : public RecordingClient {
public:
    // Runs on the object's thread. It signals entry, then blocks until the test releases it, so a
    // destroy can happen while the handler is running.
    void Add(IDiscoveredDevice* device, BSTR context) override {
        entered.set_value();
        release.get_future().wait();
        RecordingClient::Add(device, context);
        returned = true;
    }
    // Each promise can be set only once, so this client can take a single found-device event.
    std::promise<void> entered, release;
    std::atomic<bool> returned{false};
};

// Destroying a server waits for the handler the object's thread runs in it, and afterwards no
// event reaches it; events streaming in while servers go are harmless.
TEST_F(DiscoveryLibProxy, DestroyingAServerWaitsForItsRunningHandlers) {
    qvtest::CDiscoveryObjectScript script;
    HeldClient held;
    IDiscoveryServer* server = Start(held);
    ASSERT_NE(nullptr, server);
    // The event is fired without waiting, so the test thread is not blocked behind the held
    // handler.
    ASSERT_EQ(S_OK, script.Fire(0, {qvtest::FoundEvent(u"uuid:1", u"10.0.0.1", u"SN1")}, false));
    held.entered.get_future().wait();
    // The handler is released 50 ms later, from another thread, while DestroyDiscoveryServer is
    // already under way.
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        held.release.set_value();
    });
    EXPECT_EQ(DR_Success, DestroyDiscoveryServer(server));
    // DestroyDiscoveryServer may return only after the held Add has finished, so `returned` must
    // already be true.
    EXPECT_TRUE(held.returned) << "destroyed while its handler ran";
    releaser.join();
    ASSERT_EQ(S_OK, script.Fire(0, {qvtest::Event(DISPID_Proxy_SearchComplete)}));
    // The completion fired after the destroy must not arrive; only the add remains.
    EXPECT_EQ(1u, held.Calls().size());

    // Servers made and destroyed while the object fires to them.
    std::vector<StandInEvent> stream(200, qvtest::Event(DISPID_Proxy_SearchProgress, 0, 50));
    ASSERT_EQ(S_OK, script.Fire(0, stream, false));
    for (int round = 0; round < 20; ++round) {
        RecordingClient client;
        IDiscoveryServer* passing = nullptr;
        ASSERT_EQ(DR_Success, CreateDiscoveryServer(DP_WSD, &passing));
        ASSERT_EQ(DR_Success, passing->RegisterClient(&client));
        EXPECT_EQ(DR_Success, passing->UnregisterClient(&client));
        EXPECT_EQ(DR_Success, DestroyDiscoveryServer(passing));
    }
    EXPECT_EQ(DR_Success, TermDiscoveryLib());
}

}  // namespace
