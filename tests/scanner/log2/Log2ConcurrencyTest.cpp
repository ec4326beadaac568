// Threads of one process writing through one driver log at once (run under ThreadSanitizer too):
// every line is formatted on its writer's own and reaches the file whole.
#include "scanner/log2/CallTracer.h"
#include "scanner/log2/Log2.h"
#include "tests/scanner/log2/Log2TestSupport.h"

#include <map>
#include <thread>

namespace {

using log2test::Log2Test;

TEST_F(Log2Test, ThreadsFormattingAtOnceKeepTheirOwnText) {
    SeedWriting();
    CLog2 log(u"TestLog");
    constexpr int kThreads = 6;
    constexpr int kLines = 150;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&log, t] {
            // Payload lengths of 40+7t in the letter 'a'+t make each thread's text unique. A line
            // mixed with another thread's text would fail the checks below.
            std::u16string payload(40 + t * 7, static_cast<char16_t>(u'a' + t));
            for (int i = 0; i < kLines; ++i) {
                CHRESULT2 trace(&log, u"CThread::Write", static_cast<DWORD>(t + 1), nullptr, 0);
                // The message is written inside a tracer, so entry/exit lines and indentation
                // changes from all threads interleave with the messages.
                log.LogMessage(u"thread %d line %d %s", t, i, payload);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();

    std::map<int, int> next;
    int messages = 0;
    for (const std::string& line : Lines()) {
        size_t start = line.find("thread ");
        if (start == std::string::npos) continue;
        int t = -1;
        int i = -1;
        char text[512] = {};
        // The longest payload is 75 characters, well within the 511-character limit that keeps
        // text terminated.
        ASSERT_EQ(sscanf(line.c_str() + start, "thread %d line %d %511s", &t, &i, text), 3) << line;
        ASSERT_TRUE(t >= 0 && t < kThreads) << line;
        EXPECT_EQ(std::string(text), std::string(40 + t * 7, static_cast<char>('a' + t))) << line;
        // Re-formatting the parsed values and comparing them with the whole tail of the line
        // catches text inserted anywhere after "thread ".
        EXPECT_EQ(line.substr(start), plat::Format("thread %d line %d %s", t, i, text)) << line;
        // next[t] starts at 0 through the map's default, so each thread's lines must appear as 0
        // to 149 in order.
        EXPECT_EQ(i, next[t]++) << line;
        ++messages;
    }
    // All 900 messages must arrive, and the indentation counter must return to zero once every
    // tracer has ended.
    EXPECT_EQ(messages, kThreads * kLines);
    EXPECT_EQ(InterlockedCompareExchange(&g_lLogIndent, 0, 0), 0);
}

}  // namespace
