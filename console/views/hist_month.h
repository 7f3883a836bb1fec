#pragma once
// One month of the historical calendar: the event categories marked on each
// day, the colour each day is painted in under a category filter, and the
// frames around days that show more than one category. The categories (bit,
// legend text, colour, event numbers) are fixed here for the whole view.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace console {

constexpr int kCategoryCount = 11;
// Marks that are not event numbers of the log.
constexpr uint32_t kAnomalyMark = 65537;
// Colours as 0xRRGGBB.
constexpr uint32_t kNeutralDayColour = 0xE0E0E0;

// The category set (one bit of 0 to 10) of an event number or mark; 0 for
// the numbers that belong to none.
uint32_t EventCategoryOf(uint32_t eventNumber);
uint32_t CategoryColour(int bit);
unsigned CategoryLegendId(int bit);

// Days of a month of a year (0 when month is outside 1 to 12); weekday of a
// date, 0 for Sunday.
int DaysInMonth(int year, int month);
int WeekdayOf(int year, int month, int day);

// A rectangle in the month's own pixels, edges included.
struct CellRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

class HistMonth {
public:
    static constexpr int kMaxDays = 31;
    // The grid: 17 by 14 pixels a day cell, starting 29 pixels from the top.
    static constexpr int kCellWidth = 17;
    static constexpr int kCellHeight = 14;
    static constexpr int kGridTop = 29;

    void Setup(int month, int year);
    void SetYear(int year);
    // Forgets every mark and colour.
    void Clear();
    // day 1 to 31; other days are ignored.
    void Mark(int day, uint32_t categories);
    void PaintDay(int index, uint32_t filter);
    void PaintAll(uint32_t filter);
    bool HasSeveral(int index, uint32_t filter) const;
    // Shows the frames of the days with several categories under filter
    // until the next painting.
    void DrawFrames(uint32_t filter);
    // The frames now shown, one outline each.
    std::vector<CellRect> Frames() const;

    // The outline a frame of day index takes: the cell's place in the grid.
    CellRect FrameRect(int index) const;

    int month() const { return month_; }
    int year() const { return year_; }
    int DayCount() const { return DaysInMonth(year_, month_); }
    uint32_t DayCategories(int index) const;
    // The colour day index was last painted in.
    uint32_t DayColour(int index) const;
    int SelectedDay() const { return selectedDay_; }
    void SelectDay(int day) { selectedDay_ = day; }
    uint32_t SelectedColour() const { return selectedColour_; }

private:
    int month_ = 1;
    int year_ = 2000;
    int selectedDay_ = 1;
    uint32_t selectedColour_ = kNeutralDayColour;
    std::array<uint32_t, kMaxDays> dayCategories_{};
    std::array<uint32_t, kMaxDays> dayColours_{};
    uint32_t framesFilter_ = 0;
    bool framesShown_ = false;
};

}  // namespace console
