#pragma once
// The numeric spin: steps a value in its edit box between a minimum and a
// maximum by a fixed step, and writes it with a number of decimals, an
// optional format and optional trimming of trailing zeros.

#include <string>

namespace console {

class NumSpin {
public:
    static constexpr int kMaxPositionRange = 0x7FFF;

    void SetRangeAndStep(double minimum, double maximum, double step);
    double minimum() const { return minimum_; }
    double maximum() const { return maximum_; }
    double step() const { return step_; }
    int positionRange() const { return positionRange_; }
    // The spin's position for a value (unchanged when minimum = maximum).
    int PositionFor(double value, int current) const;

    void SetDecimals(int decimals) { decimals_ = decimals; }
    int decimals() const { return decimals_; }
    // A format with one floating conversion (%f, %e, %g with flags, width
    // and precision); anything else is ignored.
    void SetFormatString(const std::string& format);
    void SetTrimTrailingZeros(bool trim) { trim_ = trim; }

    // The text of a value.
    std::string ValueText(double value) const;
    // The value of an edit box's text; 0 when it holds no number.
    static double ParseValue(const std::string& text);
    // One arrow step (delta clicks) from value, held in the range.
    double Step(double value, int delta) const;

private:
    double minimum_ = 0.0;
    double maximum_ = 100.0;
    double step_ = 1.0;
    int positionRange_ = 100;
    int decimals_ = -1;
    std::string format_;
    bool trim_ = true;
};

}  // namespace console
