// The scanner object's test fixture: a fresh root with one or two image class devices, a scripted
// engine, and scanner objects created through the class factory as a client creates them.
#pragma once

#include <windows.h>

#include "platform/regseed.h"
#include "scanner/object/Scanner.h"
#include "tests/scanner/object/ScriptedRestScan.h"
#include "tests/support/ImageClassFixture.h"
#include "tests/support/ScopedRoot.h"

#include <gtest/gtest.h>

namespace scannertest {

// The short time unit of the lock tests' waits.
constexpr DWORD kStepMs = 50;

// Holds one reference to a scanner object's IScanner.
class ScannerRef {
public:
    ScannerRef() = default;
    explicit ScannerRef(IScanner* scanner) : m_scanner(scanner) {}
    ~ScannerRef() { Reset(); }
    ScannerRef(ScannerRef&& other) noexcept : m_scanner(other.m_scanner) { other.m_scanner = nullptr; }
    ScannerRef& operator=(ScannerRef&& other) noexcept {
        if (this != &other) {
            Reset();
            m_scanner = other.m_scanner;
            other.m_scanner = nullptr;
        }
        return *this;
    }
    IScanner* operator->() const { return m_scanner; }
    IScanner* Get() const { return m_scanner; }
    template <class I>
    I* As(REFIID iid) {
        I* other = nullptr;
        if (FAILED(m_scanner->QueryInterface(iid, reinterpret_cast<void**>(&other)))) return nullptr;
        other->Release();  // the object keeps living through m_scanner
        return other;
    }
    void Reset() {
        if (m_scanner) m_scanner->Release();
        m_scanner = nullptr;
    }

private:
    IScanner* m_scanner = nullptr;
};

class ScannerObjectTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(qvtest::SeedImageClassDevice({"0000", "Office Scanner", "\\\\.\\usbscan0", "ZQ Scan", true}), "");
        ASSERT_EQ(qvtest::SeedImageClassDevice({"0001", "Network Scanner", "NetDevice-0001", "ZQ Scan", true}), "");
    }

    ScannerRef Create() {
        IClassFactory* factory = nullptr;
        EXPECT_EQ(CScanner::GetClassObject(CLSID_scanner, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
                  S_OK);
        if (!factory) return ScannerRef();
        IScanner* scanner = nullptr;
        EXPECT_EQ(factory->CreateInstance(nullptr, IID_IScanner, reinterpret_cast<void**>(&scanner)), S_OK);
        factory->Release();
        return ScannerRef(scanner);
    }

    // Opens a session; the handle, or 0 with the failure recorded.
    static ULONG Open(ScannerRef& scanner, const WCHAR* name, ULONG ioType = 5) {
        ULONG handle = 0, error = 77;
        HRESULT hr = scanner->OpenScannerSession(const_cast<LPWSTR>(name), ioType, &handle, &error);
        EXPECT_EQ(hr, S_OK);
        EXPECT_EQ(error, 0u);
        return handle;
    }

    qvtest::ScopedRoot m_root;
    ScopedEngineScript m_engines;
};

}  // namespace scannertest
