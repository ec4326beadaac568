// The user interface's testing flags and pseudo-localised text.
#pragma once

#include <windows.h>

#include <string>

namespace QVUtils {

// No state: reentrant.
class CUIHelper {
public:
    virtual ~CUIHelper();

    // Replaces a text by its pseudo-localised form: each line in braces ("{ line }", "{}" when
    // empty), a text of two or more lines in braces as a whole.
    void PseudoLocalize(std::u16string& text) const;

    // The same form, with fill characters inside the braces of each non-empty line when
    // `withFill` is set ("{" + fill + " " + line + " " + fill + "}", n = (length * 4 / 10 + 1) / 2
    // characters but at least one, a blank at every seventh place and "_" elsewhere).
    static std::u16string PseudoLocalized(const std::u16string& text, bool withFill);

    // The UI-testing values of the current user ("SOFTWARE\ZQ\QV\UITesting": "On", and when it
    // is set "UsePseudoStrings" and, for a language of 0, "LangID"), then the language mapped by
    // CLanguageMap.
    static void GetUIFlags(bool& testing, bool& pseudoStrings, LANGID& language);
};

}  // namespace QVUtils
