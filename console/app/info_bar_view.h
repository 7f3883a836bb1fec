#pragma once
// The information bar: the strip over the top of the main view naming the
// controller (line 1) and its UPS (line 2) in white over its picture.

#include <QWidget>

namespace console {

class SystemInformationBar : public QWidget {
public:
    static constexpr int kLeft = 2;
    static constexpr int kWidth = 790;
    static constexpr int kHeight = 22;
    static constexpr int kLine1X = 25;
    static constexpr int kLine2X = 420;
    static constexpr int kTextY = 2;

    explicit SystemInformationBar(QWidget* parent);
    void SetLine1Text(const QString& text) { line1_ = text; }
    void SetLine2Text(const QString& text) { line2_ = text; }
    const QString& line1() const { return line1_; }
    const QString& line2() const { return line2_; }

    // The picture under the texts, drawn by code at the bar's size.
    static QImage Picture();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString line1_;
    QString line2_;
};

}  // namespace console
