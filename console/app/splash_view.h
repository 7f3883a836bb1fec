#pragma once
// The start-up picture with the program's version, shown for three seconds
// unless the command line says "/nologo". It closes once its time is up and
// the main window exists.

#include <QImage>
#include <QWidget>
#include <functional>

namespace console {

class SplashWindow : public QWidget {
public:
    static constexpr int kDisplayMs = 3000;
    static constexpr int kWidth = 400;
    static constexpr int kHeight = 240;

    // mainWindowReady tells whether the main window stands.
    SplashWindow(const QString& versionText, std::function<bool()> mainWindowReady);
    static QImage Picture();
    // Where the version text goes: right of the middle, above it.
    static QPoint VersionPosition() { return QPoint(kWidth / 2 + 16, kHeight / 2 - 12); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void Tick();

    QString version_;
    std::function<bool()> ready_;
};

}  // namespace console
