// scan: scans from a device to image files through the scanner object, created through COM as a
// client creates it. By default the device is built in: the device emulator as a child process on
// an ephemeral loopback port, playing a duplex-feeder scanner, with the scanner laid out in a
// fresh private platform root where `imagelink` is registered; the child and the root go at exit,
// also after an interrupt.
#include <windows.h>

#include "scanner/contract/DriverErrors.h"
#include "scanner/contract/ScannerInterfaces.h"
#include "tests/support/ScanDeviceFixture.h"
#include "tools/scan/ImageFiles.h"
#include "tools/scan/ScanOptions.h"

#include "platform/text.h"

#include <signal.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace qvscan;

std::atomic<bool> g_interrupted{false};

void OnInterrupt(int) { g_interrupted = true; }

constexpr ULONG kLockTimeoutMs = 30000;
constexpr const char* kVersion = "scan 1.0";
// Sheets in the built-in device's feeder.
constexpr int kBuiltInSheets = 5;

struct ComPtrs {
    IScanner* scanner = nullptr;
    IADF3* adf = nullptr;
    ICompression* compression = nullptr;
    ~ComPtrs() {
        if (compression) compression->Release();
        if (adf) adf->Release();
        if (scanner) scanner->Release();
    }
};

bool RegisterImagelink(std::string& error) {
    HMODULE library = LoadLibraryW(plat::Utf8ToUtf16(QV_IMAGELINK_PATH).c_str());
    if (!library) {
        error = "imagelink cannot be loaded from " QV_IMAGELINK_PATH;
        return false;
    }
    auto reg = reinterpret_cast<HRESULT(STDMETHODCALLTYPE*)()>(
        reinterpret_cast<void*>(GetProcAddress(library, "DllRegisterServer")));
    const HRESULT hr = reg ? reg() : E_FAIL;
    FreeLibrary(library);
    if (FAILED(hr)) error = "imagelink could not be registered";
    return SUCCEEDED(hr);
}

int ListDevices() {
    static const GUID kImageClass = {0x6BDD1FC6, 0x810F, 0x11D0, {0xBE, 0xC7, 0x08, 0x00, 0x2B, 0xE2, 0x09, 0x2F}};
    HKEY classKey = SetupDiOpenClassRegKey(&kImageClass, KEY_READ);
    if (classKey == reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE)) {
        std::printf("No scanners were identified.\n");
        return 0;
    }
    int found = 0;
    for (DWORD i = 0; i < 1000; ++i) {
        WCHAR name[261] = {};
        DWORD chars = 261;
        const LONG status = RegEnumKeyExW(classKey, i, name, &chars, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS) break;
        if (status != ERROR_SUCCESS) continue;
        WCHAR friendly[261] = {};
        DWORD bytes = sizeof(friendly) - sizeof(WCHAR);
        if (RegGetValueW(classKey, name, u"FriendlyName", RRF_RT_REG_SZ, nullptr, friendly, &bytes) != ERROR_SUCCESS)
            continue;
        std::printf("device `%s' is a %s scanner\n", plat::Utf16ToUtf8(name).c_str(),
                    plat::Utf16ToUtf8(friendly).c_str());
        ++found;
    }
    RegCloseKey(classKey);
    if (!found) std::printf("No scanners were identified.\n");
    return 0;
}

class Scan {
public:
    Scan(const ScanOptions& options) : m_o(options) {}
    ~Scan() { Close(); }

