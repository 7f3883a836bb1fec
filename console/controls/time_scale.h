#pragma once
// The time axes of the power graph (hours, days, weeks, months): the day
// bands, ticks and labels of a visible window, computed without a painter.
// Every walk starts at local midnight of the data's first day, so ticks and
// labels stay where they were when the window scrolls.

#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "console/controls/chart.h"

namespace console {

enum TimeScaleCode { kScaleHours = 1, kScaleDays = 2, kScaleWeeks = 4, kScaleMonths = 8 };

struct TimeScaleSteps {
    int code = kScaleMonths;
    int span = 0;       // seconds the window shows
    int labelStep = 0;  // seconds between labels
    int tickStep = 0;   // seconds between ticks; the scroll step
};
// The steps of a scale code; any code that is not one of the four is months.
TimeScaleSteps StepsOfScale(int code);

struct TimeBand {
    int left = 0;
    int right = 0;
    bool grey = false;      // odd days counted from the first day
    std::time_t day = 0;    // its local midnight
    std::string date;
    bool showsDate = false; // the band is as wide as its date
};

struct TimeTick {
    int x = 0;
    int length = 3;  // pixels down from the area's top
};

struct TimeLabel {
    int left = 0;
    int top = 0;
    std::time_t when = 0;
    std::string text;
};

struct TimeAxis {
    int start = 0;          // the window's first second
    std::vector<TimeBand> bands;
    std::vector<TimeTick> ticks;
    std::vector<TimeLabel> labels;
    int lineY = -1;         // the line under the labels; -1 for none
};

struct TimeAxisInput {
    int code = kScaleMonths;
    int start = -1;         // -1: the default start
    int defaultStart = 0;   // the data's first time
    ChartRect area;         // the x-label area
    // The stored date and time pictures: day-first dates and 12-hour times
    // when they equal the catalogue's day-first and 12-hour entries.
    std::string datePicture;
    std::string timePicture;
    std::function<int(const std::string&)> textWidth;
    int textHeight = 13;
};

TimeAxis LayoutTimeAxis(const TimeAxisInput& input);
// Local midnight of the day that holds the time.
std::time_t LocalMidnight(std::time_t when);

}  // namespace console
