// The status interface's start, its pure steps: the payload (hostile document names and serial
// numbers included), the asynchronous UI request read back as the platform reads it, the
// rundll32 command line and its limit, and the request's data object.
#include <windows.h>

#include "status/langmonitor/AsyncNotifyDataObject.h"
#include "status/langmonitor/LMDeviceID.h"
#include "status/langmonitor/StatusStart.h"

#include "platform/asyncui.h"
#include "platform/text.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace QVLangMonitor;

// Converts to UTF-8 for comparisons and traces.
std::string Utf8(const std::u16string& text) { return plat::Utf16ToUtf8(text); }

TEST(StartDocData, PairsInOrderWithoutEmptyValuesAndWithoutSeparatorsFromOutside) {
    struct Case {
        const char* deviceId;
        const WCHAR* document;
        const WCHAR* monitor;
        const WCHAR* callState;
        const char* payload;
    } cases[] = {
        {"MFG:ZQ;SN:S1;", u"D", u"M", u"PRIMARY", "JOBID=12;SERIALNUMBER=S1;DOCNAME=D;MONITORNAME=M;CALLSTATE=PRIMARY;"},
        {"MFG:ZQ;", u"", u"M", u"PRIMARY", "JOBID=12;MONITORNAME=M;CALLSTATE=PRIMARY;"},
        {"SN:S1;", nullptr, u"M", u"SECONDARY", "JOBID=12;SERIALNUMBER=S1;MONITORNAME=M;CALLSTATE=SECONDARY;"},
        {"SN:S1;", nullptr, nullptr, u"STARTFAIL", "JOBID=12;SERIALNUMBER=S1;CALLSTATE=STARTFAIL;"},
        // what comes from outside never ends its pair nor starts another
        {"SN:A,JOBID=7 ]]>;", u"x;JOBID=7,FRIENDLYNAME=Other;", u"M", u"PRIMARY",
         "JOBID=12;SERIALNUMBER=A_JOBID=7 ]]>;DOCNAME=x_JOBID=7_FRIENDLYNAME=Other_;MONITORNAME=M;CALLSTATE=PRIMARY;"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload);
        CLMDeviceID id;
        id.SetDeviceID(c.deviceId);
        EXPECT_EQ(Utf8(BuildStartDocData(12, id, c.document, c.monitor, c.callState)), c.payload);
    }
    std::u16string payload;
    AppendKeyValue(payload, u"FRIENDLYNAME", u"P1");
    AppendKeyValue(payload, u"EMPTY", u"");
    // AppendKeyValue writes "key=value;" and nothing at all for an empty value.
    EXPECT_EQ(Utf8(payload), "FRIENDLYNAME=P1;");
}

TEST(AsyncUiRequestText, ReadsBackAsThePayloadWhateverItHolds) {
    for (const std::u16string& payload : {std::u16string(u"FRIENDLYNAME=P1;JOBID=12;DOCNAME=a ]]> b ]]]]> <![CDATA[ &amp;;"),
                                         std::u16string(u"DOCNAME=]]>;"), std::u16string(u"x]]")}) {
        SCOPED_TRACE(Utf8(payload));
        // The payloads hold CDATA ends and XML-like text; the request must carry them so that
        // parsing gives them back exactly.
        std::u16string request = FormatAsyncUiRequest(u"printwatchmn.dll", payload);
        EXPECT_EQ(request.find(u'\n'), std::u16string::npos);
        plat::spooler::AsyncUiRequest read;
        // The size is in bytes and includes the terminating null.
        ASSERT_EQ(plat::spooler::ParseAsyncUiRequest(reinterpret_cast<const BYTE*>(request.c_str()),
                                                     (request.size() + 1) * sizeof(WCHAR), read),
                  0u);
        EXPECT_EQ(Utf8(read.dll), "printwatchmn.dll");
        // The entry point and the bidi flag are fixed, whatever the payload.
        EXPECT_EQ(Utf8(read.entryPoint), "AsyncNotifyUniDi");
        EXPECT_EQ(Utf8(read.bidi), "false");
        EXPECT_EQ(read.text, payload);
    }
}