    int Run() {
        CLSID clsid = GUID_NULL;
        if (FAILED(CLSIDFromProgID(u"GLYXODriver.scanner", &clsid)) ||
            FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IScanner,
                                    reinterpret_cast<void**>(&m_com.scanner))) ||
            FAILED(m_com.scanner->QueryInterface(IID_IADF3, reinterpret_cast<void**>(&m_com.adf))) ||
            FAILED(m_com.scanner->QueryInterface(IID_ICompression, reinterpret_cast<void**>(&m_com.compression))))
            return Fail("the scanner object cannot be created (is imagelink registered?)", S_OK, 0);
        ULONG err = 0;
        const std::u16string device = plat::Utf8ToUtf16(m_o.device.empty() ? "0000" : m_o.device);
        HRESULT hr = m_com.scanner->OpenScannerSession(const_cast<LPWSTR>(device.c_str()), 5, &m_session, &err);
        if (FAILED(hr)) return Fail("the device cannot be opened", hr, err);
        m_open = true;
        hr = m_com.scanner->LockScanner(m_session, PROCESS, kLockTimeoutMs, &err);
        if (FAILED(hr)) return Fail("the scanner cannot be locked", hr, err);
        m_locked = true;

        const bool feeder = m_o.source != Source::Flatbed;
        SCANNER_CAPABILITIES flatbed = {};
        ADF3_CAPABILITIES adf = {};
        COMPRESSION_CAPABILITIES compression = {};
        if (FAILED(hr = m_com.scanner->GetScannerCapabilities(m_session, &flatbed, &err)))
            return Fail("the scanner's capabilities cannot be read", hr, err);
        if (FAILED(hr = m_com.adf->GetADF3Capabilities(m_session, &adf, &err)))
            return Fail("the feeder's capabilities cannot be read", hr, err);
        if (FAILED(hr = m_com.compression->GetCompressionCapabilities(m_session, &compression, &err)))
            return Fail("the compression capabilities cannot be read", hr, err);
        if (feeder && !adf.byHasADF) return Fail("the device has no feeder", S_OK, 0);
        if (m_o.source == Source::AdfDuplex && !(adf.dwADFOptionsSupported & T_ADF_DUPLEX))
            return Fail("the device's feeder does not scan both sides", S_OK, 0);
        if (m_o.jpeg &&
            FAILED(hr = m_com.compression->SetCompressionType(m_session, T_COMPRESS_JPEG, &err)))
            return Fail("the device does not send JPEG", hr, err);
        if (feeder) {
            const ULONG options = (m_o.source == Source::AdfDuplex ? T_ADF_DUPLEX : 0) | T_ADF_MULTIPAGE_FLOW;
            if (FAILED(hr = m_com.adf->SetADFOptions(m_session, options, &err)))
                return Fail("the feeder options cannot be set", hr, err);
        }

        SCANNER_PARAMETERS params = {};
        const ULONG maxWidth = feeder ? adf.dwMaximumWidth : flatbed.dwMaximumWidth;
        const ULONG maxHeight = feeder ? adf.dwMaximumHeight : flatbed.dwMaximumHeight;
        params.dwLeft = m_o.left ? static_cast<ULONG>(MillimetresToDots(*m_o.left)) : 0;
        params.dwTop = m_o.top ? static_cast<ULONG>(MillimetresToDots(*m_o.top)) : 0;
        params.dwWidth = m_o.width ? static_cast<ULONG>(MillimetresToDots(*m_o.width)) : maxWidth - params.dwLeft;
        params.dwLength = m_o.height ? static_cast<ULONG>(MillimetresToDots(*m_o.height)) : maxHeight - params.dwTop;
        if (params.dwLeft >= maxWidth || params.dwTop >= maxHeight) return Fail("the scan area lies outside the source", S_OK, 0);
        params.dwScanMode = m_o.mode == Mode::Color ? SCAN_MODE_COLOR : m_o.mode == Mode::Gray ? SCAN_MODE_GREYSCALE
                                                                                            : SCAN_MODE_BW;
        params.byBitsPerChannel = m_o.mode == Mode::Lineart ? 1 : 8;
        params.wXResolution = params.wYResolution = static_cast<USHORT>(m_o.resolution);
        params.wScanMethod = feeder ? 1 : 0;
        if (FAILED(hr = m_com.scanner->SetScannerParameters(m_session, &params, &err)))
            return Fail("the scan settings were refused", hr, err);
        BUFFER_INFO info = {};
        if (FAILED(hr = m_com.scanner->GetBufferInfo(m_session, &params, &info, &err)))
            return Fail("the scan settings were refused", hr, err);

        if (feeder) {
            m_com.adf->ADFStartJob(m_session, &err);
            m_adfJob = true;
        }
        const long first = m_o.batchStart.value_or(1);
        const long limit = m_o.batch ? m_o.batchCount.value_or(feeder ? 100000 : 1) : 1;
        long done = 0;
        for (; done < limit && !g_interrupted; ++done) {
            if (feeder && done > 0) {
                BYTE ready = 0;
                const bool duplexBack = m_o.source == Source::AdfDuplex && done % 2 == 1;
                if (!duplexBack && (FAILED(m_com.adf->ADFIsReady(m_session, &ready, &err)) || !ready)) break;
            }
            PageImage page;
            page.width = info.dwPixelWidth;
            page.channels = m_o.mode == Mode::Color ? 3 : 1;
            page.bits = m_o.mode == Mode::Lineart ? 1 : 8;
            page.stride = info.dwBytesPerLine;
            const int result = ScanPage(info, page, done + 1);
            if (result < 0) break;  // the feeder ran out
            if (result > 0) return result;
            const int written = WritePage(page, first + done);
            if (written) return written;
        }
        if (g_interrupted) return Fail("interrupted", S_OK, 0);
        if (done == 0) return Fail("no page was scanned", S_OK, 0);
        return 0;
    }

