/*
 * Holds NumSpin's arithmetic and text. SetRangeAndStep fixes the range and the number of spin
 * positions, PositionFor maps a value onto them, and Step moves a value by whole steps and clamps
 * it. ValueText writes a value with the checked format, a fixed number of decimals or %g, then
 * trims zeros when set; ParseValue reads the edit box back.
 */
#include "console/controls/num_spin.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <clocale>
#include <cstring>

namespace console {

namespace {

// One floating conversion and nothing else but literal text and "%%".
bool IsFloatFormat(const std::string& format) {
    // Flags, width and precision are allowed (at most four digits in all), but no length
    // modifiers. Example: "%08.3f V" passes; "%ld" and "%f %f" fail.
    int conversions = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') continue;
        if (i + 1 < format.size() && format[i + 1] == '%') {
            ++i;
            continue;
        }
        size_t j = i + 1;
        while (j < format.size() && std::strchr("-+ 0#", format[j]) != nullptr) ++j;
        size_t digits = 0;
        while (j < format.size() && std::isdigit(static_cast<unsigned char>(format[j]))) ++j, ++digits;
        if (j < format.size() && format[j] == '.') {
            ++j;
            while (j < format.size() && std::isdigit(static_cast<unsigned char>(format[j]))) ++j, ++digits;
        }
        if (j >= format.size() || digits > 4 || std::strchr("feEgG", format[j]) == nullptr) return false;
        ++conversions;
        i = j;
    }
    return conversions == 1;
}

std::string Print(const char* format, double value) {
    char text[512] = {};
    // Output longer than the buffer is cut at 511 characters.
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string TrimNumber(std::string text, char point) {
    // Text without the decimal point has no fraction zeros to drop, as in "100".
    if (text.find(point) == std::string::npos) return text;
    std::string exponent;
    const auto e = text.find_first_of("eE");
    // The exponent is set aside so that only the mantissa loses zeros. Example: "1.500000e+03"
    // gives "1.5e+03".
    if (e != std::string::npos) {
        exponent = text.substr(e);
        text.resize(e);
    }
    while (!text.empty() && text.back() == '0') text.pop_back();
    if (!text.empty() && text.back() == point) text.pop_back();
    return text + exponent;
}

}  // namespace

void NumSpin::SetRangeAndStep(double minimum, double maximum, double step) {
    minimum_ = minimum;
    maximum_ = maximum;
    step_ = step;
    if (step == 0.0) return;
    // Example: 0 to 10 by 0.5 gives 20 positions, capped at 0x7FFF. A step of 0 keeps the previous
    // position range.
    const double range = std::fabs((maximum - minimum) / step);
    positionRange_ = range >= kMaxPositionRange ? kMaxPositionRange : static_cast<int>(range);
}

int NumSpin::PositionFor(double value, int current) const {
    if (maximum_ == minimum_) return current;
    if (value < minimum_) return 0;
    if (value > maximum_) return positionRange_;
    // Rounds to the nearest position. Example: 0 to 10 over 20 positions puts 2.6 at 5.2 + 0.5, so
    // 5.
    return static_cast<int>(positionRange_ * (value - minimum_) / (maximum_ - minimum_) + 0.5);
}

void NumSpin::SetFormatString(const std::string& format) { format_ = IsFloatFormat(format) ? format : std::string(); }

std::string NumSpin::ValueText(double value) const {
    std::string text;
    if (!format_.empty()) {
        text = Print(format_.c_str(), value);
    } else if (decimals_ < 0) {
        text = Print("%g", value);
    } else {
        // Fixed decimals follow %g's choice, so values %g writes with an exponent use %.Ne.
        // Example: 2 decimals and 1e-7 give "1.00e-07".
        const bool exponential = Print("%g", value).find('e') != std::string::npos;
        const std::string format = "%." + std::to_string(decimals_) + (exponential ? "e" : "f");
        text = Print(format.c_str(), value);
    }
    // The point comes from the C locale, the same one snprintf writes with.
    const char point = *std::localeconv()->decimal_point;
    return trim_ ? TrimNumber(text, point) : text;
}

double NumSpin::ParseValue(const std::string& text) {
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // strtod reads a leading number and ignores the rest ("12abc" gives 12); no number, infinity
    // or NaN give 0.
    return end == text.c_str() || !std::isfinite(value) ? 0.0 : value;
}

double NumSpin::Step(double value, int delta) const {
    double next = value + delta * step_;
    // Clamps only in the direction of movement. Example: 0 to 10 by 3, value 9, delta 1 gives 10.
    if (delta < 0 && next < minimum_) next = minimum_;
    if (delta >= 0 && next > maximum_) next = maximum_;
    return next;
}

}  // namespace console
