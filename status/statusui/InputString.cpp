// The argument text of the status interface as key/value pairs.
#include "status/statusui/InputString.h"

#include "foundation/logging/LogFunction.h"
#include "foundation/utils/UtilsLog.h"

namespace QVUtils {

namespace {

QVLogging::CLogSourceFile g_sourceFile(u"KeyValuePairs");

}  // namespace

const WCHAR* ExtractData(const WCHAR* position, std::u16string& key, std::u16string& value) {
    QVLogging::CLogFunction log(UtilsLogModule(), &g_sourceFile, u"QVUtils::ExtractData", __LINE__);
    key.clear();
    value.clear();
    // Null or empty text ends the scan; both outputs were cleared first, so a caller that loops
    // until null never sees a stale pair.
    if (!position || !*position) return nullptr;
    const WCHAR* equals = wcschr(position, u'=');
    if (!equals) return nullptr;
    // The value scan starts after the first "=", so a later "=" stays in the value, and the key
    // takes everything before that "=", including any earlier ";".
    const WCHAR* end = equals + 1;
    while (*end && *end != u';' && *end != u',') ++end;
    key.assign(position, static_cast<size_t>(equals - position));
    value.assign(equals + 1, static_cast<size_t>(end - equals - 1));
    log.Log(QVLogging::LOG_INFO, __LINE__, u"<%s>=<%s>", key.c_str(), value.c_str());
    // For "a=1;b=2" the calls return "b=2", then the terminator, then null, so the loop below
    // stops after two pairs.
    return *end ? end + 1 : end;
}

void DecomposeInputString(const WCHAR* text, InputMap& map) {
    QVLogging::CLogFunction log(UtilsLogModule(), &g_sourceFile, u"QVUtils::DecomposeInputString", __LINE__);
    map.clear();
    std::u16string key, value;
    for (const WCHAR* position = ExtractData(text, key, value); position;
         position = ExtractData(position, key, value)) {
        // An existing key keeps its first spelling; only its value is replaced.
        map.insert_or_assign(key, value);
    }
}

}  // namespace QVUtils
