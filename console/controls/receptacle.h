#pragma once
// The mains outlet (receptacle) the power scope draws, chosen from the
// user's language: types 0 to 9, or -1 for a language not known. Language
// ids are the 16-bit ones (primary language in the low 10 bits, sublanguage
// in the top 6), which the console derives from the locale.

#include <cstdint>
#include <string>

namespace console {

class GetReceptacle {
public:
    virtual ~GetReceptacle();
    static int ForLanguage(uint16_t languageId);
    static int ForUserLanguage();
};

// The language id of a locale name such as "en_US.UTF-8" or "de_CH"; the
// "C" and "POSIX" locales count as US English, an unknown one as neutral (0).
uint16_t LanguageIdFromLocale(const std::string& locale);
// From LC_ALL, LC_MESSAGES or LANG, in that order.
uint16_t UserLanguageId();

}  // namespace console
