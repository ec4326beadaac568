// The asynchronous notification channel: a request carried to the user-session host, which calls
// the entry of a registered monitor's library with the text, and the requests it refuses.
#include <windows.h>

#include "platform/asyncui.h"
#include "platform/machine.h"
#include "platform/spoolseed.h"
#include "platform/text.h"
#include "tests/support/ScopedRoot.h"
#include "win/prnasnot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

// A data object over fixed bytes, counting its acquisitions and releases.
class Data final : public IPrintAsyncNotifyDataObject {
public:
    Data(std::u16string text, GUID type) : m_text(std::move(text)), m_type(type) {}
    STDMETHODIMP QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    // The reference counts are fixed and nothing is ever deleted. The object lives on the test's
    // stack, so the channel's AddRef and Release calls must not free it.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    // Hands out a pointer into m_text itself, with its size in bytes including the terminating
    // zero: 10 units give (10 + 1) * 2 = 22 bytes. The data and the type are valid only while this
    // object lives.
    STDMETHODIMP AcquireData(BYTE** data, ULONG* size, PrintAsyncNotificationType** type) override {
        ++acquired;
        *data = reinterpret_cast<BYTE*>(m_text.data());
        *size = static_cast<ULONG>((m_text.size() + 1) * sizeof(char16_t));
        *type = &m_type;
        return S_OK;
    }
    STDMETHODIMP ReleaseData() override {
        ++released;
        return S_OK;
    }
    int acquired = 0, released = 0;

private:
    std::u16string m_text;
    GUID m_type;
};

// Puts text inside a CDATA section, naming the AsyncEcho entry of dll. The text must not contain
// "]]>", or it would end the section early.
std::u16string Request(const std::u16string& dll, const std::u16string& text) {
    return u"<?xml version=\"1.0\" ?><asyncPrintUIRequest "
           u"xmlns=\"http://schemas.microsoft.com/2003/print/asyncui/v1/request\"><v1><requestOpen><customUI dll=\"" +
           dll + u"\" entrypoint=\"AsyncEcho\" bidi=\"false\"><![CDATA[" + text +
           u"]]></customUI></requestOpen></v1></asyncPrintUIRequest>";
}

// SetUp registers a monitor for qvmonitor.dll, adds printer P1, installs the echo library under
// two System32 names and opens a per-user, uni-directional channel on P1. The host is installed
// only by tests that call InstallHost, so the last test runs without it.
class AsyncNotifyChannelTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(plat::spool::AddMonitor(u"QV Monitor", u"qvmonitor.dll"), 0u);
        ASSERT_EQ(plat::spool::AddPrinter({u"P1", u"LPT1:", u""}), 0u);
        ASSERT_EQ(plat::machine::InstallProgram(u"C:\\Windows\\System32\\qvmonitor.dll", QVTEST_ASYNCUI_TARGET), 0u);
        // qvother.dll is the same library under another name. No monitor is registered for it, so
        // the refusal cases can tell the file from the monitor.
        ASSERT_EQ(plat::machine::InstallProgram(u"C:\\Windows\\System32\\qvother.dll", QVTEST_ASYNCUI_TARGET), 0u);
        GUID type = plat::spooler::kAsyncUiNotificationType;
        ASSERT_EQ(CreatePrintAsyncNotifyChannel(u"P1", &type, kPerUser, kUniDirectional, nullptr, &m_channel), S_OK);
    }
    void TearDown() override {
        // The channel is released only if SetUp created it.
        if (m_channel) m_channel->Release();
    }
    void InstallHost() {
        ASSERT_EQ(plat::machine::InstallProgram(u"C:\\Windows\\System32\\AsyncUiHost.exe", QVTEST_ASYNCUI_HOST), 0u);
    }
    // What the entry wrote, once it appears (the host runs on its own).
    std::string Echoed() {
        // The entry writes C:\asyncui.txt, which lands in the root's drives/c directory.
        std::string path = m_root.Path() + "/drives/c/asyncui.txt";
        // Polls every 10 ms for up to 20 seconds. Because the entry renames a finished file into
        // place, the first successful open reads the whole text. On timeout it returns "(nothing)"
        // so the comparison fails with a readable value.
        for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
             std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(std::chrono::milliseconds(10))) {
            std::ifstream in(path);
            if (!in) continue;
            std::stringstream text;
            text << in.rdbuf();
            return text.str();
        }
        return "(nothing)";
    }
    qvtest::ScopedRoot m_root;
    IPrintAsyncNotifyChannel* m_channel = nullptr;
};

