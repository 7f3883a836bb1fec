/*
 * Maps a 16-bit language id to a receptacle type number, and finds that id from the user's locale.
 * ForLanguage splits the id into a primary language (low 10 bits) and a sublanguage (top 6 bits).
 * It tries the primary-range table first and then the (primary, sublanguage) table, and returns -1
 * when neither table matches. ForUserLanguage passes it the id that UserLanguageId reads from the
 * environment's locale variables and converts through LanguageIdFromLocale's fixed list. No state
 * is kept between calls; every answer comes from the constant tables.
 */
#include "console/controls/receptacle.h"

#include <cstdlib>
#include <cstring>

namespace console {

namespace {

// An inclusive range of primary languages, first through last, that all give the same type.
struct PrimaryType {
    uint16_t first;
    uint16_t last;
    int type;
};

// Primary languages that give one type whatever the sublanguage.
constexpr PrimaryType kByPrimary[] = {
    {0x00, 0x00, 0}, {0x0D, 0x0D, 0}, {0x11, 0x11, 0}, {0x1E, 0x1E, 0}, {0x29, 0x29, 0}, {0x4C, 0x4C, 0},
    {0x20, 0x20, 1}, {0x39, 0x39, 1}, {0x44, 0x4B, 1}, {0x4D, 0x4F, 1}, {0x57, 0x59, 1}, {0x60, 0x60, 1},
    {0x05, 0x05, 2}, {0x15, 0x15, 2}, {0x1B, 0x1C, 2}, {0x27, 0x27, 2},
    {0x02, 0x03, 3}, {0x08, 0x08, 3}, {0x0B, 0x0B, 3}, {0x0E, 0x0F, 3}, {0x12, 0x12, 3}, {0x14, 0x14, 3},
    {0x18, 0x1A, 3}, {0x1F, 0x1F, 3}, {0x21, 0x21, 3}, {0x23, 0x26, 3}, {0x2B, 0x2B, 3}, {0x2D, 0x2D, 3},
    {0x2F, 0x2F, 3}, {0x37, 0x37, 3},
    {0x2A, 0x2A, 4}, {0x2C, 0x2C, 4}, {0x3E, 0x3F, 4},
    {0x43, 0x43, 5},
    {0x06, 0x06, 7}, {0x38, 0x38, 7},
    {0x36, 0x36, 9}, {0x41, 0x41, 9},
};

// Primary languages decided by sublanguage: one row per (primary,
// sublanguage) with its type.
struct SubType {
    uint16_t primary;
    uint8_t sub;
    int type;
};
// Searched only after kByPrimary misses, so a primary listed there hides any rows for it here. A
// pair that is not listed gives -1.
constexpr SubType kBySub[] = {
    {0x01, 1, 0}, {0x01, 3, 0}, {0x01, 12, 0}, {0x01, 4, 1}, {0x01, 14, 1}, {0x01, 6, 2}, {0x01, 7, 2},
    {0x01, 10, 2}, {0x01, 5, 3}, {0x01, 11, 3}, {0x01, 2, 4}, {0x01, 8, 4}, {0x01, 9, 4}, {0x01, 13, 4},
    {0x01, 15, 4}, {0x01, 16, 4},
    {0x04, 1, 0}, {0x04, 3, 1}, {0x04, 5, 1}, {0x04, 4, 4}, {0x04, 2, 5},
    {0x07, 1, 0}, {0x07, 3, 3}, {0x07, 4, 3}, {0x07, 2, 6}, {0x07, 5, 6},
    {0x09, 1, 0}, {0x09, 4, 0}, {0x09, 8, 0}, {0x09, 9, 0}, {0x09, 11, 0}, {0x09, 13, 0}, {0x09, 12, 1},
    {0x09, 10, 2}, {0x09, 2, 4}, {0x09, 6, 4}, {0x09, 3, 5}, {0x09, 5, 5}, {0x09, 7, 9},
    {0x0A, 2, 0}, {0x0A, 3, 0}, {0x0A, 7, 0}, {0x0A, 8, 0}, {0x0A, 9, 0}, {0x0A, 10, 0}, {0x0A, 12, 0},
    {0x0A, 15, 0}, {0x0A, 16, 0}, {0x0A, 18, 0}, {0x0A, 14, 3}, {0x0A, 4, 4}, {0x0A, 5, 5}, {0x0A, 6, 5},
    {0x0A, 11, 5}, {0x0A, 19, 5}, {0x0A, 20, 5}, {0x0A, 13, 8}, {0x0A, 17, 8},
    {0x0C, 3, 0}, {0x0C, 1, 2}, {0x0C, 2, 2}, {0x0C, 5, 3}, {0x0C, 6, 3}, {0x0C, 4, 6},
    {0x10, 1, 3}, {0x10, 2, 6},
    {0x13, 1, 3}, {0x13, 2, 7},
    {0x16, 1, 5}, {0x16, 2, 3},
    {0x1D, 1, 3}, {0x1D, 2, 3},
};

// The name is compared exactly and case-sensitively, after the codeset and modifier have been
// stripped.
struct LocaleId {
    const char* name;
    uint16_t id;
};
// The locales the receptacle table tells apart, with their language ids.
constexpr LocaleId kLocales[] = {
    {"en_US", 0x0409}, {"en_GB", 0x0809}, {"en_AU", 0x0C09}, {"en_CA", 0x1009}, {"en_NZ", 0x1409},
    {"en_IE", 0x1809}, {"en_ZA", 0x1C09}, {"en_IN", 0x4009}, {"de_DE", 0x0407}, {"de_CH", 0x0807},
    {"de_AT", 0x0C07}, {"fr_FR", 0x040C}, {"fr_BE", 0x080C}, {"fr_CA", 0x0C0C}, {"fr_CH", 0x100C},
    {"it_IT", 0x0410}, {"it_CH", 0x0810}, {"es_ES", 0x0C0A}, {"es_MX", 0x080A}, {"es_AR", 0x2C0A},
    {"nl_NL", 0x0413}, {"nl_BE", 0x0813}, {"pt_BR", 0x0416}, {"pt_PT", 0x0816}, {"sv_SE", 0x041D},
    {"da_DK", 0x0406}, {"fi_FI", 0x040B}, {"nb_NO", 0x0414}, {"pl_PL", 0x0415}, {"cs_CZ", 0x0405},
    {"ru_RU", 0x0419}, {"ja_JP", 0x0411}, {"ko_KR", 0x0412}, {"zh_CN", 0x0804}, {"zh_TW", 0x0404},
    {"he_IL", 0x040D}, {"tr_TR", 0x041F}, {"el_GR", 0x0408}, {"hu_HU", 0x040E}, {"ar_SA", 0x0401},
};

}  // namespace

GetReceptacle::~GetReceptacle() = default;

// For example, 0x0809 (the en_GB id) gives primary 0x0809 & 0x3FF = 9 and sub 0x0809 >> 10 = 2. No
// kByPrimary range holds 9, so the kBySub row {0x09, 2, 4} gives type 4.
int GetReceptacle::ForLanguage(uint16_t languageId) {
    const uint16_t primary = languageId & 0x3FF;
    const uint8_t sub = static_cast<uint8_t>(languageId >> 10);
    for (const PrimaryType& entry : kByPrimary) {
        // The first matching range wins, and both ends are inclusive.
        if (primary >= entry.first && primary <= entry.last) return entry.type;
    }
    for (const SubType& entry : kBySub) {
        if (entry.primary == primary && entry.sub == sub) return entry.type;
    }
    // Reached for a primary in neither table, or for a primary that only kBySub lists, paired with
    // an unlisted sublanguage.
    return -1;
}

// An unknown locale becomes id 0, and the first kByPrimary row maps primary 0 to type 0, so that
// case gives 0 rather than -1.
int GetReceptacle::ForUserLanguage() { return ForLanguage(UserLanguageId()); }

uint16_t LanguageIdFromLocale(const std::string& locale) {
    // Cuts the codeset and the modifier: "en_US.UTF-8" and "de_DE@euro" become "en_US" and
    // "de_DE". With neither character present, find_first_of returns npos and the whole string is
    // kept.
    const std::string name = locale.substr(0, locale.find_first_of(".@"));
    // An empty name, as from ".UTF-8", counts as US English too.
    if (name.empty() || name == "C" || name == "POSIX") return 0x0409;
    for (const LocaleId& entry : kLocales) {
        // Only full names match, so "en" alone or "en_us" falls through to 0.
        if (name == entry.name) return entry.id;
    }
    return 0;
}

uint16_t UserLanguageId() {
    // The first variable that is set and non-empty decides, even when its locale is unknown; the
    // later variables are then not consulted.
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0') return LanguageIdFromLocale(value);
    }
    // With none of them set, the "C" locale gives 0x0409.
    return LanguageIdFromLocale("C");
}

}  // namespace console
