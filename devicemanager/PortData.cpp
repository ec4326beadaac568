// One port-monitor transceive exchange: the monitor's handle and the port record.
#include "devicemanager/PortData.h"

#include "devicemanager/DeviceManagerErrors.h"
#include "devicemanager/DeviceManagerLog.h"
#include "foundation/logging/LogFunction.h"
#include "foundation/winapi/SpoolerApi.h"

#include <cstring>

namespace QVDeviceManager {

namespace {

QVLogging::CLogSourceFile g_sourceFile(u"PortData");

// Zeroes memory in a way the compiler keeps even right before the memory is freed.
void Wipe(void* memory, size_t size) {
    volatile BYTE* bytes = static_cast<volatile BYTE*>(memory);
    for (size_t i = 0; i < size; ++i) bytes[i] = 0;
}

// A field takes 63 characters plus its terminator: a 63-character name fits, and 64 characters are
// refused.
bool FitsField(const std::u16string& text) {
    return text.size() <= kPortRecordFieldChars;
}

void CopyField(WCHAR (&field)[kPortRecordFieldChars + 1], const std::u16string& text) {
    // Zeroing all 128 bytes first supplies the terminator and the zero padding after the text.
    // Callers check FitsField first; a longer text would be copied past the field.
    Wipe(field, sizeof(field));
    std::memcpy(field, text.data(), text.size() * sizeof(WCHAR));
}

}  // namespace

CPortData::CPortData(bool withRecord) {
    if (withRecord) {
        m_pRecord = std::make_unique<PortRecord>();
        // The record starts all zero, so unused bytes are zero before SetPortData fills them.
        Wipe(m_pRecord.get(), sizeof(PortRecord));
    }
}

CPortData::~CPortData() {
    // The handle is closed before the record is wiped and then freed by unique_ptr.
    if (m_hXcv) ClosePrinter();
    if (m_pRecord) Wipe(m_pRecord.get(), sizeof(PortRecord));
}

HRESULT CPortData::OpenTransceiveInterface(const std::u16string& modelName) {
    QVLogging::CLogFunction log(DeviceManagerLogModule(), &g_sourceFile,
                                u"QVDeviceManager::CPortData::OpenTransceiveInterface", __LINE__);
    // The name depends on the record: a model "X" gives ",XcvMonitor Discovery Port Monitor (X)";
    // without a record the local port monitor is named.
    m_sXcvName = m_pRecord ? u",XcvMonitor Discovery Port Monitor (" + modelName + u")" : u",XcvMonitor Local Port";
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, SERVER_ACCESS_ADMINISTER};
    HANDLE handle = nullptr;
    // On failure m_hXcv keeps its earlier value, while m_sXcvName is already updated for the log
    // line.
    if (!QVWinApi::g_pSpoolerApi->OpenPrinterW(m_sXcvName.data(), &handle, &defaults)) {
        log.Log(QVLogging::LOG_ERROR, __LINE__, u"OpenPrinter for '%s' failed with err = %d", m_sXcvName,
                GetLastError());
        return log.m_hr = DMError_Unexpected;
    }
    m_hXcv = handle;
    return log.m_hr = S_OK;
}

HRESULT CPortData::SetPortData(const std::u16string& portName, const std::u16string& serialNumber,
                               const std::u16string& modelName) {
    QVLogging::CLogFunction log(DeviceManagerLogModule(), &g_sourceFile, u"QVDeviceManager::CPortData::SetPortData",
                                __LINE__);
    if (m_pRecord) {
        // All three lengths are checked before any copy, so a refusal leaves the record and
        // m_sPortName unchanged.
        if (!FitsField(portName) || !FitsField(serialNumber) || !FitsField(modelName)) {
            log.Log(QVLogging::LOG_ERROR, __LINE__, u"Port data longer than %d characters refused",
                    static_cast<int>(kPortRecordFieldChars));
            return log.m_hr = DMError_InvalidArg;
        }
        CopyField(m_pRecord->portName, portName);
        CopyField(m_pRecord->serialNumber, serialNumber);
        CopyField(m_pRecord->modelName, modelName);
    }
    // The name is stored even without a record; the port name then becomes the command input
    // itself.
    m_sPortName = portName;
    return log.m_hr = S_OK;
}

std::u16string CPortData::GetPortName() const {
    return m_sPortName;
}

void CPortData::ClosePrinter() {
    QVLogging::CLogFunction log(DeviceManagerLogModule(), &g_sourceFile, u"QVDeviceManager::CPortData::ClosePrinter",
                                __LINE__);
    HANDLE handle = m_hXcv;
    // The member is cleared before closing, so the destructor does not close the handle a second
    // time even if ClosePrinter fails.
    m_hXcv = nullptr;
    if (!QVWinApi::g_pSpoolerApi->ClosePrinter(handle)) {
        log.Log(QVLogging::LOG_ERROR, __LINE__, u"ClosePrinter for '%s' failed with err = %d", m_sXcvName,
                GetLastError());
    }
}

const BYTE* CPortData::GetCommandInput(DWORD& size) const {
    if (m_pRecord) {
        size = sizeof(PortRecord);
        return reinterpret_cast<const BYTE*>(m_pRecord.get());
    }
    // The size counts the terminator: "IP_1" gives (4 + 1) * 2 = 10 bytes.
    size = static_cast<DWORD>((m_sPortName.size() + 1) * sizeof(WCHAR));
    return reinterpret_cast<const BYTE*>(m_sPortName.c_str());
}

HRESULT CPortData::MakeDeletionRecord(const std::u16string& portName, PortDeletionRecord& record) {
    // The wipe comes before the length check, so a refused name leaves an all-zero record.
    Wipe(&record, sizeof(record));
    if (!FitsField(portName)) return DMError_InvalidArg;
    CopyField(record.portName, portName);
    return S_OK;
}

}  // namespace QVDeviceManager
