// The language of user-visible text: every language but Korean is shown in English.
#pragma once

#include <windows.h>

namespace QVUtils {

// Stateless apart from its table, built once: thread-safe.
class CLanguageMap {
public:
    // The LANGID to show text in, for a requested one (0: the user's interface language); the
    // process's "langid" switch overrides it.
    static LANGID MapLanguageID(LANGID requested);
};

}  // namespace QVUtils
