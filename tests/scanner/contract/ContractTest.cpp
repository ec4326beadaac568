// The scanner contract at run time: interface GUIDs, method slots as a client compiled against
// the contract calls them, and the driver error tables. (Record sizes and offsets are checked at
// compile time in the contract's header.)
#include "scanner/contract/DriverErrors.h"
#include "scanner/contract/ScannerInterfaces.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// Formats a GUID in StringFromGUID2's braced form; the buffer starts zeroed, so if the call fails
// the result is an empty string and the comparison fails rather than reading stray characters.
std::u16string Text(const GUID& guid) {
    WCHAR text[64] = {};
    StringFromGUID2(guid, text, 64);
    return text;
}

// Each GUID constant from the contract's header must format to exactly the braced text given here.
TEST(ScannerContract, GuidsAreTheTypeLibrarys) {
    const std::pair<GUID, const char16_t*> cases[] = {
        {LIBID_DRIVERLib, u"{4D012A8B-F67F-4FCB-88C3-F60119F29378}"},
        {CLSID_scanner, u"{56B53965-9A6B-49AE-AD9C-7D3F4CB47074}"},
        {IID_IScanner, u"{26955994-8038-444B-82FD-794A41367DD7}"},
        {IID_IADF, u"{F0FE1A19-9C93-4418-BBBD-BF87482F5FE9}"},
        {IID_IADF2, u"{D6F31B83-3EFC-4B12-A7BE-1DE76C606981}"},
        {IID_IADF3, u"{AB85970A-0581-43B2-AF3A-45E9DF562BF0}"},
        {IID_IHWProperty, u"{0A5CFEE1-21F4-4811-A52B-C8E5A398B15B}"},
        {IID_ILampInstantWarmup, u"{3A877B0E-E5C5-42CA-BB7F-C97CBF5B0B49}"},
        {IID_ICompression, u"{E13D2DFA-D08C-4BF0-A964-21FC0EDE1017}"},
        {IID_IResCCD, u"{214523F8-82B0-45E1-BB0B-1448D56AD445}"},
        {IID_IStiHandler, u"{7BB06C8F-677E-4960-ADF2-618849817E70}"},
        {IID_IEventNotify, u"{5A71BAA9-220B-4AAF-9CBB-D3B9CD5AF1D7}"},
        {IID_IEventCallback, u"{32C839B1-F56A-4EE9-BA13-0A52043DA07E}"},
    };
    for (const auto& [guid, text] : cases) EXPECT_EQ(Text(guid), text);
}

