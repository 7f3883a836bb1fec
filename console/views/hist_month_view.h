#pragma once
// One month of the historical calendar on screen: the month's name and
// year, the weekday heads, and a grid of day cells 17 by 14 pixels from 29
// pixels down, each in the colour its presenter painted it, with the frames
// of days that show several categories. A click selects a day and reports
// it.

#include <QWidget>
#include <functional>

#include "console/views/hist_month.h"

namespace console {

class HistMonthWidget : public QWidget {
public:
    HistMonthWidget(const HistMonth& month, QWidget* parent);
    // The day (1 to 31) under a point of the widget, or 0.
    int DayAt(const QPoint& point) const;
    // The inside of a day cell, where its colour shows.
    QRect DayCell(int day) const;

    // A click anywhere on the month with the day it hit (0 for none), then
    // the day it chose.
    std::function<void(int day)> clicked;
    std::function<void(int day)> dayChosen;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    const HistMonth& month_;
};

}  // namespace console
