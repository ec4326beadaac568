// Reference counting: counts, deletion, no-auto-delete, one count per object, concurrent release.
#include "foundation/utils/IDisposableImpl.h"

#include "tests/support/ScopedRoot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

class IReader : public virtual IDisposable {
public:
    virtual int Read() = 0;
};

class IWriter : public virtual IDisposable {
public:
    virtual void Write(int value) = 0;
};

// A concrete class reached through two interfaces; counts its deletions.
class CStore : public IReader, public IWriter, public IDisposableImpl {
public:
    explicit CStore(std::atomic<int>* deletions) : m_deletions(deletions) {}
    ~CStore() override { m_deletions->fetch_add(1); }
    QV_IMPLEMENT_IDISPOSABLE
    int Read() override { return m_value; }
    void Write(int value) override { m_value = value; }

private:
    std::atomic<int>* m_deletions;
    int m_value = 0;
};

// Every AddRef and Dispose traces through the log module, which reads its settings under the
// platform root: each test gets a fresh one.
class Disposable : public ::testing::Test {
    qvtest::ScopedRoot m_root;
};

TEST_F(Disposable, NewObjectStartsAtZeroAndLastDisposeDeletesIt) {
    std::atomic<int> deletions{0};
    CStore* store = new CStore(&deletions);
    EXPECT_EQ(store->AddRef(), 1u);
    EXPECT_EQ(store->AddRefAlt(), 2u);
    EXPECT_EQ(store->DisposeAlt(), 1u);
    EXPECT_EQ(deletions, 0);
    EXPECT_EQ(store->Dispose(), 0u);
    EXPECT_EQ(deletions, 1);
}

TEST_F(Disposable, TwoInterfacesShareOneCount) {
    std::atomic<int> deletions{0};
    CStore* store = new CStore(&deletions);
    IReader* reader = store;
    IWriter* writer = store;
    EXPECT_EQ(writer->AddRef(), 1u);
    EXPECT_EQ(reader->AddRef(), 2u);
    writer->Write(7);
    EXPECT_EQ(writer->Dispose(), 1u);
    EXPECT_EQ(reader->Read(), 7);
    EXPECT_EQ(reader->Dispose(), 0u);
    EXPECT_EQ(deletions, 1);
}

TEST_F(Disposable, NoAutoDeleteKeepsTheObjectUsableAtZero) {
    std::atomic<int> deletions{0};
    CStore* store = new CStore(&deletions);
    EXPECT_FALSE(store->GetNoAutoDelete());
    store->SetNoAutoDelete(true);
    EXPECT_TRUE(store->GetNoAutoDelete());
    store->AddRef();
    EXPECT_EQ(store->Dispose(), 0u);
    EXPECT_EQ(deletions, 0);
    store->Write(3);
    EXPECT_EQ(store->Read(), 3);
    EXPECT_EQ(store->AddRef(), 1u);
    EXPECT_EQ(store->Dispose(), 0u);
    EXPECT_EQ(deletions, 0);
    delete store;  // whoever set the flag deletes the object
    EXPECT_EQ(deletions, 1);
}

TEST_F(Disposable, DisposeAtZeroWrapsTheCountAndDeletesNothing) {
    std::atomic<int> deletions{0};
    CStore* store = new CStore(&deletions);
    EXPECT_EQ(store->Dispose(), 0xFFFFFFFFu);
    EXPECT_EQ(deletions, 0);
    // The next AddRef brings the count back to 0 without deleting; the object stays usable.
    EXPECT_EQ(store->AddRef(), 0u);
    EXPECT_EQ(deletions, 0);
    EXPECT_EQ(store->AddRef(), 1u);
    EXPECT_EQ(store->Dispose(), 0u);
    EXPECT_EQ(deletions, 1);
}

TEST_F(Disposable, TypeNamesOfTheClassFamily) {
    std::atomic<int> deletions{0};
    CStore store(&deletions);
    EXPECT_STREQ(store.GetTypeName(),
                 "<GetTypeName(): class identification disabled, refer to IDisposableImpl.h>");
    IDisposableImpl plain;
    EXPECT_EQ(plain.GetTypeName(), nullptr);
    QVUtils::CDisposable base;
    EXPECT_EQ(base.GetTypeName(), nullptr);
}

// Eight threads hammer one object with AddRef/Dispose pairs, meet, and then all release their own
// reference at the same moment: the object is deleted exactly once, by the last release, and no
// release reads it after its own decrement (AddressSanitizer watches every release's trace).
TEST_F(Disposable, ConcurrentAddRefAndDisposeFromEightThreads) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 100;
    constexpr int kPairs = 30;
    for (int round = 0; round < kRounds; ++round) {
        std::atomic<int> deletions{0};
        CStore* store = new CStore(&deletions);
        for (int i = 0; i < kThreads; ++i) store->AddRef();
        std::atomic<int> started{0};
        std::atomic<int> hammered{0};
        std::atomic<int> zeros{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                IReader* reader = store;
                IWriter* writer = store;
                IDisposable* mine = reader;
                if (t % 2) mine = writer;
                started.fetch_add(1);
                while (started.load() != kThreads) std::this_thread::yield();
                for (int i = 0; i < kPairs; ++i) {
                    mine->AddRef();
                    mine->Dispose();
                }
                hammered.fetch_add(1);
                while (hammered.load() != kThreads) {
                }
                if (mine->Dispose() == 0) zeros.fetch_add(1);
            });
        }
        for (auto& thread : threads) thread.join();
        ASSERT_EQ(zeros, 1) << "round " << round;
        ASSERT_EQ(deletions, 1) << "round " << round;
    }
}

}  // namespace
