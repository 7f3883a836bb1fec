/*
 * Applies the lists' text and width rules without a widget: ShortenText measures through the
 * caller's width function and drops UTF-8 characters from the end until text and "..." fit, and
 * AllowColumnWidth sums the proposed widths against the space left.
 */
#include "console/controls/list_rules.h"

namespace console {

namespace {

constexpr const char* kEllipsis = "...";

// Drops the last UTF-8 character.
void PopCharacter(std::string& text) {
    while (!text.empty()) {
        const unsigned char last = static_cast<unsigned char>(text.back());
        text.pop_back();
        // Continuation bytes have 10 as their top bits; popping stops once a lead or single-byte
        // character is gone.
        if ((last & 0xC0) != 0x80) return;
    }
}

size_t CharacterCount(const std::string& text) {
    size_t count = 0;
    // Only lead and single-byte characters are counted.
    for (unsigned char c : text) count += (c & 0xC0) != 0x80;
    return count;
}

}  // namespace

std::string ShortenText(const std::string& text, int columnWidth, int offset, const TextWidth& width) {
    if (text.empty() || width(text) + offset <= columnWidth) return text;
    const int dots = width(kEllipsis);
    std::string cut = text;
    while (CharacterCount(cut) > 1 && width(cut) + offset + dots > columnWidth) PopCharacter(cut);
    return cut + kEllipsis;
}

bool AllowColumnWidth(const std::vector<int>& widths, size_t column, int newWidth, int listWidth, int reserve,
                      bool rowsOverflow) {
    if (newWidth < kMinColumnWidth) return false;
    // The scroll bar's reserve only counts when the rows overflow the page.
    const int available = listWidth - (rowsOverflow ? reserve : 0);
    long total = 0;
    for (size_t i = 0; i < widths.size(); ++i) total += i == column ? newWidth : widths[i];
    return total <= available;
}

uint32_t WithTestState(uint32_t itemData, int state) {
    // The state replaces the high 16 bits. Example: data 0x00020005 with state 3 gives 0x00030005.
    return (static_cast<uint32_t>(state) << 16) | (itemData & 0xFFFFu);
}

}  // namespace console
