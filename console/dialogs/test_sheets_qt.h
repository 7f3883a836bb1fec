#pragma once
// The UPS test sheet: the system and the battery test pages, thin views of
// their rules (test_pages.h).

#include <QWidget>
#include <memory>

#include "console/dialogs/dialog_base_qt.h"
#include "console/dialogs/dialog_opener_qt.h"
#include "console/dialogs/test_pages.h"

class QPushButton;

namespace console {

class ScrollessList;

// Templates 2309 (system) and 2310 (battery): the one-row list (2334 or
// 2335), start 2320, read result 2324.
class TestPageView : public QWidget {
public:
    TestPageView(LocalTestPage& page, QWidget* parent);
    ScrollessList* list() const { return list_; }
    QPushButton* start() const { return start_; }
    QPushButton* read() const { return read_; }

private:
    void ShowRow();
    LocalTestPage& page_;
    ScrollessList* list_;
    QPushButton* start_;
    QPushButton* read_;
};

// The sheet without OK; its Cancel (labelled "Close") in the corner.
class TestSheet : public QVPropertySheet {
public:
    TestSheet(TestCalls calls, const std::string& caption, DialogHost& host, QWidget* parent = nullptr,
              int selectPage = 0);
    ~TestSheet() override;
    LocalTestPage& systemPage() { return *system_; }
    LocalTestPage& batteryPage() { return *battery_; }
    TestPageView* pageView(int index) const { return index == 0 ? systemView_ : batteryView_; }
    std::function<void(const std::string& text, const std::string& caption)> showMessage;

private:
    std::unique_ptr<RequestRunner> runner_;
    std::unique_ptr<LocalTestPage> system_;
    std::unique_ptr<LocalTestPage> battery_;
    TestPageView* systemView_;
    TestPageView* batteryView_;
};

// The sheet's buttons: only the close button, labelled so.
void ShowOnlyCloseButton(QDialog& sheet);

// The icons of the test lists, by index (kTestIcons).
std::vector<QPixmap> TestIconPixmaps();

// The windows of the test commands.
void RegisterTestDialogs(DialogFactories& factories);

}  // namespace console
