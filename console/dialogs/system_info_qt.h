#pragma once
// The system information sheet: four read-only pages on the controller,
// its member computers, the UPS and the console. Each page reads once, when
// it is first shown; the sheet ends with kClosedResult when its reads fail
// or when the main view closes it after the controller was lost.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "console/dialogs/dialog_base_qt.h"
#include "console/dialogs/dialog_opener_qt.h"
#include "console/dialogs/system_info.h"

class QLineEdit;

namespace console {

class ScrollessList;

class SystemInfoSheet : public QVPropertySheet {
public:
    static constexpr int kClosedResult = 2604;
    static constexpr unsigned kControllerTemplate = 2607;
    static constexpr unsigned kMembersTemplate = 2608;
    static constexpr unsigned kUpsTemplate = 2609;
    static constexpr unsigned kConsoleTemplate = 2610;
    static constexpr int kVersionColumnWidth = 190;

    SystemInfoSheet(SystemInfoCalls calls, const std::string& caption, DialogHost& host, QWidget* parent = nullptr,
                    int firstPage = 0);
    ~SystemInfoSheet() override;
    // Ends the sheet with kClosedResult.
    void OnClose();
    // The sheet open now, if any (the main view closes it).
    static SystemInfoSheet* Current();

    // A field of a page by its control id (ids repeat across pages).
    QLineEdit* Field(int page, unsigned id) const;
    ScrollessList* members() const { return members_; }
    ScrollessList* versions() const { return versions_; }
    bool fetched(int page) const { return fetched_[static_cast<size_t>(page)]; }
    // The shared warning after a failed read (a test counts them).
    std::function<void()> showWarning;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void PageShown(int page);
    void FetchController();
    void FetchMembers();
    void FetchUps();
    void ShowMember();
    // The warning, then a close of the sheet posted.
    void FailAndClose();
    QWidget* MakePage(unsigned templateId, unsigned title, const std::vector<std::pair<unsigned, unsigned>>& fields);

    SystemInfoCalls calls_;
    std::unique_ptr<RequestRunner> runner_;
    std::vector<QWidget*> pages_;
    ScrollessList* members_ = nullptr;
    ScrollessList* versions_ = nullptr;
    std::vector<MemberFacts> memberFacts_;
    bool fetched_[4] = {false, false, false, false};
};

// The window of the system information command.
void RegisterSystemInfoSheet(DialogFactories& factories);

}  // namespace console
