// A small record of a device's identity: serial number, a second text and the connection type.
#include "foundation/utils/DeviceIdUtils.h"

#include "foundation/logging/LogFunction.h"
#include "foundation/utils/UtilsLog.h"

namespace QVUtils {

namespace {

QVLogging::CLogSourceFile g_sourceFile(u"DeviceIDUtils");

DWORD ConnectionTypeOf(const std::u16string& connection) {
    if (connection == u"USB") return 1;
    if (connection == u"NW") return 2;
    if (connection == u"BT") return 4;
    return 7;
}

}  // namespace

CQVDeviceID::CQVDeviceID() : m_connectionType(0) {
    QVLogging::CLogFunction log(UtilsLogModule(), &g_sourceFile, u"QVUtils::CQVDeviceID::CQVDeviceID", __LINE__);
}

CQVDeviceID::CQVDeviceID(const std::u16string& serialNumber, const std::u16string& connection)
    : m_serialNumber(serialNumber), m_connectionType(ConnectionTypeOf(connection)) {}

CQVDeviceID::~CQVDeviceID() {
    QVLogging::CLogFunction log(UtilsLogModule(), &g_sourceFile, u"QVUtils::CQVDeviceID::~CQVDeviceID", __LINE__);
}

}  // namespace QVUtils
