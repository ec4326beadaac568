// A printer for tests: the emulator as a printer, laid out as the print command lays its own out;
// a job started with the clock held for the status interface.
#include "tests/support/PrintDeviceFixture.h"

#include "status/StatusEvents.h"

#include "platform/clock.h"
#include "platform/text.h"

#include <openssl/evp.h>

#include <chrono>
#include <filesystem>
#include <thread>

#ifndef QVTEST_PRINTWATCHMN
#define QVTEST_PRINTWATCHMN ""
#endif

namespace qvtest {

std::string PrintDevice::Sha256(const std::string& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned size = 0;
    EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha256(), nullptr);
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (unsigned i = 0; i < size; ++i) {
        text.push_back(kHex[digest[i] >> 4]);
        text.push_back(kHex[digest[i] & 15]);
    }
    return text;
}

PrintDevice::PrintDevice(std::string settings) : m_settings(std::move(settings)) {
    const std::string documents = m_root.Path() + "/emulator-documents";
    std::filesystem::create_directories(documents);
    m_emulator = std::make_unique<EmulatorProcess>(documents);
}

PrintDevice::~PrintDevice() { m_emulator->Stop(); }

bool PrintDevice::Start(std::string& error) {
    const std::string settings = "usb_path=" + plat::Utf16ToUtf8(UsbInterfacePath()) + "\n" + m_settings;
    if (!m_emulator->SetPrinter(settings) || !m_emulator->Start("", error)) return false;
    return qvkit::InstallPrinter(m_emulator->PrintPort(), QVTEST_PRINTWATCHMN, error);
}

bool StartHeldForStatusInterface(const std::u16string& printer, DWORD job, const std::function<void()>& start) {
    // The virtual clock moves only while every thread on it waits; this thread is on it and waits
    // on nothing of the platform's below (only on the host's clock), so the time stands still.
    plat::clock::StartVirtual(plat::clock::Now());
    start();
    const std::u16string name =
        QVStatusUtil::BuildStatusEventName(QVStatusUtil::kStartDocContinueEvent, printer, job);
    bool made = false;
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         !made && std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(std::chrono::milliseconds(5))) {
        // printwatch makes the continue event last: with it, all three are there
        if (HANDLE event = OpenEventW(SYNCHRONIZE, FALSE, name.c_str())) {
            CloseHandle(event);
            made = true;
        }
    }
    plat::clock::StopVirtual();
    return made;
}

}  // namespace qvtest
