// The Global Interface Table (registration, fetching from other threads, revocation, COM needed on
// the calling thread) and VT_RECORD values copied and cleared through their record information.
#include <windows.h>

#include "tests/support/TestComParts.h"
#include "win/atlcomptr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

namespace {

// An object with IUnknown only that counts its references and runs `onLastRelease` when they
// reach zero (it is not deleted: it lives on the test's stack).
class CountedObject final : public IUnknown {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (riid != IID_IUnknown) return E_NOINTERFACE;
        *object = this;
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    // At zero only the hook runs; nothing is deleted, because the object lives on the test's
    // stack.
    STDMETHODIMP_(ULONG) Release() override {
        ULONG left = --refs;
        if (left == 0 && onLastRelease) onLastRelease();
        return left;
    }
    // Starts at 1 for the reference held by the stack owner.
    std::atomic<ULONG> refs{1};
    std::function<void()> onLastRelease;
};

// Uses EXPECT rather than ASSERT because it returns a value; the result is null when creation
// fails.
CComPtr<IGlobalInterfaceTable> Table() {
    CComPtr<IGlobalInterfaceTable> table;
    EXPECT_EQ(S_OK, CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_IGlobalInterfaceTable, reinterpret_cast<void**>(&table)));
    return table;
}

TEST(GlobalInterfaceTable, HoldsARegisteredInterfaceForEveryThreadUntilRevoked) {
    IGlobalInterfaceTable* table = nullptr;
    EXPECT_EQ(CO_E_NOTINITIALIZED, CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                                                    IID_IGlobalInterfaceTable, reinterpret_cast<void**>(&table)));
    ASSERT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    {
        CComPtr<IGlobalInterfaceTable> git = Table();
        ASSERT_TRUE(git);
        // Two creations return the same table pointer.
        EXPECT_EQ(git.p, Table().p) << "one table per process";
        CountedObject object;
        DWORD cookie = 0;
        EXPECT_EQ(E_INVALIDARG, git->RegisterInterfaceInGlobal(nullptr, IID_IUnknown, &cookie));
        ASSERT_EQ(S_OK, git->RegisterInterfaceInGlobal(&object, IID_IUnknown, &cookie));
        EXPECT_NE(0u, cookie);
        EXPECT_EQ(2u, object.refs.load());
        DWORD second = 0;
        ASSERT_EQ(S_OK, git->RegisterInterfaceInGlobal(&object, IID_IUnknown, &second));
        EXPECT_NE(cookie, second);

        std::thread([&] {
            IUnknown* fetched = nullptr;
            // The table requires COM on the calling thread. Any model is accepted, and the fetched
            // pointer is the registered object itself.
            EXPECT_EQ(CO_E_NOTINITIALIZED, git->GetInterfaceFromGlobal(cookie, IID_IUnknown, reinterpret_cast<void**>(&fetched)));
            ASSERT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_MULTITHREADED));
            ASSERT_EQ(S_OK, git->GetInterfaceFromGlobal(cookie, IID_IUnknown, reinterpret_cast<void**>(&fetched)));
            EXPECT_EQ(static_cast<IUnknown*>(&object), fetched);
            fetched->Release();
            // The interface is fetched through QueryInterface, which CountedObject refuses for
            // IDispatch.
            EXPECT_EQ(E_NOINTERFACE, git->GetInterfaceFromGlobal(cookie, IID_IDispatch, reinterpret_cast<void**>(&fetched)));
            EXPECT_EQ(S_OK, git->RevokeInterfaceFromGlobal(second));
            CoUninitialize();
        }).join();

        EXPECT_EQ(2u, object.refs.load());
        // Revoking drops the table's reference: 2 becomes 1. After that the cookie is unknown to
        // both fetch and revoke, and `fetched` stays null.
        EXPECT_EQ(S_OK, git->RevokeInterfaceFromGlobal(cookie));
        EXPECT_EQ(1u, object.refs.load());
        IUnknown* fetched = nullptr;
        EXPECT_EQ(E_INVALIDARG, git->GetInterfaceFromGlobal(cookie, IID_IUnknown, reinterpret_cast<void**>(&fetched)));
        EXPECT_EQ(E_INVALIDARG, git->RevokeInterfaceFromGlobal(cookie));
        EXPECT_EQ(nullptr, fetched);
    }
    CoUninitialize();
}

