/*
 * Maps log event numbers to one-bit category sets and keeps, for one month, the categories marked
 * on each day, each day's colour under a filter, and the frames. Callers Mark days, then PaintAll
 * or PaintDay to turn marks and filter into colours, then DrawFrames so that Frames returns
 * outlines. A later PaintAll hides the frames until DrawFrames is called again. FrameRect places
 * each day in a seven-column, Sunday-first grid, using the weekday of the month's first day.
 */
#include "console/views/hist_month.h"

namespace console {

namespace {

struct Category {
    unsigned legendId;
    // Blue sits in the low byte; CategoryColour swaps it into 0xRRGGBB.
    uint32_t colourBgr;  // as the colour values of the category table are kept
    std::vector<uint32_t> events;
};

const std::array<Category, kCategoryCount>& Categories() {
    // The entry's index is its bit. The order therefore fixes which bit each event gets and which
    // colour wins on a day with several categories: the lowest shown bit.
    static const std::array<Category, kCategoryCount> table = {{
        {222, 0xFF00FF, {3, 88, 128}},
        {213, 0xFFC1FF, {24, 172}},
        {214, 0x00AFFF, {18}},
        {566, 0x7FD3CA, {19, kAnomalyMark}},
        {215, 0x9AC4E2, {}},  // every other event
        {216, 0x3B778D, {9, 20}},
        {217, 0xFFA200, {12}},
        {218, 0xFFFF00, {10}},
        {219, 0xFF0082, {7}},
        {220, 0xE39FAE, {11}},
        {221, 0xFFFFFF, {13}},
    }};
    return table;
}

// Index of the entry with no event numbers: the fallback for any number that is neither excluded
// nor listed.
constexpr int kOtherEventsBit = 4;

bool IsExcluded(uint32_t eventNumber) {
    switch (eventNumber) {
    case 0: case 1: case 2: case 4: case 5: case 6: case 8: return true;
    // Odd numbers from 21 to 65535 belong to no category, so 21 and 25 give 0, while 24 is listed
    // and gives bit 1.
    default: return eventNumber >= 21 && eventNumber <= 65535 && eventNumber % 2 == 1;
    }
}

}  // namespace

uint32_t EventCategoryOf(uint32_t eventNumber) {
    if (IsExcluded(eventNumber)) return 0;
    const auto& table = Categories();
    // The first entry listing the number wins; 88 gives 1 << 0 = 1 and 12 gives 1 << 6 = 64.
    for (int bit = 0; bit < kCategoryCount; ++bit) {
        for (uint32_t event : table[static_cast<size_t>(bit)].events) {
            if (event == eventNumber) return 1u << bit;
        }
    }
    return 1u << kOtherEventsBit;
}

uint32_t CategoryColour(int bit) {
    if (bit < 0 || bit >= kCategoryCount) return kNeutralDayColour;
    const uint32_t bgr = Categories()[static_cast<size_t>(bit)].colourBgr;
    // Swaps the outer bytes: bit 2's stored 0x00AFFF becomes 0xFFAF00.
    return ((bgr & 0xFF) << 16) | (bgr & 0xFF00) | ((bgr >> 16) & 0xFF);
}

unsigned CategoryLegendId(int bit) {
    if (bit < 0 || bit >= kCategoryCount) return 0;
    return Categories()[static_cast<size_t>(bit)].legendId;
}

int DaysInMonth(int year, int month) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    // Gregorian rule: 2000 is a leap year, 1900 is not.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

int WeekdayOf(int year, int month, int day) {
    // Sakamoto's method.
    static constexpr int kOffsets[12] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    // January and February count in the previous year so the leap day falls at the end of the
    // counted year; the offset table depends on this.
    if (month < 3) year -= 1;
    return (year + year / 4 - year / 100 + year / 400 + kOffsets[month - 1] + day) % 7;
}

void HistMonth::Setup(int month, int year) {
    month_ = month;
    year_ = year;
    // The selection returns to day 1, and all marks, colours and frames are dropped.
    selectedDay_ = 1;
    Clear();
}

void HistMonth::SetYear(int year) {
    year_ = year;
    // Keeps the selection valid when the new year is shorter, e.g. 29 February becomes 28 in a
    // non-leap year.
    if (selectedDay_ > DayCount()) selectedDay_ = DayCount();
}

void HistMonth::Clear() {
    dayCategories_.fill(0);
    dayColours_.fill(kNeutralDayColour);
    selectedColour_ = kNeutralDayColour;
    framesShown_ = false;
}

void HistMonth::Mark(int day, uint32_t categories) {
    if (day < 1 || day > kMaxDays) return;
    dayCategories_[static_cast<size_t>(day - 1)] |= categories;
}

void HistMonth::PaintDay(int index, uint32_t filter) {
    if (index < 0 || index >= kMaxDays) return;
    auto& colour = dayColours_[static_cast<size_t>(index)];
    colour = kNeutralDayColour;
    // Only the lowest bit that is both marked and let through by the filter colours the day; with
    // none, the day stays neutral. The selected day's colour is recorded only here, so a selected
    // day showing nothing keeps the neutral colour PaintAll set.
    const uint32_t shown = filter & dayCategories_[static_cast<size_t>(index)];
    for (int bit = 0; bit < kCategoryCount; ++bit) {
        if ((shown & (1u << bit)) == 0) continue;
        colour = CategoryColour(bit);
        if (selectedDay_ == index + 1) selectedColour_ = colour;
        return;
    }
}

void HistMonth::PaintAll(uint32_t filter) {
    // A repaint wipes the frames; they are drawn again afterwards.
    framesShown_ = false;
    selectedColour_ = kNeutralDayColour;
    for (int index = 0; index < kMaxDays; ++index) PaintDay(index, filter);
}

bool HistMonth::HasSeveral(int index, uint32_t filter) const {
    if (index < 0 || index >= kMaxDays) return false;
    const uint32_t shown = filter & dayCategories_[static_cast<size_t>(index)];
    if (shown == 0) return false;
    for (int bit = 0; bit < kCategoryCount; ++bit) {
        // A single bit is one category; any other non-zero value has at least two.
        if (shown == (1u << bit)) return false;
    }
    return true;
}

void HistMonth::DrawFrames(uint32_t filter) {
    framesFilter_ = filter;
    framesShown_ = true;
}

std::vector<CellRect> HistMonth::Frames() const {
    std::vector<CellRect> frames;
    if (!framesShown_) return frames;
    for (int index = 0; index < DayCount(); ++index) {
        // Frames follow the filter stored by DrawFrames, not any later one, and only days that
        // exist in this month are checked.
        if (HasSeveral(index, framesFilter_)) frames.push_back(FrameRect(index));
    }
    return frames;
}

CellRect HistMonth::FrameRect(int index) const {
    const int firstWeekday = WeekdayOf(year_, month_, 1);
    // Row in the Sunday-first grid: if the 1st is a Wednesday (3), index 4 (the 5th) is in row (4
    // + 3) / 7 = 1.
    const int row = (index + firstWeekday) / 7;
    const int w = WeekdayOf(year_, month_, index + 1) + 1;
    CellRect rect;
    rect.top = row * kCellHeight + kGridTop;
    rect.bottom = rect.top + 12;
    // Column w runs from 1 for Sunday to 7 for Saturday; Sunday's frame spans x 5 to 20, and every
    // frame is 12 pixels tall.
    rect.left = w * kCellWidth - 12;
    rect.right = w * kCellWidth + 3;
    return rect;
}

uint32_t HistMonth::DayCategories(int index) const {
    return index >= 0 && index < kMaxDays ? dayCategories_[static_cast<size_t>(index)] : 0;
}

uint32_t HistMonth::DayColour(int index) const {
    return index >= 0 && index < kMaxDays ? dayColours_[static_cast<size_t>(index)] : kNeutralDayColour;
}

}  // namespace console
