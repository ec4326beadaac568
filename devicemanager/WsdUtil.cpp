// Helpers shared by the WSD parts of the network devices.
#include "devicemanager/WsdUtil.h"

#include "devicemanager/PrintUtil.h"
#include "foundation/utils/PrintUtils.h"
#include "foundation/winapi/ComApi.h"
#include "foundation/winapi/SpoolerApi.h"

#include <cstdint>

namespace QVDeviceManager::Wsd {

std::vector<PrinterEntry> EnumPrinters() {
    std::vector<PrinterEntry> printers;
    QVWinApi::ISpoolerApi* spooler = QVWinApi::g_pSpoolerApi;
    const DWORD flags = PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS | PRINTER_ENUM_NETWORK;
    DWORD needed = 0, returned = 0;
    // A sizing call with no buffer: only `needed` matters, and its return value is not checked.
    spooler->EnumPrintersW(flags, nullptr, 5, nullptr, 0, &needed, &returned);
    // A zero size, or one above 64 MiB, gives an empty list.
    if (needed == 0 || needed > (64u << 20)) return printers;
    // uint64_t elements keep the records aligned; the +1 rounds up. Example: needed = 100 gives 13
    // elements, which is 104 bytes.
    std::vector<uint64_t> buffer(needed / sizeof(uint64_t) + 1);
    auto* bytes = reinterpret_cast<LPBYTE>(buffer.data());
    if (!spooler->EnumPrintersW(flags, nullptr, 5, bytes, needed, &needed, &returned)) return printers;
    const auto* info = reinterpret_cast<const PRINTER_INFO_5W*>(bytes);
    // Records are read only while the i-th one lies wholly inside the `needed` bytes the spooler
    // filled. Null names and ports become empty strings.
    for (DWORD i = 0; i < returned && (i + 1) * sizeof(PRINTER_INFO_5W) <= needed; ++i)
        printers.push_back({info[i].pPrinterName ? info[i].pPrinterName : u"", info[i].pPortName ? info[i].pPortName : u""});
    return printers;
}

bool IsProductWsdQueue(const PrinterEntry& printer, std::u16string& instanceId) {
    // Checked before any spooler data is read, so empty names and non-WSD ports cost no lookups.
    if (printer.name.empty() || !CPrintUtil::IsWSDPrinter(printer.port)) return false;
    std::u16string hardwareId;
    if (CPrintUtil::GetPrinterDataValue(printer.name.c_str(), u"PnPData", u"HardwareID", hardwareId) != 0 ||
        !QVUtils::CPrintUtils::IsThisMydevice(hardwareId))
        return false;
    return CPrintUtil::GetPrinterDataValue(printer.name.c_str(), u"PnPData", u"DeviceInstanceId", instanceId) == 0;
}

CComApartment::CComApartment() {
    // Under COM's rules, success includes S_FALSE (already initialised) and must be balanced by
    // CoUninitialize. A failed call, such as a thread in another apartment mode, is not balanced.
    m_bInitialised = SUCCEEDED(QVWinApi::g_pComApi->CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
}

CComApartment::~CComApartment() {
    if (m_bInitialised) QVWinApi::g_pComApi->CoUninitialize();
}

HRESULT CreateFunctionDiscovery(CComPtr<IFunctionDiscovery>& discovery) {
    // Released first so that a reused pointer drops its old reference before the out-parameter is
    // written.
    discovery.Release();
    return QVWinApi::g_pComApi->CoCreateInstance(CLSID_FunctionDiscovery, nullptr, CLSCTX_INPROC_SERVER,
                                                 IID_IFunctionDiscovery, reinterpret_cast<void**>(&discovery));
}

HRESULT GetPnpInstances(IFunctionDiscovery* discovery, CComPtr<IFunctionInstanceCollection>& instances) {
    instances.Release();
    HRESULT hr = discovery->GetInstanceCollection(FCTN_CATEGORY_PNP, nullptr, TRUE, &instances);
    // Turns success without a collection into E_POINTER, so callers can test the result alone.
    if (SUCCEEDED(hr) && !instances) hr = E_POINTER;
    return hr;
}

bool ReadText(IPropertyStore* store, REFPROPERTYKEY key, std::u16string& text, size_t maxChars) {
    PROPVARIANT value;
    PropVariantInit(&value);
    bool found = false;
    // Only a non-null VT_LPWSTR value counts. In every other case `text` is left as it was.
    if (SUCCEEDED(store->GetValue(key, &value)) && value.vt == VT_LPWSTR && value.pwszVal) {
        std::u16string read;
        // Stops at the terminator or after maxChars characters. With the default of 255, a
        // 300-character value keeps its first 255.
        for (size_t i = 0; i < maxChars && value.pwszVal[i]; ++i) read.push_back(value.pwszVal[i]);
        text = std::move(read);
        found = true;
    }
    PropVariantClear(&value);
    return found;
}

bool ReadList(IPropertyStore* store, REFPROPERTYKEY key, std::vector<std::u16string>& texts) {
    PROPVARIANT value;
    PropVariantInit(&value);
    bool found = false;
    // A found list is appended to `texts` without clearing it first. A list with no elements still
    // returns true.
    if (SUCCEEDED(store->GetValue(key, &value)) && value.vt == (VT_VECTOR | VT_LPWSTR)) {
        found = true;
        for (ULONG i = 0; i < value.calpwstr.cElems && value.calpwstr.pElems; ++i)
            if (value.calpwstr.pElems[i]) texts.emplace_back(value.calpwstr.pElems[i]);
    }
    PropVariantClear(&value);
    return found;
}

bool EqualsNoCase(const std::u16string& a, const std::u16string& b) {
    // An ordinal, case-insensitive comparison. Both lengths are passed, so neither string needs a
    // terminator.
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

}  // namespace QVDeviceManager::Wsd
