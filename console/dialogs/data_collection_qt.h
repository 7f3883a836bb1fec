#pragma once
// The data-collection dialog: the controller's log retention periods and
// its data collection, read when it opens and written at OK when changed.

#include <array>
#include <memory>

#include "console/dialogs/access_code_dialogs_qt.h"
#include "console/dialogs/data_collection.h"

class QCheckBox;
class QLabel;
class QSpinBox;

namespace console {

class DataCollectDialog : public RunnerDialog {
public:
    static constexpr unsigned kTemplateId = 1035;
    DataCollectDialog(std::shared_ptr<DataCollectionSource> source, DialogHost& host, QWidget* parent = nullptr);
    ~DataCollectDialog() override;
    void accept() override;
    const DataCollectionPresenter& presenter() const { return presenter_; }

private:
    void Load();
    void Show();
    std::shared_ptr<DataCollectionSource> source_;
    DataCollectionPresenter presenter_;
    bool loaded_ = false;
    bool showing_ = false;  // the boxes are being filled: no edit events
    std::array<std::array<QSpinBox*, 3>, 2> periods_{};
    QCheckBox* collecting_ = nullptr;
    QSpinBox* interval_ = nullptr;
    QSpinBox* daysKept_ = nullptr;
    QLabel* estimate_ = nullptr;
};

void RegisterDataCollectionDialogs(DialogFactories& factories);

}  // namespace console