// A name the request's XML cannot carry as it is (from the printing application, or a serial number
// from the device) is made one it can: the platform reads the request, and the job keeps its status.
TEST(AsyncUiRequestText, NamesXmlCannotCarryAreReplacedSoTheRequestReads) {
    struct Case {
        const char* name;
        std::u16string document;
        const char* serial;  // device ID text
        std::u16string carried;
        std::u16string serialCarried;
    } cases[] = {
        {"lone high surrogate", u"a\xD83D", "SN:S1;", u"a\xFFFD", u"S1"},
        {"lone low surrogate", u"\xDE00" u"b", "SN:S1;", u"\xFFFD" u"b", u"S1"},
        {"pair the wrong way round", u"x\xDE00\xD83Dy", "SN:S1;", u"x\xFFFD\xFFFDy", u"S1"},
        {"a whole pair stays", u"smile \U0001F600 end", "SN:S1;", u"smile \U0001F600 end", u"S1"},
        {"control characters", u"tab\there\r\nline\x01\x1F end", "SN:S1;", u"tab here  line   end", u"S1"},
        {"non-characters", u"\xFFFE\xFFFF.\xFFFD", "SN:S1;", u"\xFFFD\xFFFD.\xFFFD", u"S1"},
        {"serial number with controls", u"D", "SN:Z\x01Q\x7F;", u"D", u"Z Q\x7F"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CLMDeviceID id;
        id.SetDeviceID(c.serial);
        const std::u16string payload = BuildStartDocData(12, id, c.document.c_str(), u"M", u"PRIMARY");
        EXPECT_EQ(payload, u"JOBID=12;SERIALNUMBER=" + c.serialCarried + u";DOCNAME=" + c.carried +
                               u";MONITORNAME=M;CALLSTATE=PRIMARY;");
        // The whole payload, friendly name included, must come back unchanged from the parsed
        // request.
        const std::u16string request = FormatAsyncUiRequest(u"printwatchmn.dll", u"FRIENDLYNAME=P1;" + payload);
        plat::spooler::AsyncUiRequest read;
        ASSERT_EQ(plat::spooler::ParseAsyncUiRequest(reinterpret_cast<const BYTE*>(request.c_str()),
                                                     (request.size() + 1) * sizeof(WCHAR), read),
                  0u);
        EXPECT_EQ(read.text, u"FRIENDLYNAME=P1;" + payload);
    }
}

TEST(StatusCommandLine, StaysUnder780CharactersByShorteningTheDocumentName) {
    const std::u16string library = u"C:\\Windows\\System32\\printwatch.dll";
    const std::u16string head = u"RunDLL32.exe " + library + u",RunDLLEntry ";
    const std::u16string fixed = u"FRIENDLYNAME=P1;JOBID=12;";
    const std::u16string tail = u"MONITORNAME=M;CALLSTATE=PRIMARY;";
    // room is chosen so that a document name of that length makes the line exactly 779 characters.
    const size_t room = 779 - head.size() - fixed.size() - tail.size() - 9;  // 9: "DOCNAME=" and ";"
    std::u16string line;
    // 779 characters: as it is.
    std::u16string payload = fixed + u"DOCNAME=" + std::u16string(room, u'd') + u";" + tail;
    ASSERT_TRUE(BuildStatusCommandLine(library, payload, line));
    EXPECT_EQ(line, head + payload);
    EXPECT_EQ(line.size(), 779u);
    // One more: the document name gives one character.
    payload = fixed + u"DOCNAME=" + std::u16string(room + 1, u'd') + u";" + tail;
    ASSERT_TRUE(BuildStatusCommandLine(library, payload, line));
    EXPECT_EQ(line, head + fixed + u"DOCNAME=" + std::u16string(room, u'd') + u";" + tail);
    // Never half a character: a pair of surrogates is cut whole.
    payload = fixed + u"DOCNAME=" + std::u16string(room - 1, u'd') + u"\U0001F600;" + tail;
    ASSERT_TRUE(BuildStatusCommandLine(library, payload, line));
    EXPECT_EQ(line, head + fixed + u"DOCNAME=" + std::u16string(room - 1, u'd') + u";" + tail);
    // Nothing left of it: the pair goes.
    payload = fixed + u"DOCNAME=d;" + tail + std::u16string(room, u'x') + u";";
    ASSERT_TRUE(BuildStatusCommandLine(library, payload, line));
    EXPECT_EQ(line, head + fixed + tail + std::u16string(room, u'x') + u";");
    // Too long without a document name to shorten: refused.
    EXPECT_FALSE(BuildStatusCommandLine(library, fixed + std::u16string(800, u'x') + u";", line));
}

TEST(AsyncNotifyDataObject, HandsOutItsBytesWhileAcquired) {
    IPrintAsyncNotifyDataObject* object = nullptr;
    ASSERT_EQ(CAsyncNotifyDataObject::CreateInstance(&object), S_OK);
    auto* data = static_cast<CAsyncNotifyDataObject*>(object);
    BYTE* bytes = nullptr;
    ULONG size = 0;
    PrintAsyncNotificationType* type = nullptr;
    // Before Initialize there are no bytes to hand out.
    EXPECT_EQ(object->AcquireData(&bytes, &size, &type), E_FAIL);  // not initialised
    EXPECT_EQ(data->Initialize(nullptr, 4), E_INVALIDARG);
    // UTF-16 "<a" with its terminator: 6 bytes.
    const BYTE text[] = {'<', 0, 'a', 0, 0, 0};
    ASSERT_EQ(data->Initialize(text, sizeof text), S_OK);
    EXPECT_EQ(object->AcquireData(nullptr, &size, &type), E_INVALIDARG);
    ASSERT_EQ(object->AcquireData(&bytes, &size, &type), S_OK);
    EXPECT_EQ(size, sizeof text);
    EXPECT_EQ(std::memcmp(bytes, text, sizeof text), 0);
    EXPECT_TRUE(IsEqualGUID(*type, plat::spooler::kAsyncUiNotificationType));
    // Acquiring twice holds one reference in all: creation, the acquired data and this AddRef make
    // 3.
    ASSERT_EQ(object->AcquireData(&bytes, &size, &type), S_OK);  // one extra reference, however often
    EXPECT_EQ(object->AddRef(), 3u);
    object->Release();
    EXPECT_EQ(object->ReleaseData(), S_OK);
    // A second ReleaseData finds nothing acquired and returns S_FALSE; the last Release then ends
    // the object at 0.
    EXPECT_EQ(object->ReleaseData(), S_FALSE);
    EXPECT_EQ(object->Release(), 0u);
}

}  // namespace