private:
    int Fail(const char* what, HRESULT hr, ULONG err) {
        std::fprintf(stderr, "scan: %s", what);
        if (FAILED(hr) || err) std::fprintf(stderr, " (0x%08X, driver error %lu)", static_cast<unsigned>(hr), static_cast<unsigned long>(err));
        std::fprintf(stderr, "\n");
        return 1;
    }

    // 0 with the page; -1 when the feeder had no page to start; 1 on failure.
    int ScanPage(const BUFFER_INFO& info, PageImage& page, long number) {
        ULONG err = 0;
        HRESULT hr = m_com.scanner->StartScan(m_session, &err);
        if (FAILED(hr)) {
            if (m_o.source != Source::Flatbed && number > 1) return -1;
            return Fail("the scan did not start", hr, err);
        }
        const ULONG block = 64;
        std::vector<BYTE> buffer(size_t(block) * info.dwBytesPerLine);
        const size_t lineLimit = info.dwPixelHeight;
        bool ended = false;
        // Bounded: at most the page's lines and a few empty answers.
        for (int calls = 0; calls < 1000000 && !ended && !g_interrupted; ++calls) {
            ULONG got = 0;
            hr = m_com.scanner->ReadScanEx(m_session, buffer.data(), static_cast<ULONG>(buffer.size()), &got, &err);
            page.rows.insert(page.rows.end(), buffer.begin(), buffer.begin() + got);
            if (m_o.progress)
                std::fprintf(stderr, "\rpage %ld: %zu of %zu lines", number, page.rows.size() / info.dwBytesPerLine,
                             lineLimit);
            if (hr == S_FALSE || (hr == E_FAIL && err == GERR_SCANNER_END_OF_PAGE)) ended = true;
            else if (FAILED(hr)) {
                m_com.scanner->StopScan(m_session, &err);
                return Fail("the page could not be read", hr, err);
            }
            if (page.rows.size() / info.dwBytesPerLine >= lineLimit && m_o.source == Source::Flatbed) ended = true;
        }
        if (m_o.progress) std::fprintf(stderr, "\n");
        hr = m_com.scanner->StopScan(m_session, &err);
        if (FAILED(hr) && !g_interrupted) return Fail("the page could not be ended", hr, err);
        page.height = static_cast<unsigned>(page.rows.size() / info.dwBytesPerLine);
        return 0;
    }

    int WritePage(const PageImage& page, long number) {
        std::string name = m_o.batch ? BatchFileName(m_o.batchPattern, number) : m_o.outputFile;
        std::FILE* out = name.empty() ? stdout : std::fopen(name.c_str(), "wb");
        if (!out) {
            std::fprintf(stderr, "scan: %s cannot be written\n", name.c_str());
            return 1;
        }
        std::string error;
        const bool ok = m_o.format == Format::Png ? WritePng(out, page, error) : WritePnm(out, page);
        if (out != stdout && std::fclose(out) != 0) return Fail("the image file could not be closed", S_OK, 0);
        if (!ok) {
            std::fprintf(stderr, "scan: %s: %s\n", name.empty() ? "standard output" : name.c_str(),
                         error.empty() ? "write failed" : error.c_str());
            return 1;
        }
        if (m_o.progress && !name.empty()) std::fprintf(stderr, "Scanned page %ld to %s\n", number, name.c_str());
        return 0;
    }

    void Close() {
        ULONG err = 0;
        if (m_adfJob) m_com.adf->ADFEndJob(m_session, &err);
        if (m_locked) m_com.scanner->UnlockScanner(m_session, &err);
        if (m_open) m_com.scanner->CloseScannerSession(m_session, &err);
        m_adfJob = m_locked = m_open = false;
    }

    const ScanOptions& m_o;
    ComPtrs m_com;
    ULONG m_session = 0;
    bool m_open = false, m_locked = false, m_adfJob = false;
};

}  // namespace

int main(int argc, char** argv) {
    ScanOptions options;
    std::string error;
    if (!ParseScanOptions(std::vector<std::string>(argv + 1, argv + argc), options, error)) {
        std::fprintf(stderr, "scan: %s\nTry 'scan --help'.\n", error.c_str());
        return 1;
    }
    if (options.help) {
        std::fputs(UsageText(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("%s\n", kVersion);
        return 0;
    }
    struct sigaction action = {};
    action.sa_handler = OnInterrupt;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    int rc = 0;
    {
        std::unique_ptr<qvtest::ScanDevice> builtIn;
        if (options.device.empty()) {
            // The built-in device: its own root first, then imagelink registered in it.
            builtIn = std::make_unique<qvtest::ScanDevice>(qvtest::ScanProfile::Duplex);
            builtIn->Emulator().SetScanner("sheets=" + std::to_string(kBuiltInSheets) + "\n");
            if (!builtIn->Start(error)) {
                std::fprintf(stderr, "scan: the built-in device did not start: %s\n", error.c_str());
                return 1;
            }
            if (!RegisterImagelink(error)) {
                std::fprintf(stderr, "scan: %s\n", error.c_str());
                return 1;
            }
        } else if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
            std::fprintf(stderr, "scan: COM cannot start\n");
            return 1;
        }
        if (options.listDevices) {
            rc = ListDevices();
        } else {
            Scan scan(options);
            rc = scan.Run();
        }
        if (!builtIn) CoUninitialize();
    }
    return rc;
}
