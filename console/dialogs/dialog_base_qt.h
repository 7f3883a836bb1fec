#pragma once
// The bases of the console's dialogs and sheets: the small help button in
// the bottom-left corner that opens the dialog's (or the active page's)
// help page. And the wait dialogs: a modeless please-wait window that
// greys its owner, and the modal walk over the serial ports that drives the
// service's UPS detection.

#include <QDialog>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "console/dialogs/detection_walk.h"

class QLabel;
class QPushButton;
class QTabWidget;
class QTimer;

namespace console {

// Where a help address is opened (tests record it).
using HelpOpener = std::function<void(const std::string& address)>;
// Opens the address with the desktop's viewer (never through a shell).
void OpenHelpAddress(const std::string& address);

// A control named by its template id, so tests and the screenshot mode can
// find it.
template <class Widget>
Widget* Named(Widget* widget, unsigned id) {
    widget->setObjectName(QString::number(id));
    return widget;
}

// A push button with a text of the string table, named by its id.
QPushButton* Button(QWidget* parent, unsigned text, unsigned id);

class QvDialog : public QDialog {
public:
    static constexpr int kHelpMargin = 10;
    static constexpr int kHelpSize = 22;
    explicit QvDialog(unsigned templateId, QWidget* parent = nullptr);
    unsigned helpId() const { return helpId_; }
    QPushButton* helpButton() const { return helpButton_; }
    HelpOpener openHelp = OpenHelpAddress;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    unsigned helpId_;
    QPushButton* helpButton_;
};

// A sheet: pages with their template ids; with a caption it has the help
// button (for the active page), without one (embedded in a dialog) not.
class QVPropertySheet : public QDialog {
public:
    QVPropertySheet(const std::string& caption, QWidget* parent = nullptr, int selectPage = 0);
    explicit QVPropertySheet(QWidget* parent = nullptr);
    void AddPage(QWidget* page, unsigned templateId, const std::string& title);
    QTabWidget* tabs() const { return tabs_; }
    QPushButton* helpButton() const { return helpButton_; }
    unsigned ActivePageId() const;
    HelpOpener openHelp = OpenHelpAddress;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void Build(bool showHelp, int selectPage);
    QTabWidget* tabs_ = nullptr;
    QPushButton* helpButton_ = nullptr;
    std::vector<unsigned> pageIds_;
    int selectPage_ = 0;
};

// Modeless; greys its owner until it goes. The owner ends the wait by
// deleting it (or with EndWait); an owner that went first is not touched.
class WaitDialog : public QDialog {
public:
    static constexpr int kFrameMs = 100;
    static constexpr int kFrames = 8;
    WaitDialog(QWidget* owner, const std::string& message, const std::string& caption);
    ~WaitDialog() override;
    void SetMessage(const std::string& text);
    QString message() const;
    int frame() const { return frame_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPointer<QWidget> owner_;
    QLabel* text_ = nullptr;
    QTimer* animation_ = nullptr;
    int frame_ = 0;
};

// Modal: runs the detection walk on a half-second timer; accepted when the
// walk is done, rejected when cancelled (the service's detection runs on).
class WaitCommunicationDialog : public QDialog {
public:
    WaitCommunicationDialog(DetectionService& service, int portCount, int currentPort, QWidget* parent = nullptr);
    ~WaitCommunicationDialog() override;
    const DetectionWalk& walk() const { return *walk_; }
    QString statusText() const;
    void reject() override;

private:
    void OnTick();
    std::unique_ptr<DetectionWalk> walk_;
    QLabel* status_ = nullptr;
    QTimer* timer_ = nullptr;
};

}  // namespace console