// A feeder object that records which method ran.
class CFeeder : public IADF3 {
public:
    // The object lives on the stack and is never reached through QueryInterface, so reference
    // counts are fixed at 1 and nothing is ever deleted.
    STDMETHODIMP QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    STDMETHODIMP_(ULONG) AddRef() override { return 1; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    // Each method reports its declaration order, 1 to 12, through err, so a call through a raw
    // slot shows which method that slot holds: method n sits in slot 3 + n - 1.
    STDMETHODIMP GetADFCapabilities(ULONG, ADF_CAPABILITIES*, ULONG* err) override { return Ran(1, err); }
    STDMETHODIMP ADFPaperFeed(ULONG, ULONG* err) override { return Ran(2, err); }
    STDMETHODIMP ADFIsReady(ULONG, BYTE*, ULONG* err) override { return Ran(3, err); }
    STDMETHODIMP GetADF2Capabilities(ULONG, ADF2_CAPABILITIES*, ULONG* err) override { return Ran(4, err); }
    STDMETHODIMP SetADFOptions(ULONG, ULONG, ULONG* err) override { return Ran(5, err); }
    STDMETHODIMP ADFEjectMedia(ULONG, ULONG* err) override { return Ran(6, err); }
    STDMETHODIMP ADF2PaperFeed(ULONG, ULONG*, ULONG* err) override { return Ran(7, err); }
    STDMETHODIMP GetADF3Capabilities(ULONG, ADF3_CAPABILITIES*, ULONG* err) override { return Ran(8, err); }
    STDMETHODIMP GetHWDuplexToggleState(ULONG, BYTE*, ULONG* err) override { return Ran(9, err); }
    STDMETHODIMP SetHWDuplexToggleState(ULONG, BYTE, ULONG* err) override { return Ran(10, err); }
    STDMETHODIMP ADFStartJob(ULONG, ULONG* err) override { return Ran(11, err); }
    STDMETHODIMP ADFEndJob(ULONG, ULONG* err) override { return Ran(12, err); }

private:
    // err must point to writable storage; the method number is written before S_OK is returned.
    HRESULT Ran(ULONG method, ULONG* err) {
        *err = method;
        return S_OK;
    }
};

// The method in slot `slot` of the object's table, as a client built elsewhere would find it.
template <class F>
F Slot(void* object, size_t slot) {
    // Reads the table pointer from the object's first word and then the entry at index slot, as a
    // caller that only knows the contract's layout would.
    void** table = *static_cast<void***>(object);
    return reinterpret_cast<F>(table[slot]);
}

TEST(ScannerContract, FeederMethodsSitInTheirSlots) {
    CFeeder feeder;
    IADF3* adf3 = &feeder;
    // Calling through the IADF2 view checks that IADF3's table keeps IADF2's methods at the same
    // indices.
    IADF2* adf2 = adf3;
    ULONG err = 0;
    ULONG length = 0;
    // ADF2PaperFeed is the seventh method after IUnknown's three.
    using Feed2 = HRESULT (*)(void*, ULONG, ULONG*, ULONG*);
    // Slot 9 (3 + 6) must run ADF2PaperFeed, which writes 7.
    EXPECT_EQ(Slot<Feed2>(adf3, 3 + 6)(adf3, 1, &length, &err), S_OK);
    EXPECT_EQ(err, 7u);
    using IsReady = HRESULT (*)(void*, ULONG, BYTE*, ULONG*);
    BYTE ready = 0;
    // Slot 5 is the third method after IUnknown, ADFIsReady, so err becomes 3.
    EXPECT_EQ(Slot<IsReady>(adf2, 3 + 2)(adf2, 1, &ready, &err), S_OK);
    EXPECT_EQ(err, 3u);
    using EndJob = HRESULT (*)(void*, ULONG, ULONG*);
    // Slot 14 is the last method, ADFEndJob, which writes 12.
    EXPECT_EQ(Slot<EndJob>(adf3, 3 + 11)(adf3, 1, &err), S_OK);
    EXPECT_EQ(err, 12u);
}

TEST(DriverErrors, NamesAreFoundByWalkingTheTableToItsEnd) {
    // Code 0 is itself a table entry, so it yields a name rather than nullptr.
    EXPECT_EQ(std::u16string(GetGlyxoErrorName(0)), u"none");
    EXPECT_EQ(std::u16string(GetGlyxoErrorName(GERR_BUSY)), u"GERR_BUSY (TMA)");
    EXPECT_EQ(std::u16string(GetGlyxoErrorName(GERR_ADF_EMPTY)), u"GERR_ADF_EMPTY");
    EXPECT_EQ(std::u16string(GetGlyxoErrorName(GERR_FW_DEVICE_NOT_READY)), u"GERR_FW_DEVICE_NOT_READY");
    // A code absent from the table, the sentinel code itself and the largest ULONG all yield
    // nullptr, because the lookup stops at the end record without matching it.
    EXPECT_EQ(GetGlyxoErrorName(22), nullptr);
    EXPECT_EQ(GetGlyxoErrorName(GERR_TABLE_END), nullptr);
    EXPECT_EQ(GetGlyxoErrorName(0xFFFFFFFF), nullptr);

    // Every code once, every name its code's, the end record last.
    std::set<ULONG> codes;
    size_t count = 0;
    // The walk stops at the sentinel code; every entry before it must have a unique code and a
    // non-null name.
    for (const GlyxoErrorEntry* e = g_GlyxoErrorTable; e->code != GERR_TABLE_END; ++e, ++count) {
        EXPECT_TRUE(codes.insert(e->code).second) << e->code;
        ASSERT_NE(e->name, nullptr);
    }
    // Exactly 67 records come before the sentinel, so adding or removing an error code changes
    // this count.
    EXPECT_EQ(count, 67u);
    // The end record's name is null.
    EXPECT_EQ(g_GlyxoErrorTable[count].name, nullptr);
}

TEST(DriverErrors, GlyxoHResultNames) {
    EXPECT_EQ(std::u16string(GetGlyxoHResultName(GLYXO_E_SNF_REDISCOVERY_NO_NETWORK_DATA)),
              u"GLYXO_E_SNF_REDISCOVERY_NO_NETWORK_DATA");
    EXPECT_EQ(std::u16string(GetGlyxoHResultName(static_cast<HRESULT>(0x80040222))), u"GLYXO_E_SCONF_FIREWALL");
    // General HRESULTs that are not driver codes, here E_FAIL and S_OK, have no name.
    EXPECT_EQ(GetGlyxoHResultName(E_FAIL), nullptr);
    EXPECT_EQ(GetGlyxoHResultName(S_OK), nullptr);
}

}  // namespace
