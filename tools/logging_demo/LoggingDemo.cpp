// Writes a log through the scope logger, as the libraries of the system do.
//
//   logging_demo                      nested scopes, one ending in an error result
//   logging_demo write TAG COUNT      COUNT error lines "TAG line NNNN" inside one scope
//   logging_demo hold FILE READY GO   holds FILE open exclusively: creates READY, waits for GO
//
// The log settings come from the registry of the platform root, as for any program.
#include <windows.h>

#include "foundation/logging/LogFunction.h"
#include "foundation/logging/LogModule.h"
#include "foundation/logging/LogSourceFile.h"

#include <cstdlib>
#include <cstring>
#include <string>

using namespace QVLogging;

namespace {

CLogModule g_module(u"LoggingDemo", __DATE__, __TIME__, nullptr, 30);
CLogSourceFile g_source(u"tools\\logging_demo\\LoggingDemo.cpp");

const HRESULT E_DEMO_PAGE_MISSING = static_cast<HRESULT>(0x83E8F4FE);

HRESULT ReadPage(int page) {
    CLogFunction log(&g_module, &g_source, u"QVDemo::CScanner::ReadPage", __LINE__, 0, false, u"page=%d", page);
    log.Log(LOG_INFO | 1, __LINE__, u"reading page %d", page);
    if (page == 2) {
        log.Log(LOG_ERROR, __LINE__, u"page %d is missing", page);
        log.m_hr = E_DEMO_PAGE_MISSING;
        SetLastError(ERROR_FILE_NOT_FOUND);
    }
    return log.m_hr;
}

bool Scan(int pages) {
    CLogFunctionT<bool> log(&LogReturn, &g_module, &g_source, u"QVDemo::CScanner::Scan", __LINE__, 0, false,
                            u"pages=%d", pages);
    HRESULT hr = S_OK;
    for (int page = 1; page <= pages && SUCCEEDED(hr); ++page) hr = ReadPage(page);
    log.Log(LOG_WARNING, __LINE__, u"scan ended with 0x%08X", static_cast<DWORD>(hr));
    log.m_value = SUCCEEDED(hr);
    SetLastError(0);
    return log.m_value;
}

int Demo() {
    CLogFunction log(&g_module, &g_source, u"QVDemo::Main", __LINE__);
    bool scanned = Scan(3);
    log.Log(LOG_STATUS, __LINE__, u"scanned: %s", scanned ? u"yes" : u"no");
    g_module.Log(nullptr, LOG_DEBUG, u"module line without a scope");
    return 0;
}

int Write(const char* tag, int count) {
    CLogFunction log(&g_module, &g_source, u"QVDemo::Writer::Run", __LINE__);
    for (int i = 0; i < count; ++i) log.Log(LOG_ERROR, __LINE__, u"%S line %04d", tag, i);
    return 0;
}

std::u16string Wide(const char* text) {
    std::u16string wide;
    for (const char* p = text; *p; ++p) wide.push_back(static_cast<unsigned char>(*p));
    return wide;
}

int Hold(const char* file, const char* ready, const char* go) {
    HANDLE held = CreateFileW(Wide(file).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (held == INVALID_HANDLE_VALUE) return 2;
    HANDLE marker = CreateFileW(Wide(ready).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (marker != INVALID_HANDLE_VALUE) CloseHandle(marker);
    for (int i = 0; i < 3000 && GetFileAttributesW(Wide(go).c_str()) == INVALID_FILE_ATTRIBUTES; ++i) Sleep(10);
    CloseHandle(held);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "write") == 0) return Write(argv[2], std::atoi(argv[3]));
    if (argc == 5 && std::strcmp(argv[1], "hold") == 0) return Hold(argv[2], argv[3], argv[4]);
    if (argc == 1) return Demo();
    return 1;
}
