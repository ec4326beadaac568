// Reading asynchronous print UI requests: the request a monitor writes, and hostile ones.
#include <windows.h>

#include "platform/asyncui.h"
#include "platform/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using plat::spooler::AsyncUiRequest;
using plat::spooler::ParseAsyncUiRequest;

// The fixed envelope of a request: the XML declaration, the root in the asyncui request namespace,
// then v1 and requestOpen. Request puts one customUI fragment between head and tail.
const std::u16string kHead = u"<?xml version=\"1.0\" ?><asyncPrintUIRequest "
                             u"xmlns=\"http://schemas.microsoft.com/2003/print/asyncui/v1/request\"><v1><requestOpen>";
const std::u16string kTail = u"</requestOpen></v1></asyncPrintUIRequest>";

std::u16string Request(const std::u16string& customUi) { return kHead + customUi + kTail; }

// The bytes as a monitor hands them over: UTF-16 with the terminating zero.
DWORD Parse(const std::u16string& text, AsyncUiRequest& request, bool zero = true) {
    // Without the zero the terminator is left out of the count: 10 units give 22 bytes with it and
    // 20 without. ParseAsyncUiRequest must accept both.
    size_t size = (text.size() + (zero ? 1 : 0)) * sizeof(char16_t);
    return ParseAsyncUiRequest(reinterpret_cast<const BYTE*>(text.c_str()), size, request);
}

TEST(AsyncUiRequest, ReadsTheRequestAMonitorWrites) {
    AsyncUiRequest request;
    std::u16string text = Request(
        u"<customUI dll=\"printwatchmn.dll\" entrypoint=\"AsyncNotifyUniDi\" bidi=\"false\"><![CDATA[FRIENDLYNAME=P "
        u"1;JOBID=7;DOCNAME=<a> & \"b\" ]]]]><![CDATA[>;]]></customUI>");
    // The same request, parsed with and without its trailing zero, must give identical fields.
    for (bool zero : {true, false}) {
        ASSERT_EQ(Parse(text, request, zero), ERROR_SUCCESS);
        EXPECT_EQ(plat::Utf16ToUtf8(request.dll), "printwatchmn.dll");
        EXPECT_EQ(plat::Utf16ToUtf8(request.entryPoint), "AsyncNotifyUniDi");
        EXPECT_EQ(plat::Utf16ToUtf8(request.bidi), "false");
        // The split CDATA section gives back "]]>".
        EXPECT_EQ(plat::Utf16ToUtf8(request.text), "FRIENDLYNAME=P 1;JOBID=7;DOCNAME=<a> & \"b\" ]]>;");
    }
    // Outside CDATA the &amp; entity is decoded, and a request without a bidi attribute is still
    // accepted.
    ASSERT_EQ(Parse(Request(u"<customUI dll=\"m.dll\" entrypoint=\"E\">plain &amp; text</customUI>"), request), 0u);
    EXPECT_EQ(plat::Utf16ToUtf8(request.text), "plain & text");
}

TEST(AsyncUiRequest, RefusesWhatIsNotARequest) {
    const std::u16string good = u"<customUI dll=\"m.dll\" entrypoint=\"E\">x</customUI>";
    // Each of these is refused: an empty document, a truncated tag, an unterminated CDATA section,
    // a wrong namespace or root, a missing requestOpen, two customUI elements, a child element
    // inside customUI, another element name, a library that is missing or empty, a missing entry
    // point, and any document type.
    const std::vector<std::u16string> hostile = {
        u"",
        u"<",
        Request(u"<customUI dll=\"m.dll\" entrypoint=\"E\"><![CDATA[unterminated</customUI>"),
        // another namespace, another root, a missing or doubled level
        u"<?xml version=\"1.0\" ?><asyncPrintUIRequest xmlns=\"urn:other\"><v1><requestOpen>" + good + kTail,
        u"<?xml version=\"1.0\" ?><request xmlns=\"http://schemas.microsoft.com/2003/print/asyncui/v1/request\"><v1>"
        u"<requestOpen>" + good + u"</requestOpen></v1></request>",
        u"<?xml version=\"1.0\" ?><asyncPrintUIRequest "
        u"xmlns=\"http://schemas.microsoft.com/2003/print/asyncui/v1/request\"><v1>" + good + u"</v1></asyncPrintUIRequest>",
        Request(good + good),
        Request(u"<customUI dll=\"m.dll\" entrypoint=\"E\"><x/>text</customUI>"),
        Request(u"<other dll=\"m.dll\" entrypoint=\"E\">x</other>"),
        // a missing library or entry
        Request(u"<customUI entrypoint=\"E\">x</customUI>"),
        Request(u"<customUI dll=\"\" entrypoint=\"E\">x</customUI>"),
        Request(u"<customUI dll=\"m.dll\">x</customUI>"),
        // entities are never expanded: a document type is refused
        u"<?xml version=\"1.0\" ?><!DOCTYPE a [<!ENTITY e \"x\">]>" + Request(good),
        u"<?xml version=\"1.0\" ?><!DOCTYPE a SYSTEM \"file:///etc/passwd\">" + Request(good),
    };
    for (const auto& text : hostile) {
        SCOPED_TRACE(plat::Utf16ToUtf8(text));
        AsyncUiRequest request;
        // The field is filled beforehand, so the test shows that a refusal clears a value left
        // over from earlier use.
        request.dll = u"left over";
        EXPECT_EQ(Parse(text, request), static_cast<DWORD>(ERROR_INVALID_DATA));
        EXPECT_TRUE(request.dll.empty());
    }
    // An odd byte count, no data, and a request above the limit.
    AsyncUiRequest request;
    std::u16string text = Request(good);
    // Twice the length minus one is an odd byte count, which cannot be whole UTF-16 units.
    EXPECT_EQ(ParseAsyncUiRequest(reinterpret_cast<const BYTE*>(text.c_str()), text.size() * 2 - 1, request),
              static_cast<DWORD>(ERROR_INVALID_DATA));
    // Null data with a nonzero size is refused.
    EXPECT_EQ(ParseAsyncUiRequest(nullptr, 8, request), static_cast<DWORD>(ERROR_INVALID_DATA));
    // The 'x' units alone take kMaxAsyncUiRequestBytes bytes, so with the envelope and the
    // terminator the request is over the limit.
    std::u16string large = Request(u"<customUI dll=\"m.dll\" entrypoint=\"E\">" +
                                   std::u16string(plat::spooler::kMaxAsyncUiRequestBytes / 2, u'x') + u"</customUI>");
    EXPECT_EQ(Parse(large, request), static_cast<DWORD>(ERROR_INVALID_DATA));
}

}  // namespace
