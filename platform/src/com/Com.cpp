// COM: per-thread initialisation, class creation through the registry (in-process servers and the
// libraries that stand in for local servers), GUID texts.
#include "ComInternal.h"

#include "win/module.h"
#include "win/objbase.h"
#include "win/registry.h"

#include "platform/text.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

struct ThreadCom {
    int count = 0;
    DWORD model = 0;
    ~ThreadCom();
};
std::atomic<int> g_multithreaded{0};  // threads in the multithreaded apartment
thread_local ThreadCom t_com;

ThreadCom::~ThreadCom() {
    if (count > 0 && model == COINIT_MULTITHREADED) g_multithreaded.fetch_sub(1);
}

int HexValue(WCHAR c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// Parses exactly "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
bool ParseBracedGuid(std::u16string_view text, GUID& guid) {
    // The length test comes first, so every index read below stays inside the text. For example,
    // "{00112233-4455-6677-8899-AABBCCDDEEFF}" is 38 characters long, with the closing brace at
    // index 37.
    if (text.size() != 38 || text[0] != u'{' || text[37] != u'}') return false;
    BYTE bytes[16];
    size_t pos = 1;
    int index = 0;
    // The groups count bytes, not characters: 4+2+2+2+6 = 16 bytes, each made of two hex digits.
    // Tracing pos: it starts at 1 and reaches 9, 14, 19 and 24 after the first four groups, where
    // a dash must stand. After the last group it reaches 37, where no dash is read.
    for (int group : {4, 2, 2, 2, 6}) {
        for (int i = 0; i < group; ++i, pos += 2) {
            int hi = HexValue(text[pos]), lo = HexValue(text[pos + 1]);
            if (hi < 0 || lo < 0) return false;
            bytes[index++] = static_cast<BYTE>(hi * 16 + lo);
        }
        if (pos < 37) {
            if (text[pos] != u'-') return false;
            ++pos;
        }
    }
    if (pos != 37) return false;
    // The first three fields are built most significant byte first, in text order, so
    // "{00112233-4455-6677-..." gives Data1 0x00112233, Data2 0x4455 and Data3 0x6677. The last
    // eight bytes go into Data4 unchanged.
    guid.Data1 = (DWORD(bytes[0]) << 24) | (DWORD(bytes[1]) << 16) | (DWORD(bytes[2]) << 8) | bytes[3];
    guid.Data2 = static_cast<WORD>((bytes[4] << 8) | bytes[5]);
    guid.Data3 = static_cast<WORD>((bytes[6] << 8) | bytes[7]);
    std::memcpy(guid.Data4, bytes + 8, 8);
    return true;
}

// The default value of a key below HKEY_CLASSES_ROOT, or empty.
std::u16string ClassesDefault(const std::u16string& subKey) {
    // RegGetValueW takes the size in bytes, here 2048. A missing key, a value that is not REG_SZ
    // and a value too long for the buffer all return empty text, and callers cannot tell these
    // cases apart.
    WCHAR buffer[1024];
    DWORD size = sizeof(buffer);
    if (RegGetValueW(HKEY_CLASSES_ROOT, subKey.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, buffer, &size) !=
        ERROR_SUCCESS)
        return {};
    return std::u16string(buffer);
}

// The map is keyed by the exact path text read from the registry, so a library is loaded once per
// distinct spelling of its path.
struct LoadedServers {
    std::mutex lock;
    std::map<std::u16string, HMODULE> libraries;  // kept loaded for the life of the process
};

LoadedServers& Servers() {
    // The object is allocated once and never destroyed, so calls made while other statics are
    // being torn down at exit still find a live lock and map.
    static LoadedServers* servers = new LoadedServers();
    return *servers;
}

HRESULT LoadServer(const std::u16string& path, LPFNGETCLASSOBJECT& entry) {
    LoadedServers& servers = Servers();
    std::lock_guard<std::mutex> guard(servers.lock);
    // operator[] inserts a null handle for a path it has not seen. The erase below removes that
    // entry again when loading fails, so a failing path is tried afresh on the next call rather
    // than remembered. The lock is held across LoadLibraryW, so loads happen one at a time.
    HMODULE& library = servers.libraries[path];
    if (!library) library = LoadLibraryW(path.c_str());
    if (!library) {
        servers.libraries.erase(path);
        return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
    }
    // The function pointer is converted through void*. A library that loads but does not export
    // DllGetClassObject gives CO_E_ERRORINDLL and still stays in the map.
    entry = reinterpret_cast<LPFNGETCLASSOBJECT>(reinterpret_cast<void*>(GetProcAddress(library, "DllGetClassObject")));
    return entry ? S_OK : CO_E_ERRORINDLL;
}

bool ComReady() {
    // Any thread that has joined the multithreaded apartment makes COM usable on every thread,
    // including threads that never called CoInitializeEx.
    return t_com.count > 0 || g_multithreaded.load() > 0;
}

}  // namespace

