// The registered window message that asks a product's programs to shut down.
#pragma once

#include <windows.h>

#include <string>

namespace QVUtils {

// No state: reentrant.
class CShutdownHelper {
public:
    // Registers "WM_ZQ_SHUTDOWN_MESSAGE_" + the model name with blanks as "_" (through the user
    // facade) and returns the message's id.
    static UINT GetWmShutdownMessage(const std::u16string& modelName);
};

}  // namespace QVUtils