// An object whose last reference goes with its revocation may use the table from its release.
TEST(GlobalInterfaceTable, ARevokedObjectsLastReleaseMayCallTheTable) {
    ASSERT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    {
        CComPtr<IGlobalInterfaceTable> git = Table();
        ASSERT_TRUE(git);
        CountedObject inner, outer;
        DWORD innerCookie = 0, outerCookie = 0;
        ASSERT_EQ(S_OK, git->RegisterInterfaceInGlobal(&inner, IID_IUnknown, &innerCookie));
        ASSERT_EQ(S_OK, git->RegisterInterfaceInGlobal(&outer, IID_IUnknown, &outerCookie));
        // After these releases each object is held only by the table, with a count of 1.
        inner.Release();
        outer.Release();
        // The hook is set only after the manual releases, which therefore cannot trigger it.
        // Revoking `outer` then runs the hook, which calls the table again from inside
        // RevokeInterfaceFromGlobal, and the test passes only if that nested revocation succeeds
        // and brings `inner` to 0.
        outer.onLastRelease = [&] { EXPECT_EQ(S_OK, git->RevokeInterfaceFromGlobal(innerCookie)); };
        EXPECT_EQ(S_OK, git->RevokeInterfaceFromGlobal(outerCookie));
        EXPECT_EQ(0u, inner.refs.load());
    }
    CoUninitialize();
}

struct Record {
    BSTR text;
    INT number;
};

// Record information of `Record` in task memory that counts its calls and references.
class RecordInfo final : public qvtest::CTestRecordInfo {
public:
    // References are counted but nothing is deleted, since `info` lives on the stack.
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    STDMETHODIMP_(ULONG) Release() override { return --refs; }
    // failCopies simulates an allocation failure. Copies come from CoTaskMemAlloc, and
    // RecordDestroy frees them with CoTaskMemFree.
    STDMETHODIMP RecordCreateCopy(PVOID from, PVOID* to) override {
        if (failCopies) return E_OUTOFMEMORY;
        auto* copy = static_cast<Record*>(CoTaskMemAlloc(sizeof(Record)));
        const Record& source = *static_cast<const Record*>(from);
        copy->text = SysAllocString(source.text);
        copy->number = source.number;
        *to = copy;
        ++copies;
        return S_OK;
    }
    STDMETHODIMP RecordDestroy(PVOID record) override {
        SysFreeString(static_cast<Record*>(record)->text);
        CoTaskMemFree(record);
        ++destroyed;
        return S_OK;
    }
    ULONG refs = 1;
    int copies = 0, destroyed = 0;
    bool failCopies = false;
};

TEST(RecordVariant, CopiedAndClearedThroughItsRecordInformation) {
    RecordInfo info;
    Record original{SysAllocString(u"device"), 7};
    VARIANT source;
    VariantInit(&source);
    source.vt = VT_RECORD;
    V_RECORD(&source) = &original;
    V_RECORDINFO(&source) = &info;

    VARIANT copy;
    VariantInit(&copy);
    // The copy goes through the record information, which is AddRef'd for the new variant: refs 1
    // becomes 2, and copies becomes 1.
    ASSERT_EQ(S_OK, VariantCopy(&copy, &source));
    EXPECT_EQ(VT_RECORD, copy.vt);
    EXPECT_EQ(2u, info.refs);
    EXPECT_EQ(1, info.copies);
    auto* copied = static_cast<Record*>(V_RECORD(&copy));
    ASSERT_NE(&original, copied);
    EXPECT_EQ(std::u16string(u"device"), copied->text);
    EXPECT_NE(original.text, copied->text);
    EXPECT_EQ(7, copied->number);

    EXPECT_EQ(S_OK, VariantClear(&copy));  // the copy's record goes, the original stays
    EXPECT_EQ(VT_EMPTY, copy.vt);
    // Clearing the copy destroys its record once and releases the information, so refs is back to
    // 1.
    EXPECT_EQ(1, info.destroyed);
    EXPECT_EQ(1u, info.refs);

    info.failCopies = true;
    // A failed copy leaves the destination empty and keeps no reference to the information.
    EXPECT_EQ(E_OUTOFMEMORY, VariantCopy(&copy, &source));
    EXPECT_EQ(VT_EMPTY, copy.vt);
    EXPECT_EQ(1u, info.refs);
    V_RECORDINFO(&source) = nullptr;  // a record nothing describes cannot be copied
    EXPECT_EQ(E_INVALIDARG, VariantCopy(&copy, &source));
    // `source` is never passed to VariantClear, so the original's text is freed here.
    SysFreeString(original.text);
}

}  // namespace