bool plat::com::ThreadInApartment() { return ComReady(); }

// Masking leaves either COINIT_APARTMENTTHREADED or zero, which is COINIT_MULTITHREADED, so the
// other flags in dwCoInit are ignored. A nested call with the same model only raises the count and
// returns S_FALSE. A call with a different model returns RPC_E_CHANGED_MODE and leaves the count
// alone: apartment followed by multithreaded gives that error with the count still at 1.
HRESULT WINAPI CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit) {
    if (pvReserved) return E_INVALIDARG;
    DWORD model = dwCoInit & COINIT_APARTMENTTHREADED;
    if (t_com.count > 0) {
        if (t_com.model != model) return RPC_E_CHANGED_MODE;
        ++t_com.count;
        return S_FALSE;
    }
    t_com.count = 1;
    t_com.model = model;
    // Only a thread's first initialisation adds to the shared count. It is given back when
    // CoUninitialize brings the count to zero, or by the thread-exit destructor.
    if (model == COINIT_MULTITHREADED) g_multithreaded.fetch_add(1);
    return S_OK;
}

HRESULT WINAPI CoInitialize(LPVOID pvReserved) {
    return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED);
}

void WINAPI CoUninitialize() {
    // Calls beyond the number of initialisations do nothing.
    if (t_com.count <= 0) return;
    if (--t_com.count == 0 && t_com.model == COINIT_MULTITHREADED) g_multithreaded.fetch_sub(1);
}

// The lookup order is the built-in classes (no registry involved), then InprocServer32 when an
// in-process context is asked for, then LocalServer32. pvReserved is ignored.
HRESULT WINAPI CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID pvReserved, REFIID riid, LPVOID* ppv) {
    (void)pvReserved;
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // The check comes before the built-in lookup, so the Global Interface Table also needs an
    // initialised thread.
    if (!ComReady()) return CO_E_NOTINITIALIZED;
    if (IClassFactory* builtIn = plat::com::BuiltInClassObject(rclsid)) return builtIn->QueryInterface(riid, ppv);
    // 39 is the 38 characters of the braced text plus the terminator. This produces keys such as
    // CLSID\{...}\InprocServer32 with upper-case hex digits.
    WCHAR text[39];
    StringFromGUID2(rclsid, text, 39);
    const std::u16string classKey = u"CLSID\\" + std::u16string(text);
    std::u16string path;
    if (dwClsContext & (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER))
        path = ClassesDefault(classKey + u"\\InprocServer32");
    // no server runs in a process of its own here: a local server is a library that plays the
    // serving process's part, loaded into the caller
    if (path.empty() && (dwClsContext & CLSCTX_LOCAL_SERVER)) path = ClassesDefault(classKey + u"\\LocalServer32");
    // This also covers context flags that include neither in-process nor local servers.
    if (path.empty()) return REGDB_E_CLASSNOTREG;
    LPFNGETCLASSOBJECT entry = nullptr;
    if (HRESULT hr = LoadServer(path, entry); FAILED(hr)) return hr;
    // The server's own DllGetClassObject decides which riid it supports. The library stays loaded
    // whatever it answers.
    return entry(rclsid, riid, ppv);
}

// Each loaded library's DllCanUnloadNow is called when it exports one, but the answer is
// discarded: no library is freed and the map is unchanged.
void WINAPI CoFreeUnusedLibrariesEx(DWORD dwUnloadDelay, DWORD dwReserved) {
    (void)dwUnloadDelay;
    (void)dwReserved;
    // The libraries are asked outside the lock: a server's answer may itself create objects.
    std::vector<HMODULE> libraries;
    {
        LoadedServers& servers = Servers();
        std::lock_guard<std::mutex> guard(servers.lock);
        // Entries are erased only by the failing call that inserted them, under the same lock, so
        // the copied handles remain loaded after the lock is released.
        for (const auto& entry : servers.libraries) libraries.push_back(entry.second);
    }
    for (HMODULE library : libraries) {
        auto canUnload =
            reinterpret_cast<LPFNCANUNLOADNOW>(reinterpret_cast<void*>(GetProcAddress(library, "DllCanUnloadNow")));
        if (canUnload) canUnload();
    }
}

// The object is reached through the class object's IClassFactory. The factory reference from
// CoGetClassObject is released whether CreateInstance succeeds or not.
HRESULT WINAPI CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    IClassFactory* factory = nullptr;
    HRESULT hr = CoGetClassObject(rclsid, dwClsContext, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr)) return hr;
    // This covers a server that reports success but leaves the pointer null.
    if (!factory) return CO_E_ERRORINDLL;
    hr = factory->CreateInstance(pUnkOuter, riid, ppv);
    factory->Release();
    return hr;
}

