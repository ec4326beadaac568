// The language map: requested languages, the "langid" switch, and the table of the 23 languages
// of the string tables with their regional variants.
#include "foundation/utils/LanguageMap.h"

#include <map>

#include "foundation/logging/LogFunction.h"
#include "foundation/utils/CommandLine.h"
#include "foundation/utils/UtilsLog.h"

namespace QVUtils {

namespace {

// The source name attached to every log entry of this file.
QVLogging::CLogSourceFile g_sourceFile(u"LanguageMap");

// 1033 is 0x0409 and 1042 is 0x0412; both values also appear among their own families' variants in
// the table.
const LANGID kEnglish = 1033;
const LANGID kKorean = 1042;

// 93 LANGIDs onto the 23 languages of the string tables.
const std::map<LANGID, LANGID>& Table() {
    // Built once on first use; a function-local static is initialised once even when several
    // threads call at the same time.
    static const std::map<LANGID, LANGID> table = [] {
        struct Family {
            LANGID language;
            // Each variant is a full LANGID (sublanguage in the high bits, e.g. 0x0809) and maps
            // onto the family's language, here 1033.
            std::initializer_list<LANGID> variants;
        };
        const Family families[] = {
            {1025, {0x0401, 0x0801, 0x0C01, 0x1001, 0x1401, 0x1801, 0x1C01, 0x2001, 0x2401, 0x2801, 0x2C01, 0x3001,
                    0x3401, 0x3801, 0x3C01, 0x4001}},
            {1028, {0x0404, 0x0C04, 0x1404}},
            {2052, {0x0804, 0x1004}},
            {1029, {0x0405}},
            {1030, {0x0406}},
            {1031, {0x0407, 0x0807, 0x0C07, 0x1007, 0x1407}},
            {1032, {0x0408}},
            {1033, {0x0409, 0x0809, 0x0C09, 0x1009, 0x1409, 0x1809, 0x1C09, 0x2009, 0x2409, 0x2809, 0x2C09, 0x3009,
                    0x3409, 0x4009, 0x4409, 0x4809}},
            {1034, {0x040A, 0x080A, 0x0C0A, 0x100A, 0x140A, 0x180A, 0x1C0A, 0x200A, 0x240A, 0x280A, 0x2C0A, 0x300A,
                    0x340A, 0x380A, 0x3C0A, 0x400A, 0x440A, 0x480A, 0x4C0A, 0x500A}},
            {1035, {0x040B}},
            {1036, {0x040C, 0x080C, 0x0C0C, 0x100C, 0x140C, 0x180C, 0x200C, 0x240C, 0x280C, 0x2C0C}},
            {1037, {0x040D}},
            {1038, {0x040E}},
            {1040, {0x0410, 0x0810}},
            {1041, {0x0411}},
            {1042, {0x0412}},
            {1043, {0x0413, 0x0813}},
            {1044, {0x0414, 0x0814}},
            {1045, {0x0415}},
            {1046, {0x0416, 0x0816}},
            {1049, {0x0419}},
            {1053, {0x041D, 0x081D}},
            {1055, {0x041F}},
        };
        std::map<LANGID, LANGID> built;
        for (const Family& family : families)
            for (LANGID variant : family.variants) built[variant] = family.language;
        return built;
    }();
    return table;
}

}  // namespace

LANGID CLanguageMap::MapLanguageID(LANGID requested) {
    QVLogging::CLogFunction log(UtilsLogModule(), &g_sourceFile, u"QVUtils::CLanguageMap::MapLanguageID", __LINE__);
    // A request of 0 falls back to the user's interface language.
    LANGID language = requested ? requested : GetUserDefaultUILanguage();
    std::u16string value;
    // The switch replaces both the request and the fallback; _wtoi reads decimal, so "1042" gives
    // Korean and text that is not a number gives 0.
    if (CCommandLine().GetValue(u"langid", value)) language = static_cast<LANGID>(_wtoi(value.c_str()));
    log.Log(QVLogging::LOG_INFO, __LINE__, u"OEM Mapping of the language ID");
    // Every value but 1042, including 0 from a bad switch, becomes 1033 here, so the lookup below
    // only ever sees 1033 or 1042.
    if (language != kKorean) {
        log.Log(QVLogging::LOG_INFO, __LINE__, u"OEM it is a non-Korean OS");
        log.Log(QVLogging::LOG_INFO, __LINE__, u"Language ID is %d", static_cast<int>(language));
        language = kEnglish;
    }
    auto found = Table().find(language);
    // A LANGID missing from the table would also give English.
    return found == Table().end() ? kEnglish : found->second;
}

}  // namespace QVUtils
