// The spooler host despools jobs to the port monitor below (straight, without a language monitor)
// and loads the language monitor a printer's driver names.
#include <windows.h>

#include "tools/spooler/ScriptedPortMonitor.h"
#include "tools/spooler/SpoolerHost.h"

#include "tests/support/PrintDeviceFixture.h"

#include "platform/root.h"
#include "platform/spoolseed.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

namespace {

using qvtest::PrintDevice;

std::string JobBytes(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string data(size, '\0');
    for (char& c : data) c = static_cast<char>(random() & 0xFF);
    return data;
}

class SpoolerHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(m_device.Start(error)) << error;
    }
    // Printer "ZQ Test" on port TEST1 of the scripted port monitor, which starts afresh.
    qvspool::ScriptedPortMonitor& TestPrinter() {
        EXPECT_EQ(plat::spool::AddPort(u"TEST1", u"Test Port Monitor", u"test"), DWORD(ERROR_SUCCESS));
        EXPECT_TRUE(m_device.AddPrinter(u"ZQ Test", u"TEST1", false));
        auto& monitor = qvspool::TestPortMonitor();
        monitor.Reset();
        return monitor;
    }
    // The spool state's file as it is now.
    static std::string ReadState() {
        std::ifstream file(StatePath(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    // Puts the bytes in the state file's place at once, as another program that rewrites it does.
    static bool ReplaceState(const std::string& bytes) {
        const std::string temp = StatePath() + ".test";
        std::ofstream(temp, std::ios::binary) << bytes;
        return std::rename(temp.c_str(), StatePath().c_str()) == 0;
    }
    static std::string StatePath() { return plat::RootFolder() + "/spooler/state.dat"; }
    PrintDevice m_device;
};

// A job without a language monitor reaches the printer whole, over USB and over raw TCP, and
// leaves the queue.
TEST_F(SpoolerHostTest, JobWithoutLanguageMonitorReachesThePrinterWhole) {
    struct Case {
        const char16_t* printer;
        const char16_t* port;
        const char* channel;
        size_t size;
    };
    const Case cases[] = {{u"ZQ USB", PrintDevice::kUsbPort, "usb", 200 * 1024 + 7},
                          {u"ZQ TCP", PrintDevice::kTcpPort, "tcp", 300 * 1024 + 3}};
    qvspool::SpoolerHost host;
    size_t printed = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channel);
        ASSERT_TRUE(m_device.AddPrinter(c.printer, c.port, false));
        const std::string data = JobBytes(c.size, static_cast<unsigned>(c.size));
        const DWORD job = m_device.Spool(c.printer, data);
        ASSERT_NE(job, 0u);
        ASSERT_EQ(host.PrintNextJob(c.printer), DWORD(ERROR_SUCCESS));
        const auto jobs = m_device.Emulator().WaitForPrintJobs(++printed);
        ASSERT_EQ(jobs.size(), printed) << m_device.Emulator().Output();
        EXPECT_EQ(jobs.back().channel, c.channel);
        EXPECT_EQ(jobs.back().bytes, data.size());
        EXPECT_EQ(jobs.back().sha256, PrintDevice::Sha256(data));
        plat::spool::JobRecord record;
        EXPECT_EQ(plat::spool::GetJobRecord(c.printer, job, record), DWORD(ERROR_INVALID_PARAMETER));
        EXPECT_TRUE(host.Outcomes().back().languageMonitor.empty());
    }
    EXPECT_EQ(host.PrintNextJob(), DWORD(ERROR_NO_MORE_ITEMS));
}

// A port monitor that takes a little at a time still gets every byte, in order.
TEST_F(SpoolerHostTest, ShortWritesAreContinued) {
    auto& monitor = TestPrinter();
    qvspool::ScriptedPortMonitor::Script script;
    script.writeLimit = 1000;
    monitor.SetScript(script);
    const std::string data = JobBytes(40 * 1024 + 1, 3);
    ASSERT_NE(m_device.Spool(u"ZQ Test", data), 0u);
    qvspool::SpoolerHost host;
    EXPECT_EQ(host.PrintNextJob(), DWORD(ERROR_SUCCESS));
    EXPECT_EQ(monitor.Get().data, data);
    host.Shutdown();
    EXPECT_EQ(monitor.Get().closes, 1u);
    monitor.Reset();
}