// A null text gives GUID_NULL with S_OK. Braced text is parsed directly. Text that starts with '{'
// but does not parse fails without a ProgID lookup, and anything else is treated as a ProgID.
HRESULT WINAPI CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid) {
    if (!pclsid) return E_INVALIDARG;
    *pclsid = GUID_NULL;
    if (!lpsz) return S_OK;
    std::u16string_view text(lpsz);
    if (ParseBracedGuid(text, *pclsid)) return S_OK;
    if (!text.empty() && text.front() == u'{') return CO_E_CLASSSTRING;
    return CLSIDFromProgID(lpsz, pclsid);
}

HRESULT WINAPI CLSIDFromProgID(LPCOLESTR lpszProgID, LPCLSID lpclsid) {
    if (!lpclsid || !lpszProgID) return E_INVALIDARG;
    *lpclsid = GUID_NULL;
    std::u16string progId(lpszProgID);
    // HKEY_CLASSES_ROOT\<ProgID>\CLSID holds the braced text; a version-independent ProgID may
    // name its current version through CurVer instead.
    for (int step = 0; step <= 4; ++step) {
        // A backslash would let the name reach a different key path, and an empty name is what a
        // missing CurVer produces, so either ends the walk.
        if (progId.empty() || progId.size() > 255 || progId.find(u'\\') != std::u16string::npos) break;
        std::u16string clsid = ClassesDefault(progId + u"\\CLSID");
        if (!clsid.empty()) {
            if (ParseBracedGuid(clsid, *lpclsid)) return S_OK;
            // A CLSID value that is not valid braced text ends the walk with CO_E_CLASSSTRING
            // rather than falling back to CurVer.
            break;
        }
        progId = ClassesDefault(progId + u"\\CurVer");
    }
    *lpclsid = GUID_NULL;
    return CO_E_CLASSSTRING;
}

HRESULT WINAPI IIDFromString(LPCOLESTR lpsz, LPGUID lpiid) {
    if (!lpiid) return E_INVALIDARG;
    *lpiid = GUID_NULL;
    if (!lpsz) return S_OK;
    // Only braced text is accepted here; there is no ProgID fallback as CLSIDFromString has.
    if (ParseBracedGuid(lpsz, *lpiid)) return S_OK;
    *lpiid = GUID_NULL;
    return E_INVALIDARG;
}

int WINAPI StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax) {
    // The text needs 39 characters: brace, 32 digits, 4 dashes, brace and terminator. Success
    // returns 39, the count including the terminator, and a smaller buffer returns 0 with nothing
    // written.
    if (!lpsz || cchMax < 39) return 0;
    static const char digits[] = "0123456789ABCDEF";
    BYTE bytes[16] = {static_cast<BYTE>(rguid.Data1 >> 24), static_cast<BYTE>(rguid.Data1 >> 16),
                      static_cast<BYTE>(rguid.Data1 >> 8),  static_cast<BYTE>(rguid.Data1),
                      static_cast<BYTE>(rguid.Data2 >> 8),  static_cast<BYTE>(rguid.Data2),
                      static_cast<BYTE>(rguid.Data3 >> 8),  static_cast<BYTE>(rguid.Data3)};
    std::memcpy(bytes + 8, rguid.Data4, 8);
    int pos = 0;
    lpsz[pos++] = u'{';
    for (int i = 0; i < 16; ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give groups of 8-4-4-4-12 digits. The byte order
        // matches ParseBracedGuid, so the output parses back to the same GUID.
        if (i == 4 || i == 6 || i == 8 || i == 10) lpsz[pos++] = u'-';
        lpsz[pos++] = static_cast<WCHAR>(digits[bytes[i] >> 4]);
        lpsz[pos++] = static_cast<WCHAR>(digits[bytes[i] & 15]);
    }
    lpsz[pos++] = u'}';
    lpsz[pos++] = 0;
    return pos;
}

HRESULT WINAPI StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz) {
    if (!lplpsz) return E_INVALIDARG;
    *lplpsz = static_cast<LPOLESTR>(CoTaskMemAlloc(39 * sizeof(OLECHAR)));
    if (!*lplpsz) return E_OUTOFMEMORY;
    StringFromGUID2(rclsid, *lplpsz, 39);
    return S_OK;
}

LPVOID WINAPI CoTaskMemAlloc(SIZE_T cb) {
    // A zero-byte request is rounded up to one byte, so a successful call always returns a block
    // that CoTaskMemFree can release.
    return std::malloc(cb ? cb : 1);
}

LPVOID WINAPI CoTaskMemRealloc(LPVOID pv, SIZE_T cb) {
    // A null pv acts as an allocation, and a size of zero becomes one byte, so realloc never
    // receives zero.
    return std::realloc(pv, cb ? cb : 1);
}

void WINAPI CoTaskMemFree(LPVOID pv) {
    // free(nullptr) does nothing, so a null pointer can be passed.
    std::free(pv);
}
