#pragma once
// The owner-drawn lists' rules: texts cut with "..." to fit their column,
// row colours, and the column widths the header may take so that no
// horizontal scroll bar is needed.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace console {

constexpr int kFirstColumnOffset = 4;
constexpr int kOtherColumnOffset = 8;
constexpr int kMinColumnWidth = 30;
constexpr uint32_t kScrollessOddRow = 0xF0F0F0;
constexpr uint32_t kListExOddRow = 0xF1F1F1;
constexpr int kListExRightLimit = 583;

// The width of a text in the list's font.
using TextWidth = std::function<int(const std::string& text)>;

// The text as drawn in a column: whole when it fits with the offset, else
// cut from the end (whole characters of UTF-8) and ended with "...", never
// below one character.
std::string ShortenText(const std::string& text, int columnWidth, int offset, const TextWidth& width);

// Whether a column may take a new width: at least 30 pixels, and all
// columns together within the list's width (less the scroll bar's reserve
// when the rows overflow the page).
bool AllowColumnWidth(const std::vector<int>& widths, size_t column, int newWidth, int listWidth, int reserve,
                      bool rowsOverflow);

}  // namespace console
