// The HTTP client's time bounds on the virtual clock, against a device that trickles or stalls: a
// body ends at its bound to the millisecond also when the device falls silent just before it, and
// the client tells an exchange that ran out of time from one that got an answer or lost its
// connection.
#include "iostack/HTTPClient.h"
#include "iostack/HTTPClientFactory.h"
#include "iostack/HTTPNavigateParams.h"
#include "iostack/IOErrors.h"
#include "platform/clock.h"

#include "tests/iostack/support/VirtualDevice.h"
#include "tests/support/ScopedRoot.h"

#include <gtest/gtest.h>

#include <string>

using namespace QVIOStack;
using qvtest::VirtualAnswer;
using qvtest::VirtualDevice;

namespace {

constexpr ULONG kReadTimeout = 10000;

class TimeBoundTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_device = std::make_unique<VirtualDevice>();
        m_device->Connection()->SetReadTimeout(kReadTimeout);
        m_client = CHTTPClientFactory::CreateHTTPClient(m_device->Connection());
        ASSERT_NE(m_client, nullptr);
    }
    void TearDown() override {
        if (m_client) m_client->Dispose();
        m_device.reset();
    }
    // Runs a GET of `path`; the virtual milliseconds it took.
    uint64_t Get(const char16_t* path, HRESULT& hr, ULONG bodyTimeout = 0) {
        CHTTPNavigateParams params;
        params.SetURI(path);
        params.SetBodyTimeout(bodyTimeout);
        const uint64_t start = plat::clock::Now();
        hr = m_client->Navigate(&params, nullptr);
        return plat::clock::Now() - start;
    }

    qvtest::ScopedRoot m_root;
    plat::clock::VirtualClock m_clock{1000};
    std::unique_ptr<VirtualDevice> m_device;
    IHTTPClient* m_client = nullptr;
};

// A body trickled a byte a second renews every read's timeout. Whether the device trickles on or
// falls silent a second, or a few, before the bound, or right after its first byte, the body ends at
// the bound itself: the last reads wait only for the time left, not for a whole read timeout past
// the bound.
TEST_F(TimeBoundTest, ATrickledBodyEndsAtItsBoundWhenTheDeviceFallsSilentBeforeIt) {
    const struct {
        const char* behaviour;
        size_t trickled;  // bytes sent, a second apart, before the device falls silent
        ULONG bodyTimeout;
    } cases[] = {
        {"trickles on", static_cast<size_t>(-1), 0},
        {"falls silent a second before the bound", 9, 0},
        {"falls silent two seconds before the parameters' bound", 23, 25000},
        {"falls silent just after a short read began", 5, 5500},
        {"falls silent after its first byte, a second into the bound", 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.behaviour);
        const std::string path = std::string("/trickle/") + std::to_string(&c - cases);
        m_device->Answer("GET", path, VirtualAnswer::Trickled(std::string(100000, 't'), 1000, c.trickled));
        HRESULT hr = S_OK;
        const uint64_t took = Get(std::u16string(path.begin(), path.end()).c_str(), hr, c.bodyTimeout);
        EXPECT_EQ(hr, Error_IO_Read_Fail);
        EXPECT_EQ(m_client->GetStatusCode(), 200);
        const ULONG bound = c.bodyTimeout ? c.bodyTimeout : kReadTimeout;
        // Past the bound: a read's shortest wait (10 ms) and a tick of the deadlines, no more.
        EXPECT_GE(took, bound);
        EXPECT_LE(took, bound + 10u + 2u);
        EXPECT_TRUE(m_client->EndedByTimeBound());
    }
}

// A head that the device trickles a byte every second is given up at its bound, the read timeout
// from the end of the request, whether the device trickles on or falls silent right after its
// first byte: the read that starts then waits only for the time left.
TEST_F(TimeBoundTest, AHeadTrickledOrFallenSilentEndsAtItsBound) {
    const struct {
        const char* behaviour;
        size_t trickled;  // bytes sent, a second apart, before the device falls silent
    } cases[] = {
        {"trickles on", static_cast<size_t>(-1)},
        {"falls silent after its first byte", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.behaviour);
        const std::string path = std::string("/slow-head/") + std::to_string(&c - cases);
        VirtualAnswer slow = VirtualAnswer::Trickled("HTTP/1.1 200 OK\r\n" + std::string(100000, 'X'), 1000, c.trickled);
        slow.raw = true;
        m_device->Answer("GET", path, slow);
        HRESULT hr = S_OK;
        const uint64_t took = Get(std::u16string(path.begin(), path.end()).c_str(), hr);
        EXPECT_EQ(hr, Error_IO_Read_Fail);
        EXPECT_GE(took, kReadTimeout);
        EXPECT_LE(took, kReadTimeout + 10u + 2u);
        EXPECT_TRUE(m_client->EndedByTimeBound());
    }
}

// Which failed exchanges ran out of time: a head that does not come and a body past its bound do;
// an answer, even an error status, and a connection the device closes do not.
TEST_F(TimeBoundTest, TheClientTellsAnExchangeThatRanOutOfTime) {
    VirtualAnswer cut = VirtualAnswer::Trickled(std::string(1000, 'c'), 10, 100);
    cut.cut = true;
    const struct {
        const char* behaviour;
        VirtualAnswer answer;
        HRESULT result;
        bool timeBound;
    } cases[] = {
        {"a stalled head", VirtualAnswer::Stalled(), Error_IO_Read_Fail, true},
        {"a trickled body", VirtualAnswer::Trickled(std::string(100000, 't'), 1000), Error_IO_Read_Fail, true},
        {"a document", VirtualAnswer::Document("<a/>"), S_OK, false},
        {"a cut connection", cut, Error_IO_Read_Fail, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.behaviour);
        const std::string path = std::string("/case/") + std::to_string(&c - cases);
        m_device->Answer("GET", path, c.answer);
        HRESULT hr = E_UNEXPECTED;
        Get(std::u16string(path.begin(), path.end()).c_str(), hr);
        EXPECT_EQ(hr, c.result);
        EXPECT_EQ(m_client->EndedByTimeBound(), c.timeBound);
    }
    // A 404 after a time-bound failure: the report is of the last exchange.
    HRESULT hr = E_UNEXPECTED;
    Get(u"/nowhere", hr);
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(m_client->GetStatusCode(), 404);
    EXPECT_FALSE(m_client->EndedByTimeBound());
}

}  // namespace
