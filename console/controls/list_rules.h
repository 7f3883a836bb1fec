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

// The one-row test list: the state (0 to 3: the icon) goes into the high 16
// bits of the row's data, the low 16 bits stay.
uint32_t WithTestState(uint32_t itemData, int state);
// The second full-row list draws no cell past x = 583.
inline int ListExCellRight(int right) { return right > kListExRightLimit ? kListExRightLimit : right; }

}  // namespace console