// A write that fails is tried again (every second) until it goes through, or until the job is
// deleted; or until the host's stop flag is set from another thread (a program's signal handler),
// which gives the job up: it stays queued, failed.
TEST_F(SpoolerHostTest, AFailedWriteIsTriedAgainUntilTheJobIsDeletedOrTheHostStops) {
    auto& monitor = TestPrinter();
    qvspool::ScriptedPortMonitor::Script failing;
    failing.writeError = ERROR_NOT_READY;
    qvspool::SpoolerHost host;
    std::atomic<bool> stop{false};
    host.SetStopFlag(&stop);
    const std::string data = JobBytes(20 * 1024, 5);
    enum class End { PrinterBack, Deleted, Stopped };  // the stop last: the flag stays set
    for (End end : {End::PrinterBack, End::Deleted, End::Stopped}) {
        SCOPED_TRACE(end == End::PrinterBack ? "printer back" : end == End::Deleted ? "deleted" : "stopped");
        monitor.SetScript(failing);
        const DWORD job = m_device.Spool(u"ZQ Test", data);
        ASSERT_NE(job, 0u);
        std::atomic<DWORD> result{0xDEAD};
        std::thread printing([&] { result = host.PrintNextJob(); });
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        plat::spool::JobRecord record;
        EXPECT_EQ(plat::spool::GetJobRecord(u"ZQ Test", job, record), DWORD(ERROR_SUCCESS));  // still trying
        auto deleteJob = [&] {
            std::u16string name = u"ZQ Test";
            HANDLE printer = nullptr;
            ASSERT_TRUE(OpenPrinterW(name.data(), &printer, nullptr));
            EXPECT_TRUE(SetJobW(printer, job, 0, nullptr, JOB_CONTROL_DELETE));
            ClosePrinter(printer);
        };
        if (end == End::Deleted) {
            deleteJob();
        } else if (end == End::PrinterBack) {
            monitor.SetScript({});
        } else {
            stop = true;
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (result == 0xDEAD && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            EXPECT_NE(result, 0xDEADu) << "the write is still tried after the stop";
            if (result == 0xDEAD) deleteJob();  // lets the printing thread go
        }
        printing.join();
        EXPECT_EQ(host.Outcomes().back().deleted, end == End::Deleted);
        if (end == End::Stopped) {
            EXPECT_EQ(result, DWORD(ERROR_NOT_READY));
            ASSERT_EQ(plat::spool::GetJobRecord(u"ZQ Test", job, record), DWORD(ERROR_SUCCESS));
            EXPECT_TRUE(record.status & JOB_STATUS_ERROR) << record.status;
        } else {
            EXPECT_EQ(result, DWORD(ERROR_SUCCESS));
            EXPECT_EQ(plat::spool::GetJobRecord(u"ZQ Test", job, record), DWORD(ERROR_INVALID_PARAMETER));
        }
    }
    EXPECT_EQ(monitor.Get().data, data);  // the first job whole, nothing of the others
    EXPECT_EQ(monitor.Get().endDocs, 3u);
    host.Shutdown();
    monitor.Reset();
}

// A spool state that cannot be read is an error before a job: the printing thread adds no outcome
// and tries again after its poll interval, not at once over and over (each try reads the state).
TEST_F(SpoolerHostTest, AnUnreadableSpoolStateIsTriedAgainAfterThePollInterval) {
    TestPrinter();
    const std::string good = ReadState();
    ASSERT_FALSE(good.empty());
    ASSERT_TRUE(ReplaceState("QVSPL002garbage"));
    const uint64_t before = plat::spool::DecodedStateReads();
    qvspool::SpoolerHost host;
    ASSERT_EQ(host.Start(60000), DWORD(ERROR_SUCCESS));
    for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         plat::spool::DecodedStateReads() == before && std::chrono::steady_clock::now() < end;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The first try has read the state; a thread that tried again at once would read it many times
    // meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const uint64_t reads = plat::spool::DecodedStateReads() - before;
    host.Stop();
    ASSERT_TRUE(ReplaceState(good));
    EXPECT_GE(reads, 1u);
    EXPECT_LE(reads, 2u);
    EXPECT_TRUE(host.Outcomes().empty());
}

// A job's end that the spool state cannot take when the job ends (the state made unreadable by
// its contents from the port's EndDocPort, and put back a few polls later) is kept, and recorded
// once the state takes it, before the next job is taken: a printed job leaves the queue, printed
// once; a failed one is given back to the queue (its failure may have been the state's) and printed
// again. No job is left taken.
TEST_F(SpoolerHostTest, AJobsEndIsRecordedOnceTheSpoolStateTakesIt) {
    auto& monitor = TestPrinter();
    for (const bool printed : {true, false}) {
        SCOPED_TRACE(printed ? "printed" : "failed");
        monitor.Reset();
        std::string good;  // the state as the first job's end found it
        bool damaged = false;
        qvspool::ScriptedPortMonitor::Script script;
        if (!printed) script.endDocError = ERROR_NOT_READY;
        script.atEndDoc = [&] {
            if (damaged) return;
            damaged = true;
            good = ReadState();
            EXPECT_TRUE(ReplaceState("QVSPL002garbage"));
        };
        monitor.SetScript(script);
        const std::string first = JobBytes(20 * 1024, 7), second = JobBytes(3000, 8);
        const DWORD firstJob = m_device.Spool(u"ZQ Test", first), secondJob = m_device.Spool(u"ZQ Test", second);
        ASSERT_NE(firstJob, 0u);
        ASSERT_NE(secondJob, 0u);
        qvspool::SpoolerHost host;
        ASSERT_EQ(host.Start(20), DWORD(ERROR_SUCCESS));
        for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
             host.Outcomes().empty() && std::chrono::steady_clock::now() < end;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::vector<qvspool::SpoolerHost::Outcome> outcomes = host.Outcomes();
        ASSERT_EQ(outcomes.size(), 1u);
        EXPECT_EQ(outcomes[0].jobId, firstJob);
        EXPECT_EQ(outcomes[0].error, printed ? DWORD(ERROR_SUCCESS) : DWORD(ERROR_NOT_READY));
        EXPECT_EQ(outcomes[0].recordError, 1392u);  // ERROR_FILE_CORRUPT
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // polls that cannot record it
        EXPECT_EQ(monitor.Get().startDocs, 1u);                        // and take no job
        monitor.SetScript({});
        ASSERT_TRUE(ReplaceState(good));
        plat::spool::PrinterCounters counters;
        for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
             std::chrono::steady_clock::now() < end;) {
            ASSERT_EQ(plat::spool::GetPrinterCounters(u"ZQ Test", counters), DWORD(ERROR_SUCCESS));
            if (counters.jobs == 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        host.Stop();
        EXPECT_EQ(counters.jobs, 0u);  // none left taken
        const std::string sent = monitor.Get().data, expected = printed ? first + second : first + first + second;
        EXPECT_EQ(sent.size(), expected.size());
        EXPECT_TRUE(sent == expected);
        outcomes = host.TakeOutcomes();
        ASSERT_EQ(outcomes.size(), printed ? 2u : 3u);
        EXPECT_EQ(outcomes[1].jobId, printed ? secondJob : firstJob);
        for (size_t i = 1; i < outcomes.size(); ++i) {
            EXPECT_EQ(outcomes[i].error, DWORD(ERROR_SUCCESS));
            EXPECT_EQ(outcomes[i].recordError, 0u);
        }
        EXPECT_TRUE(host.Outcomes().empty());  // taken
    }
    monitor.Reset();
}

// A spool state that cannot be read while a job is sent (made unreadable at the job's second
// write and put back at its fifth) does not stop the job: only the state's own answer that the job
// is gone or deleted does. Every byte goes to the port, in order, once, and the job is recorded
// printed. A write that fails meanwhile is tried again until it goes through, as at any time.
TEST_F(SpoolerHostTest, AJobIsSentWholeWhileTheSpoolStateCannotBeRead) {
    auto& monitor = TestPrinter();
    for (const bool failing : {false, true}) {
        SCOPED_TRACE(failing ? "while a write fails" : "writes go through");
        monitor.Reset();
        std::string good;
        qvspool::ScriptedPortMonitor::Script script;
        script.atWrite = [&](DWORD write) -> DWORD {
            if (write == 2) {
                good = ReadState();
                EXPECT_TRUE(ReplaceState("QVSPL002garbage"));
            } else if (write == 5) {
                EXPECT_TRUE(ReplaceState(good));
            }
            EXPECT_EQ(monitor.Get().endDocs, 0u);  // the job is not ended meanwhile
            return failing && (write == 2 || write == 3) ? DWORD(ERROR_NOT_READY) : DWORD(ERROR_SUCCESS);
        };
        monitor.SetScript(script);
        const std::string data = JobBytes(6 * 16 * 1024 + 123, 11);
        const DWORD job = m_device.Spool(u"ZQ Test", data);
        ASSERT_NE(job, 0u);
        qvspool::SpoolerHost host;
        EXPECT_EQ(host.PrintNextJob(), DWORD(ERROR_SUCCESS));
        const qvspool::ScriptedPortMonitor::Counters counters = monitor.Get();
        EXPECT_EQ(counters.data.size(), data.size());
        EXPECT_TRUE(counters.data == data);
        EXPECT_EQ(counters.writes, failing ? 9u : 7u);
        EXPECT_EQ(counters.endDocs, 1u);
        const qvspool::SpoolerHost::Outcome outcome = host.Outcomes().back();
        EXPECT_EQ(outcome.error, DWORD(ERROR_SUCCESS));
        EXPECT_EQ(outcome.bytes, data.size());
        EXPECT_FALSE(outcome.deleted);
        EXPECT_EQ(outcome.recordError, 0u);
        plat::spool::JobRecord record;
        EXPECT_EQ(plat::spool::GetJobRecord(u"ZQ Test", job, record), DWORD(ERROR_INVALID_PARAMETER));
        host.Shutdown();
    }
    monitor.Reset();
}

// A root that cannot be looked at for a while is still the root the host joined: a job whose end
// comes while the root is moved away (from the port, at the job's last write) keeps its end, which
// is recorded once the root is back. The job is sent once; nothing is given back or dropped.
TEST_F(SpoolerHostTest, AJobsEndWhileTheRootIsAwayIsRecordedOnceItIsBack) {
    auto& monitor = TestPrinter();
    const std::string root = plat::RootFolder(), away = root + ".away";
    const std::string data = JobBytes(3 * 16 * 1024 + 5, 13);  // 4 writes
    qvspool::ScriptedPortMonitor::Script script;
    script.atWrite = [&](DWORD write) -> DWORD {
        if (write == 4) {
            EXPECT_EQ(std::rename(root.c_str(), away.c_str()), 0);
        }
        return ERROR_SUCCESS;
    };
    monitor.SetScript(script);
    const DWORD job = m_device.Spool(u"ZQ Test", data);
    ASSERT_NE(job, 0u);
    qvspool::SpoolerHost host;
    EXPECT_EQ(host.PrintNextJob(), DWORD(ERROR_SUCCESS));
    const qvspool::SpoolerHost::Outcome outcome = host.Outcomes().back();
    ASSERT_EQ(std::rename(away.c_str(), root.c_str()), 0);
    EXPECT_EQ(outcome.bytes, data.size());
    EXPECT_FALSE(outcome.deleted);
    EXPECT_EQ(outcome.recordError, DWORD(ERROR_CANTOPEN));  // kept
    EXPECT_EQ(host.PrintNextJob(), DWORD(ERROR_NO_MORE_ITEMS));
    const qvspool::ScriptedPortMonitor::Counters counters = monitor.Get();
    EXPECT_EQ(counters.startDocs, 1u);
    EXPECT_EQ(counters.data.size(), data.size());
    EXPECT_TRUE(counters.data == data);
    plat::spool::JobRecord record;
    EXPECT_EQ(plat::spool::GetJobRecord(u"ZQ Test", job, record), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_TRUE(host.TakeGivenBack().empty());
    EXPECT_TRUE(host.TakeDroppedEnds().empty());
    host.Shutdown();
    monitor.Reset();
}

// A job's end is judged by the hold it was taken under: when the root is made again while the job
// is sent (its spooler folder put in place with the printer and a new job of the same number) and
// another thread joins the new root meanwhile, the job's end is dropped, not recorded there: the new
// root's job is left, and printed when it is taken.
TEST_F(SpoolerHostTest, AJobsEndIsNotRecordedOnARootAnotherThreadJoinedMeanwhile) {
    auto& monitor = TestPrinter();
    namespace fs = std::filesystem;
    const std::string spooler = plat::RootFolder() + "/spooler", again = spooler + ".again";
    fs::copy(spooler, again, fs::copy_options::recursive);  // the printer, no job yet
    const std::string first = JobBytes(3 * 16 * 1024, 17), second = JobBytes(5000, 18);
    qvspool::SpoolerHost host;
    DWORD secondJob = 0;
    qvspool::ScriptedPortMonitor::Script script;
    script.atWrite = [&](DWORD write) -> DWORD {
        if (write != 2) return ERROR_SUCCESS;
        fs::rename(spooler, spooler + ".old");
        fs::rename(again, spooler);
        secondJob = m_device.Spool(u"ZQ Test", second);
        std::thread joining([&] { EXPECT_EQ(host.Join(), DWORD(ERROR_SUCCESS)); });
        joining.join();
        return ERROR_SUCCESS;
    };
    monitor.SetScript(script);
    const DWORD firstJob = m_device.Spool(u"ZQ Test", first);
    ASSERT_NE(firstJob, 0u);
    EXPECT_EQ(host.PrintNextJob(), DWORD(ERROR_SUCCESS));
    ASSERT_EQ(secondJob, firstJob);  // the same number
    plat::spool::JobRecord record;
    ASSERT_EQ(plat::spool::GetJobRecord(u"ZQ Test", secondJob, record), DWORD(ERROR_SUCCESS));  // left
    EXPECT_EQ(record.size, second.size());
    const std::vector<qvspool::SpoolerHost::JobEnd> dropped = host.TakeDroppedEnds();
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0].jobId, firstJob);
    EXPECT_TRUE(dropped[0].printed);
    EXPECT_EQ(host.PrintNextJob(), DWORD(ERROR_SUCCESS));
    EXPECT_EQ(host.PrintNextJob(), DWORD(ERROR_NO_MORE_ITEMS));
    const std::string sent = monitor.Get().data;
    EXPECT_EQ(sent.size(), first.size() + second.size());
    EXPECT_TRUE(sent == first + second);
    EXPECT_EQ(plat::spool::GetJobRecord(u"ZQ Test", secondJob, record), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_TRUE(host.TakeGivenBack().empty());
    host.Shutdown();
    monitor.Reset();
    fs::remove_all(spooler + ".old");
}

// A printer whose driver names the language monitor: the host loads printwatchmn.dll from the
// root's system folder, opens the port through it, and the job goes through its entries to the
// printer (without a status interface it is not held).
TEST_F(SpoolerHostTest, LanguageMonitorIsLoadedFromTheDriver) {
    ASSERT_TRUE(m_device.AddPrinter(u"ZQ LM", PrintDevice::kUsbPort, true));
    qvspool::SpoolerHost host;
    const qvspool::SpoolerHost::LanguageMonitor* monitor = nullptr;
    ASSERT_EQ(host.LoadLanguageMonitor(u"ZQ LM", monitor), DWORD(ERROR_SUCCESS));
    ASSERT_NE(monitor, nullptr);
    EXPECT_EQ(monitor->name, PrintDevice::kLanguageMonitor);
    ASSERT_NE(monitor->table->pfnOpenPortEx, nullptr);
    EXPECT_EQ(monitor->table->pfnOpenPort, nullptr);

    const DWORD job = m_device.Spool(u"ZQ LM", "data");
    ASSERT_NE(job, 0u);
    EXPECT_EQ(host.PrintNextJob(), DWORD(ERROR_SUCCESS));
    EXPECT_EQ(host.Outcomes().back().languageMonitor, PrintDevice::kLanguageMonitor);
    const auto jobs = m_device.Emulator().WaitForPrintJobs(1);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].sha256, PrintDevice::Sha256("data"));
    EXPECT_EQ(host.PrintNextJob(), DWORD(ERROR_NO_MORE_ITEMS));
}

}  // namespace
