/*
 * A Qt window for the data-collection presenter. The constructor builds the boxes with everything
 * disabled, then Load reads the source through the runner; only after a successful read does
 * loaded_ let edits reach the presenter. Each edit goes to the presenter, and Show repaints every
 * box from it. OK writes retention first and collection second, each through the runner, and
 * closes only after both succeed.
 */
#include "console/dialogs/data_collection_qt.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSpinBox>
#include <QVBoxLayout>

#include "console/app/gui_routines_qt.h"
#include "console/app/string_ids.h"
#include "console/app/string_table.h"
#include "console/dialogs/confirmations_qt.h"
#include "console/dialogs/failure_text.h"
#include "core/objects/controller.h"

namespace console {

namespace {

// Control ids: years, months and days of each period.
constexpr std::array<std::array<int, 3>, 2> kPeriodIds = {{{1015, 1018, 1020}, {1016, 1023, 1025}}};
constexpr int kCollectingId = 1027;
constexpr int kIntervalId = 1028;
constexpr int kDaysKeptId = 1030;
constexpr int kEstimateId = 1038;
// Wide enough to take what is typed; the presenter holds the values to
// their ranges and the boxes show the corrected value.
constexpr int kLargestTyped = 65535;

// The object name is the control id, so each box can be found by that number. The range starts at
// 0 so any typed value reaches the presenter before it is corrected.
QSpinBox* NumberBox(QWidget* parent, int id, int maximum) {
    auto* box = new QSpinBox(parent);
    box->setObjectName(QString::number(id));
    box->setRange(0, maximum);
    return box;
}

}  // namespace

DataCollectDialog::DataCollectDialog(std::shared_ptr<DataCollectionSource> source, DialogHost& host, QWidget* parent)
    : RunnerDialog(kTemplateId, host, parent), source_(std::move(source)) {
    setWindowTitle(QtString(ids::kDataCollectionTitle));
    auto* outer = new QVBoxLayout(this);
    // The bottom margin leaves room for the help control and its margins below the OK/Cancel row.
    outer->setContentsMargins(11, 11, 11, QvDialog::kHelpSize + 2 * QvDialog::kHelpMargin);
    const unsigned titles[2] = {ids::kFirstRetainTitle, ids::kSecondRetainTitle};
    for (size_t p = 0; p < 2; ++p) {
        auto* group = new QGroupBox(QtString(titles[p]), this);
        auto* row = new QHBoxLayout(group);
        const unsigned labels[3] = {ids::kPeriodYears, ids::kPeriodMonths, ids::kPeriodDays};
        for (size_t k = 0; k < 3; ++k) {
            // Only the first period's days part is limited to kMaxFirstDays; every other part
            // takes up to kLargestTyped, and JoinPeriod caps the total.
            const int maximum = p == 0 && k == 2 ? DataCollectionPresenter::kMaxFirstDays : kLargestTyped;
            QSpinBox* box = NumberBox(group, kPeriodIds[p][k], maximum);
            auto* label = new QLabel(QtString(labels[k]), group);
            label->setBuddy(box);
            row->addWidget(label);
            row->addWidget(box);
            periods_[p][k] = box;
            connect(box, qOverload<int>(&QSpinBox::valueChanged), this, [this, p] {
                // showing_ stops Show's own setValue calls from coming back as edits. Period edits
                // are not repainted, because the presenter does not correct them.
                if (showing_ || !loaded_) return;
                presenter_.SetPeriod(static_cast<int>(p), {periods_[p][0]->value(), periods_[p][1]->value(),
                                                           periods_[p][2]->value()});
            });
        }
        outer->addWidget(group);
    }
    auto* collection = new QGroupBox(this);
    auto* form = new QFormLayout(collection);
    collecting_ = new QCheckBox(QtString(ids::kCollectingBox), collection);
    collecting_->setObjectName(QString::number(kCollectingId));
    form->addRow(collecting_);
    interval_ = NumberBox(collection, kIntervalId, kLargestTyped);
    form->addRow(QtString(ids::kIntervalLabel), interval_);
    daysKept_ = NumberBox(collection, kDaysKeptId, kLargestTyped);
    form->addRow(QtString(ids::kDaysKeptLabel), daysKept_);
    estimate_ = new QLabel(collection);
    estimate_->setObjectName(QString::number(kEstimateId));
    form->addRow(QtString(ids::kEstimateLabel), estimate_);
    outer->addWidget(collection);
    outer->addWidget(OkCancel(this));

    // clicked fires only on user action, not on setChecked, so this handler needs no showing_
    // check.
    connect(collecting_, &QCheckBox::clicked, this, [this](bool on) {
        if (!loaded_) return;
        presenter_.SetCollecting(on);
        Show();
    });
    connect(interval_, qOverload<int>(&QSpinBox::valueChanged), this, [this](int typed) {
        if (showing_ || !loaded_) return;
        // The presenter clamps the value, and Show writes the corrected value back: typing 90
        // leaves the box at 60.
        presenter_.SetInterval(typed);
        Show();
    });
    connect(daysKept_, qOverload<int>(&QSpinBox::valueChanged), this, [this](int typed) {
        if (showing_ || !loaded_) return;
        presenter_.SetDaysKept(typed);
        Show();
    });
    // Show runs before Load so every box starts disabled and the estimate blank until the read
    // ends.
    Show();
    Load();
}

DataCollectDialog::~DataCollectDialog() = default;

void DataCollectDialog::Load() {
    // The lambdas capture a copy of the shared pointer, so the source stays alive while the read
    // runs.
    std::shared_ptr<DataCollectionSource> source = source_;
    runner_->Run<DataCollectionSettings>(
        [source] { return source->Read(); },
        [this](DataCollectionSettings settings) {
            presenter_.Loaded(settings);
            loaded_ = true;
            Show();
        },
        [this](std::exception_ptr failure) {
            showMessage(FailureText(failure));
            // A failed read closes the dialog, because nothing valid could be shown or written.
            reject();
        });
}

void DataCollectDialog::Show() {
    showing_ = true;
    for (size_t p = 0; p < 2; ++p) {
        const PeriodParts& parts = presenter_.period(static_cast<int>(p));
        const long long values[3] = {parts.years, parts.months, parts.days};
        for (size_t k = 0; k < 3; ++k) {
            periods_[p][k]->setValue(static_cast<int>(values[k]));
            // The second period is enabled only on a capable controller; the first is enabled once
            // loaded.
            periods_[p][k]->setEnabled(loaded_ && (p == 0 || presenter_.secondPeriodEnabled()));
        }
    }
    collecting_->setChecked(presenter_.collecting());
    collecting_->setEnabled(loaded_ && presenter_.collectionBoxEnabled());
    interval_->setValue(presenter_.interval());
    daysKept_->setValue(presenter_.daysKept());
    interval_->setEnabled(loaded_ && presenter_.collectionFieldsEnabled());
    daysKept_->setEnabled(loaded_ && presenter_.collectionFieldsEnabled());
    estimate_->setText(loaded_ ? ToQt(FormatResString(ids::kEstimateKb, {presenter_.EstimateKb()})) : QString());
    showing_ = false;
}

void DataCollectDialog::accept() {
    // OK does nothing while a read or write is running or before the settings are loaded.
    if (runner_->busy() || !loaded_) return;
    const std::optional<DataCollectionPresenter::Write> write = presenter_.ToWrite();
    // Nothing changed: the dialog closes without writing.
    if (!write) {
        QDialog::accept();
        return;
    }
    std::shared_ptr<DataCollectionSource> source = source_;
    const DataCollectionPresenter::Write w = *write;
    runner_->Run(
        [source, w] { source->WriteRetention(w.firstRetainDays, w.secondRetainDays); },
        [this, source, w] {
            // Collection is written only after retention succeeds, in a second run started from
            // the first's success handler.
            runner_->Run(
                [source, w] { source->WriteCollection(w.interval, w.daysKept); }, [this] { QDialog::accept(); },
                [this](std::exception_ptr failure) {
                    // Retention is already saved at this point; the message says so, and the
                    // dialog stays open.
                    showMessage(FormatResString(ids::kRetainSavedOnly, {FailureText(failure)}));
                });
        },
        [this](std::exception_ptr failure) { showMessage(FailureText(failure)); });
}

void RegisterDataCollectionDialogs(DialogFactories& factories) {
    factories.Register("CDataCollectDlg", [](const DialogRequest& request, DialogHost& host) {
        DialogOpener::Result result;
        // With no controller or no source, the empty result is returned and no dialog opens.
        if (request.controller == nullptr) return result;
        std::shared_ptr<DataCollectionSource> source = CoreDataCollectionSource(*request.controller);
        if (!source) return result;
        DataCollectDialog dialog(std::move(source), host,
                                 request.parentIsView ? host.parent : nullptr);
        result.code = dialog.exec() == QDialog::Accepted ? kIdOk : kIdCancel;
        return result;
    });
}

}  // namespace console
