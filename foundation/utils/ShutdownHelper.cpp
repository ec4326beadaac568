// The per-model shutdown message.
#include "foundation/utils/ShutdownHelper.h"

#include "foundation/logging/LogFunction.h"
#include "foundation/utils/UtilsLog.h"
#include "foundation/winapi/UserApi.h"

namespace QVUtils {

namespace {
QVLogging::CLogSourceFile g_sourceFile(u"ShutdownHelper");
}  // namespace

// The same model name always yields the same id within the session, so separate programs agree on
// it; for example "Model A 1" is registered as "WM_ZQ_SHUTDOWN_MESSAGE_Model_A_1".
UINT CShutdownHelper::GetWmShutdownMessage(const std::u16string& modelName) {
    QVLogging::CLogFunctionT<int> log(&QVLogging::LogReturn, UtilsLogModule(), &g_sourceFile,
                                      u"QVUtils::CShutdownHelper::GetWmShutdownMessage", __LINE__, 0, false,
                                      u"GetWmShutdownMessage(%s)", modelName);
    std::u16string name = u"WM_ZQ_SHUTDOWN_MESSAGE_" + modelName;
    for (char16_t& c : name)
        if (c == u' ') c = u'_';
    UINT id = QVWinApi::g_pUserApi->RegisterWindowMessageW(name.c_str());
    // The id is stored on the log object so that it is logged as the return value; an id of 0 from
    // the registration is returned as it is.
    log.m_value = static_cast<int>(id);
    return id;
}

}  // namespace QVUtils