TEST_F(AsyncNotifyChannelTest, TheHostCallsTheMonitorsEntryWithTheText) {
    InstallHost();
    // The text mixes spaces, escaped quotes and backslashes, double spaces and a non-ASCII é. It
    // must reach the entry unchanged through UTF-16 and come back as the same UTF-8.
    const std::u16string text = u"FRIENDLYNAME=P 1;JOBID=7;DOCNAME=\"a\\\" b\u00e9  \\\\;";
    // The library is named in upper case and still matches the monitor's qvmonitor.dll.
    Data data(Request(u"QVMONITOR.DLL", text), plat::spooler::kAsyncUiNotificationType);
    EXPECT_EQ(m_channel->SendNotification(&data), S_OK);
    // SendNotification acquires the data exactly once and releases it exactly once.
    EXPECT_EQ(data.acquired, 1);
    EXPECT_EQ(data.released, 1);
    EXPECT_EQ(Echoed(), plat::Utf16ToUtf8(text));
    EXPECT_EQ(m_channel->CloseChannel(nullptr), S_OK);
}

TEST_F(AsyncNotifyChannelTest, RequestsThatNameNoMonitorOrDoNotReadAreRefused) {
    InstallHost();
    const GUID type = plat::spooler::kAsyncUiNotificationType;
    // The library must be a bare file name that belongs to a registered monitor: a library with no
    // monitor, a full path and a relative path all give ERROR_MOD_NOT_FOUND. Unreadable XML gives
    // ERROR_INVALID_DATA, and a notification type of GUID_NULL gives E_INVALIDARG.
    struct Case {
        std::u16string request;
        GUID type;
        HRESULT result;
    } cases[] = {
        {Request(u"qvother.dll", u"x"), type, HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)},
        {Request(u"C:\\Windows\\System32\\qvmonitor.dll", u"x"), type, HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)},
        {Request(u"..\\System32\\qvmonitor.dll", u"x"), type, HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)},
        {u"<not a request/>", type, HRESULT_FROM_WIN32(ERROR_INVALID_DATA)},
        {Request(u"qvmonitor.dll", u"x"), GUID_NULL, E_INVALIDARG},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(plat::Utf16ToUtf8(c.request));
        Data data(c.request, c.type);
        EXPECT_EQ(m_channel->SendNotification(&data), c.result);
        // Whatever the refusal, every acquisition of the data is paired with a release.
        EXPECT_EQ(data.released, data.acquired);
    }
    EXPECT_EQ(m_channel->SendNotification(nullptr), E_INVALIDARG);
}

TEST_F(AsyncNotifyChannelTest, WithoutTheHostOrThePrinterNothingStarts) {
    Data data(Request(u"qvmonitor.dll", u"x"), plat::spooler::kAsyncUiNotificationType);
    // With no host program installed, the send reports ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(m_channel->SendNotification(&data), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    GUID type = plat::spooler::kAsyncUiNotificationType;
    // A non-null dummy shows that the failed creation writes nullptr.
    IPrintAsyncNotifyChannel* channel = reinterpret_cast<IPrintAsyncNotifyChannel*>(1);
    EXPECT_EQ(CreatePrintAsyncNotifyChannel(u"No such printer", &type, kPerUser, kUniDirectional, nullptr, &channel),
              HRESULT_FROM_WIN32(ERROR_INVALID_PRINTER_NAME));
    EXPECT_EQ(channel, nullptr);
    // Bi-directional channels are not supported.
    EXPECT_EQ(CreatePrintAsyncNotifyChannel(u"P1", &type, kPerUser, kBiDirectional, nullptr, &channel), E_NOTIMPL);
}

}  // namespace
