/*
 * The Qt face of the customized-alerts editor and its choosers. Widgets built here pass each user
 * action to CustomizedAlertsEditor, AddressBook, SmtpForm or UserListChooser, and repaint from
 * their state when told. The editor calls back through EditorUi (changed, ask, message, close),
 * and Show copies its state into the widgets with showing_ set, so that selection and filter
 * signals raised by Show are not sent back as edits. Buttons that start work check the request
 * runner first, so Apply, Restore defaults, POP3, OK and Cancel do nothing while a request runs.
 * The sub-dialogs (address book, user list, SMTP, POP3, file chooser) run modally through
 * std::function members that return nullopt on Cancel, and RegisterAlertDialogs ties the editor
 * dialog to its factory name.
 */
#include "console/dialogs/customized_alerts_qt.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QTabWidget>
#include <QVBoxLayout>

#include "console/app/command_line.h"
#include "console/app/gui_routines_qt.h"
#include "console/app/string_ids.h"
#include "console/app/string_table.h"
#include "console/controls/controls_qt.h"
#include "console/dialogs/confirmations_qt.h"
#include "console/dialogs/failure_text.h"
#include "core/objects/controller.h"
#include "core/objects/preferences.h"

namespace console {

namespace {

// Creates a named line edit capped at maxLength characters. The widget itself refuses typing past
// the cap, so the editor never sees a longer text from this field, for example more than
// kMaxAlertName characters in the name.
QLineEdit* Edit(QWidget* parent, unsigned id, int maxLength) {
    auto* edit = Named(new QLineEdit(parent), id);
    edit->setMaxLength(maxLength);
    return edit;
}

// A label whose mnemonic moves to its field.
QLabel* Label(QWidget* parent, unsigned text, QWidget* buddy) {
    auto* label = new QLabel(QtString(text), parent);
    label->setBuddy(buddy);
    return label;
}

// Sets a text only when it differs, so the caret of a field being typed in
// stays where it is.
void SetText(QLineEdit* edit, const std::string& text) {
    // setText would move the caret to the end and emit textChanged even for an equal text, so the
    // widget is touched only when the QString differs.
    const QString value = ToQt(text);
    if (edit->text() != value) edit->setText(value);
}

void FillList(QListWidget* list, const std::vector<std::string>& texts) {
    // Cleared first so the widget mirrors texts exactly and in order. Any selection in the list is
    // lost on each fill, which is why callers reselect a row after refilling.
    list->clear();
    for (const std::string& text : texts) list->addItem(ToQt(text));
}

// The action icons by index: e-mail (1), broadcast (2) and command (4) as
// three marks side by side.
std::vector<QPixmap> ActionIcons() {
    // One colour per action bit, in bit order: entry 0 for bit 0 (e-mail), entry 1 for bit 1
    // (broadcast), entry 2 for bit 2 (command).
    const QColor colours[] = {QColor(0x1E, 0x5A, 0xA8), QColor(0x3C, 0x9A, 0x3C), QColor(0xD0, 0x7A, 0x10)};
    std::vector<QPixmap> icons;
    // Eight icons cover every combination of the three bits, so each value ActionIconIndex can
    // give (0 to 7) indexes this vector. Index 0 is a plain transparent square.
    for (int index = 0; index < 8; ++index) {
        QPixmap icon(ScrollessList::kIconSize, ScrollessList::kIconSize);
        icon.fill(Qt::transparent);
        QPainter painter(&icon);
        for (int bit = 0; bit < 3; ++bit) {
            // Bit b draws a 4 by 10 bar at x = 1 + 5b. For index 5 (e-mail and command), bars land
            // at x 1 and x 11, and the broadcast slot at x 6 stays empty.
            if ((index & (1 << bit)) != 0) painter.fillRect(QRect(1 + bit * 5, 3, 4, 10), colours[bit]);
        }
        icons.push_back(icon);
    }
    return icons;
}

void Message(QWidget* parent, const std::string& text, const std::string& caption, bool warning) {
    // Both standard boxes are modal and block until closed; only the icon and the box type differ.
    if (warning) QMessageBox::warning(parent, ToQt(caption), ToQt(text));
    else QMessageBox::information(parent, ToQt(caption), ToQt(text));
}

// Room at the bottom for the help button.
void LeaveHelpRoom(QLayout* layout) {
    // The bottom margin holds the help button plus a margin above and below it; the other three
    // sides keep 11 pixels.
    layout->setContentsMargins(11, 11, 11, QvDialog::kHelpSize + 2 * QvDialog::kHelpMargin);
}

}  // namespace

// ---- The editor -----------------------------------------------------------------

CustomizedAlertsDialog::CustomizedAlertsDialog(std::shared_ptr<AlertStore> store, bool controllerLocal,
                                               DialogHost& host, QWidget* parent)
    : RunnerDialog(kTemplateId, host, parent), store_(std::move(store)), controllerLocal_(controllerLocal) {
    setWindowTitle(QtString(ids::kAlertsTitle));
    // The outer column holds the two halves side by side, then the button box; both halves get
    // equal stretch.
    auto* outer = new QVBoxLayout(this);
    LeaveHelpRoom(outer);
    auto* columns = new QHBoxLayout;
    outer->addLayout(columns);

    auto* left = new QVBoxLayout;
    columns->addLayout(left, 1);
    auto* filterRow = new QHBoxLayout;
    // The entries are in filter order: every alert, then information, warning and critical. The
    // entry index goes unchanged to FilterChanged and comes back from editor.filter() in Show, so
    // this order and the editor's reading of the index go together.
    filter_ = Named(new QComboBox(this), 2186);
    for (unsigned entry : {ids::kAlertsFilterAll, ids::kEventInformation, ids::kEventWarning, ids::kEventCritical}) {
        filter_->addItem(QtString(entry));
    }
    filterRow->addWidget(Label(this, ids::kAlertsFilterLabel, filter_));
    filterRow->addWidget(filter_, 1);
    left->addLayout(filterRow);
    list_ = Named(new ScrollessList(this), 2112);
    // Several rows can be selected at once. The editor applies each page edit to every selected
    // row and shows the "----" marker instead of one delay.
    list_->SetSelectionMode(ListRows::Selection::Multiple);
    list_->SetHeaders({"#", LoadResString(ids::kAlertsColumnType)});
    list_->SetColumns({44, 290});
    // A row's icon is taken from its data word, where Show stores the action index above bit 16.
    list_->SetIcons(ActionIcons());
    list_->setMinimumSize(360, 320);
    left->addWidget(list_, 1);

    auto* right = new QVBoxLayout;
    columns->addLayout(right, 1);
    auto* form = new QFormLayout;
    name_ = Edit(this, 2109, static_cast<int>(kMaxAlertName));
    form->addRow(QtString(ids::kAlertsNameLabel), name_);
    auto* delayRow = new QHBoxLayout;
    delay_ = Edit(this, 2114, static_cast<int>(kMaxDelayDigits));
    // Accepts zero to three digits, the same count as kMaxDelayDigits. An empty field passes too,
    // so the editor can receive "" when the operator clears the delay.
    delay_->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,3}")), delay_));
    delay_->setMaximumWidth(60);
    // Shown in place of the delay field while several alerts are selected, since a single value
    // cannot stand for all of them.
    multi_ = Named(new QLabel(QString::fromLatin1(CustomizedAlertsEditor::kMultiText), this), 2174);
    delayRow->addWidget(delay_);
    delayRow->addWidget(multi_);
    delayRow->addStretch(1);
    form->addRow(Label(this, ids::kAlertsDelayLabel, delay_), delayRow);
    right->addLayout(form);
    pages_ = Named(new QTabWidget(this), 2188);
    right->addWidget(pages_, 1);
    BuildPages();

    auto* buttons = new QDialogButtonBox(this);
    Named(buttons->addButton(QDialogButtonBox::Ok), 2101);
    Named(buttons->addButton(QDialogButtonBox::Cancel), 2103);
    // Kept as a member so that Show can enable Apply only while the editor is dirty.
    apply_ = Button(this, ids::kAlertsApply, 2107);
    buttons->addButton(apply_, QDialogButtonBox::ApplyRole);
    auto* restore = Button(this, ids::kAlertsRestore, 2108);
    buttons->addButton(restore, QDialogButtonBox::ResetRole);
    auto* pop3 = Button(this, ids::kAlertsPop3, 40118);
    buttons->addButton(pop3, QDialogButtonBox::ActionRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Clicks that arrive while a request is running are dropped rather than queued.
    connect(apply_, &QPushButton::clicked, this, [this] {
        if (!runner_->busy()) editor_->Apply();
    });
    connect(restore, &QPushButton::clicked, this, [this] {
        if (!runner_->busy()) editor_->RestoreDefaults();
    });
    connect(pop3, &QPushButton::clicked, this, [this] {
        // editPop3 is read when the button is clicked. By then the constructor has already
        // assigned it further below.
        if (!runner_->busy()) editor_->EditPop3(editPop3);
    });
    outer->addWidget(buttons);

    // A warning box with OK and Cancel. Any answer other than OK counts as Cancel, including
    // closing the box.
    ask = [this](unsigned text, unsigned caption) {
        return QMessageBox::warning(this, QtString(caption), QtString(text), QMessageBox::Ok | QMessageBox::Cancel) ==
               QMessageBox::Ok;
    };
    editAddresses = [this](const std::string& addresses) -> std::optional<std::string> {
        // A fresh address book over the console preferences. The book saves itself on OK or
        // Cancel; only the recipients string comes back to the caller, and only on OK.
        AddressBookDialog book(core::AccessCorePreferences(), addresses, host_, this);
        if (book.exec() != QDialog::Accepted) return std::nullopt;
        return book.GetRecipients();
    };
    editUsers = [this](const std::vector<std::string>& users) -> std::optional<std::vector<std::string>> {
        // Open runs before the modal loop, so loading the known users (from the cache or the
        // service) has started by the time the lists appear.
        UserListDialog chooser(core::AccessCorePreferences(), users, store_, host_, this);
        chooser.Open();
        if (chooser.exec() != QDialog::Accepted) return std::nullopt;
        return chooser.GetChosenUsers();
    };
    editSmtp = [this](const core::SMTPData& smtp, const core::RetEmailAddrData& returnAddress)
        -> std::optional<std::pair<core::SMTPData, core::RetEmailAddrData>> {
        // On OK, SmtpSettingsDialog::accept has already copied the typed fields into the form, so
        // the pair built here holds what the operator typed.
        SmtpSettingsDialog settings(smtp, returnAddress, this);
        if (settings.exec() != QDialog::Accepted) return std::nullopt;
        return std::make_pair(settings.form().Smtp(), settings.form().ReturnAddress());
    };
    editPop3 = [this](const core::QVPOP3& value) -> std::optional<core::QVPOP3> {
        Pop3Dialog settings(value, this);
        if (settings.exec() != QDialog::Accepted) return std::nullopt;
        return settings.GetPOP3();
    };
    browse = [this]() -> std::optional<std::string> {
        // An empty path means the file dialog was cancelled, which the caller sees as nullopt.
        const QString path = QFileDialog::getOpenFileName(this);
        if (path.isEmpty()) return std::nullopt;
        return path.toStdString();
    };

    EditorUi ui;
    // Every change the editor reports repaints the whole dialog through Show.
    ui.changed = [this] { Show(); };
    ui.ask = [this](unsigned text, unsigned caption) { return ask(text, caption); };
    ui.message = [this](const std::string& text, const std::string& caption, bool warning) {
        // Warnings go through the dialog's showMessage. Information uses a standard box with the
        // caption the editor gives.
        if (warning) showMessage(text);
        else Message(this, text, caption, false);
    };
    // Queued: the dialog may end before its loop runs (a failed load).
    ui.close = [this] { QMetaObject::invokeMethod(this, [this] { QDialog::done(QDialog::Rejected); }, Qt::QueuedConnection); };
    // The editor gets the dialog's runner and the callbacks above. From here on, each lambda
    // reaches the editor through editor_.
    editor_ = std::make_unique<CustomizedAlertsEditor>(store_, *runner_, std::move(ui));

    // Ignored while Show itself writes the selection. Otherwise restoring the editor's selection
    // would feed back into SelectRows.
    list_->selectionChanged = [this] {
        if (!showing_) editor_->SelectRows(list_->rows().Selected());
    };
    connect(filter_, &QComboBox::currentIndexChanged, this, [this](int entry) {
        if (!showing_) editor_->FilterChanged(entry);
    });
    // textEdited fires only for typing, never for SetText in Show, so these two handlers need no
    // showing_ guard.
    connect(name_, &QLineEdit::textEdited, this, [this](const QString& text) { editor_->NameEdited(text.toStdString()); });
    connect(delay_, &QLineEdit::textEdited, this,
            [this](const QString& text) { editor_->DelayEdited(text.toStdString()); });
    resize(760, 480);
    // The first paint shows the empty editor, with the pages disabled. Open then starts the
    // transaction, and a load that gets no answer ends the dialog through ui.close.
    Show();
    editor_->Open();
}

CustomizedAlertsDialog::~CustomizedAlertsDialog() = default;

// Builds the three action pages in tab order (e-mail, broadcast, command) and wires each control
// to the editor.
void CustomizedAlertsDialog::BuildPages() {
    auto* email = new QWidget(pages_);
    email->setObjectName(QStringLiteral("page2102"));
    auto* emailLayout = new QGridLayout(email);
    emailOn_ = Named(new QCheckBox(QtString(ids::kEmailOn), email), 2121);
    addresses_ = Named(new QListWidget(email), 2173);
    editAddressesButton_ = Button(email, ids::kEditAddresses, 2124);
    emailTest_ = Button(email, ids::kTestButton, 2122);
    smtp_ = Button(email, ids::kSmtpButton, 2171);
    emailLayout->addWidget(emailOn_, 0, 0, 1, 2);
    emailLayout->addWidget(addresses_, 1, 0, 4, 1);
    emailLayout->addWidget(editAddressesButton_, 1, 1);
    emailLayout->addWidget(emailTest_, 2, 1);
    emailLayout->addWidget(smtp_, 3, 1);
    pages_->addTab(email, QtString(ids::kPageEmail));

    auto* broadcast = new QWidget(pages_);
    broadcast->setObjectName(QStringLiteral("page2103"));
    auto* broadcastLayout = new QGridLayout(broadcast);
    broadcastOn_ = Named(new QCheckBox(QtString(ids::kBroadcastOn), broadcast), 2115);
    users_ = Named(new QListWidget(broadcast), 2172);
    editUsersButton_ = Button(broadcast, ids::kEditUsers, 2121);
    broadcastTest_ = Button(broadcast, ids::kTestButton, 2118);
    broadcastLayout->addWidget(broadcastOn_, 0, 0, 1, 2);
    broadcastLayout->addWidget(users_, 1, 0, 3, 1);
    broadcastLayout->addWidget(editUsersButton_, 1, 1);
    broadcastLayout->addWidget(broadcastTest_, 2, 1);
    pages_->addTab(broadcast, QtString(ids::kPageBroadcast));

    auto* command = new QWidget(pages_);
    command->setObjectName(QStringLiteral("page2104"));
    auto* commandLayout = new QGridLayout(command);
    commandOn_ = Named(new QCheckBox(QtString(ids::kCommandOn), command), 2127);
    command_ = Edit(command, 2118, static_cast<int>(kMaxActionText));
    browseButton_ = Button(command, ids::kBrowse, 2120);
    commandTest_ = Button(command, ids::kTestButton, 2117);
    commandLayout->addWidget(commandOn_, 0, 0, 1, 2);
    commandLayout->addWidget(command_, 1, 0);
    commandLayout->addWidget(browseButton_, 1, 1);
    commandLayout->addWidget(commandTest_, 2, 1);
    commandLayout->setRowStretch(3, 1);
    pages_->addTab(command, QtString(ids::kPageCommand));

    // Reads the current alert's stored address string at each click, so it always follows the
    // current row. It is empty before the load.
    const auto addresses = [this] {
        const core::QVCustomizedAlert* alert = editor_->current();
        return alert != nullptr ? alert->getEmailInfo().getEmailString() : std::string();
    };
    // Switching e-mail on or off keeps the current alert's addresses and applies the on state and
    // those addresses to every selected row.
    connect(emailOn_, &QCheckBox::clicked, this, [this, addresses](bool on) { editor_->SetEmailAction(on, addresses()); });
    connect(editAddressesButton_, &QPushButton::clicked, this, [this, addresses] {
        // A click on Edit addresses while the action is off does nothing, matching the disabled
        // button.
        if (!emailOn_->isChecked()) return;
        // Splitting and joining rebuild the string in the "<a>,<b>" form, with any stray angle
        // brackets dropped, before the book sees it. Cancel in the book leaves the action as it
        // was.
        if (const auto edited = editAddresses(JoinAddresses(SplitAddresses(addresses())))) {
            // SetEmailAction reports a list longer than kMaxActionText itself, with a message, so
            // its result needs no handling here.
            editor_->SetEmailAction(true, *edited);
        }
    });
    connect(emailTest_, &QPushButton::clicked, this, [this] { editor_->Test(CustomizedAlertsEditor::Kind::Email); });
    connect(smtp_, &QPushButton::clicked, this, [this] {
        // The button is enabled only once the mail settings have loaded (see ShowPages), so smtp()
        // and returnAddress() already hold the service's values.
        if (const auto edited = editSmtp(editor_->smtp(), editor_->returnAddress())) {
            editor_->SaveMailSettings(edited->first, edited->second);
        }
    });
    connect(broadcastOn_, &QCheckBox::clicked, this, [this](bool on) { editor_->SetBroadcastAction(on); });
    connect(editUsersButton_, &QPushButton::clicked, this, [this] {
        if (!broadcastOn_->isChecked()) return;
        // The chooser starts from the editor's users for the current alert. An empty choice
        // switches the broadcast action off.
        if (const auto chosen = editUsers(editor_->broadcastUsers())) editor_->SetBroadcastUsers(*chosen);
    });
    connect(broadcastTest_, &QPushButton::clicked, this,
            [this] { editor_->Test(CustomizedAlertsEditor::Kind::Broadcast); });
    connect(commandOn_, &QCheckBox::clicked, this,
            [this](bool on) { editor_->SetCommandAction(on, command_->text().toStdString()); });
    // Every keystroke applies the command line, together with the check box's state, to every
    // selected row.
    connect(command_, &QLineEdit::textEdited, this, [this](const QString& text) {
        editor_->SetCommandAction(commandOn_->isChecked(), text.toStdString());
    });
    connect(browseButton_, &QPushButton::clicked, this, [this] {
        if (!commandOn_->isChecked()) return;
        // Cancel in the file dialog still applies the command line to every
        // selected alert.
        const auto chosen = browse();
        editor_->SetCommandAction(true, chosen ? *chosen : command_->text().toStdString());
    });
    // Whether a test may start is settled by the editor; this button only names the kind.
    connect(commandTest_, &QPushButton::clicked, this, [this] { editor_->Test(CustomizedAlertsEditor::Kind::Command); });
}

void CustomizedAlertsDialog::Show() {
    // While showing_ is set, the selection and filter handlers ignore the signals that this method
    // raises itself.
    showing_ = true;
    const CustomizedAlertsEditor& editor = *editor_;
    const EventNotificationList& rows = editor.list();
    // The rows are rebuilt only when they changed, so that the list keeps
    // its scroll position and the anchor of a shift-click.
    bool same = list_->rows().size() == rows.size();
    // Rows compare by alert number and icon index only. The type text follows from the number, so
    // these two values decide whether a row still matches.
    for (size_t row = 0; same && row < rows.size(); ++row) {
        const core::QVCustomizedAlert& alert = rows.alertOfRow(row);
        same = list_->rows().Text(row, 0) == std::to_string(alert.getAlertNumber()) &&
               ListRows::IconOf(list_->rows().row(row).data) == ActionIconIndex(alert);
    }
    if (!same) {
        list_->Clear();
        for (size_t row = 0; row < rows.size(); ++row) {
            const core::QVCustomizedAlert& alert = rows.alertOfRow(row);
            // The icon index is stored in bits 16 and up of the row data, where ListRows::IconOf
            // reads it back in the comparison above.
            list_->AddRow({std::to_string(alert.getAlertNumber()), AlertTypeName(alert.getAlertNumber())},
                          static_cast<uint32_t>(ActionIconIndex(alert)) << 16);
        }
    }
    const std::vector<size_t>& selected = editor.selectedRows();
    // Written only when it differs. The first selected row becomes current, then each listed row
    // is marked. An empty editor selection leaves the widget's selection as it is.
    if (!selected.empty() && list_->rows().Selected() != selected) {
        list_->SelectRow(selected.front());
        for (size_t row : selected) list_->rows().Select(row, false);
    }
    list_->update();
    filter_->setCurrentIndex(editor.filter());
    const bool multi = editor.multiSelect();
    // With several alerts selected, the name field shows the "multiple alerts" text and stays
    // disabled, because nameEnabled is false.
    SetText(name_, multi ? LoadResString(ids::kMultipleAlerts) : editor.nameText());
    name_->setEnabled(editor.opened() && editor.nameEnabled());
    delay_->setVisible(!multi);
    multi_->setVisible(multi);
    // The delay text is written only for a single selection; otherwise the field is hidden and the
    // "----" label stands in its place.
    if (!multi) SetText(delay_, editor.delayText());
    delay_->setEnabled(editor.opened() && editor.delayEnabled());
    // Apply is enabled only while the editor holds unapplied edits.
    apply_->setEnabled(editor.dirty());
    ShowPages();
    showing_ = false;
    // Mail settings are requested once, by the first Show that finds the transaction open.
    // mailRequested_ stops later Shows from asking again while the reply is on its way.
    if (editor.opened() && !editor.mailSettingsLoaded() && !mailRequested_) {
        mailRequested_ = true;
        editor_->LoadMailSettings();
    }
}

void CustomizedAlertsDialog::ShowPages() {
    const core::QVCustomizedAlert* alert = editor_->current();
    // Before the load there is no current alert, so the whole tab widget is disabled and its
    // controls keep whatever they showed before.
    pages_->setEnabled(alert != nullptr);
    if (alert == nullptr) return;
    const bool emailOn = alert->isEmailActionDefined();
    const std::vector<std::string> addresses = SplitAddresses(alert->getEmailInfo().getEmailString());
    emailOn_->setChecked(emailOn);
    FillList(addresses_, addresses);
    addresses_->setEnabled(emailOn);
    editAddressesButton_->setEnabled(emailOn);
    // A test needs at least one address. For example, an action that is on with an empty string
    // splits to no address and leaves Test disabled.
    emailTest_->setEnabled(emailOn && !addresses.empty());
    // The SMTP button waits for LoadMailSettings, whatever the current alert is.
    smtp_->setEnabled(editor_->mailSettingsLoaded());

    const bool broadcastOn = alert->isBroadcastActionDefined();
    // The users shown come from the editor, not from the alert's own record.
    const std::vector<std::string> users = editor_->broadcastUsers();
    broadcastOn_->setChecked(broadcastOn);
    FillList(users_, users);
    users_->setEnabled(broadcastOn);
    editUsersButton_->setEnabled(broadcastOn);
    broadcastTest_->setEnabled(broadcastOn && !users.empty());

    const bool commandOn = alert->isCommandActionDefined();
    const std::string command = alert->getCommandInfo().getCommand();
    commandOn_->setChecked(commandOn);
    SetText(command_, command);
    command_->setEnabled(commandOn);
    // The file dialog lists this machine's files, so Browse is offered only when controllerLocal_
    // is set.
    browseButton_->setEnabled(commandOn && controllerLocal_);
    // Testing needs a non-empty command line as well as the action being on.
    commandTest_->setEnabled(commandOn && !command.empty());
}

// QDialog::accept is not called here; the dialog ends only through the editor's close callback. A
// click during a running request does nothing.
void CustomizedAlertsDialog::accept() {
    if (!runner_->busy()) editor_->Ok();
}

void CustomizedAlertsDialog::reject() {
    // A test or a save under way runs to its end first.
    if (!runner_->busy()) editor_->Cancel();
}

// ---- SMTP settings ----------------------------------------------------------------

SmtpSettingsDialog::SmtpSettingsDialog(const core::SMTPData& smtp, const core::RetEmailAddrData& returnAddress,
                                       QWidget* parent)
    : QvDialog(kTemplateId, parent), form_(SmtpForm::Open(smtp, returnAddress)) {
    setWindowTitle(QtString(ids::kSmtpTitle));
    auto* outer = new QVBoxLayout(this);
    LeaveHelpRoom(outer);
    auto* grid = new QGridLayout;
    none_ = Named(new QRadioButton(QtString(ids::kSmtpNone), this), 2175);
    use_ = Named(new QRadioButton(QtString(ids::kSmtpUse), this), 2177);
    server_ = Edit(this, 2153, kMaxSmtpServer);
    authentication_ = Named(new QCheckBox(QtString(ids::kSmtpAuth), this), 2194);
    user_ = Edit(this, 2154, kMaxSmtpUser);
    // A masked edit keeps the password hidden while it is typed.
    password_ = Named(NewMaskedEdit(this, kMaxSmtpPassword), 2160);
    noReturn_ = Named(new QRadioButton(QtString(ids::kReturnNone), this), 2190);
    useReturn_ = Named(new QRadioButton(QtString(ids::kReturnUse), this), 2191);
    returnAddress_ = Edit(this, 2192, kMaxReturnAddress);
    // Each group makes its pair of radio buttons exclusive, so exactly one choice shows per group
    // once Show checks one.
    auto* serverGroup = new QButtonGroup(this);
    serverGroup->addButton(none_);
    serverGroup->addButton(use_);
    auto* returnGroup = new QButtonGroup(this);
    returnGroup->addButton(noReturn_);
    returnGroup->addButton(useReturn_);
    // Each row counter step places one line of the form; a radio button and its text field share a
    // row.
    int row = 0;
    grid->addWidget(none_, row++, 0, 1, 2);
    grid->addWidget(use_, row, 0);
    grid->addWidget(server_, row++, 1);
    grid->addWidget(authentication_, row++, 0, 1, 2);
    grid->addWidget(Label(this, ids::kSmtpUser, user_), row, 0);
    grid->addWidget(user_, row++, 1);
    grid->addWidget(Label(this, ids::kSmtpPassword, password_), row, 0);
    grid->addWidget(password_, row++, 1);
    grid->addWidget(noReturn_, row++, 0, 1, 2);
    grid->addWidget(useReturn_, row, 0);
    grid->addWidget(returnAddress_, row++, 1);
    grid->setColumnMinimumWidth(1, 220);
    outer->addLayout(grid);
    outer->addWidget(OkCancel(this));

    // Every switch takes the typed texts first, so a change of rules keeps them.
    const auto take = [this] {
        form_.server = server_->text().toStdString();
        form_.user = user_->text().toStdString();
        form_.password = password_->text().toStdString();
        form_.returnAddress = returnAddress_->text().toStdString();
    };
    connect(none_, &QRadioButton::clicked, this, [this, take] {
        take();
        form_.useServer = false;
        Show();
    });
    connect(use_, &QRadioButton::clicked, this, [this, take] {
        take();
        form_.useServer = true;
        Show();
    });
    connect(authentication_, &QCheckBox::clicked, this, [this, take](bool on) {
        take();
        form_.authentication = on;
        Show();
    });
    connect(useReturn_, &QRadioButton::clicked, this, [this, take] {
        take();
        form_.useReturnAddress = true;
        Show();
    });
    connect(noReturn_, &QRadioButton::clicked, this, [this, take] {
        take();
        form_.useReturnAddress = false;
        // Choosing no return address also drops the typed one, so switching back starts from an
        // empty field.
        form_.returnAddress.clear();
        Show();
    });
    // The first Show sets the radio buttons, texts and enabled states from the form that Open
    // built.
    Show();
}

// Clears the password from the widget and wipes the form's copy with WipeText when the dialog
// goes.
SmtpSettingsDialog::~SmtpSettingsDialog() {
    password_->clear();
    WipeText(form_.password);
}

void SmtpSettingsDialog::Show() {
    (form_.useServer ? use_ : none_)->setChecked(true);
    // SetText leaves a field unchanged when it already holds the form's text, so switching rules
    // does not move the caret.
    SetText(server_, form_.server);
    server_->setEnabled(form_.serverEnabled());
    authentication_->setChecked(form_.authentication);
    authentication_->setEnabled(form_.serverEnabled());
    SetText(user_, form_.user);
    SetText(password_, form_.password);
    user_->setEnabled(form_.loginEnabled());
    password_->setEnabled(form_.loginEnabled());
    (form_.useReturnAddress ? useReturn_ : noReturn_)->setChecked(true);
    SetText(returnAddress_, form_.returnAddress);
    returnAddress_->setEnabled(form_.useReturnAddress);
}

void SmtpSettingsDialog::accept() {
    form_.server = server_->text().toStdString();
    form_.user = user_->text().toStdString();
    form_.password = password_->text().toStdString();
    // With no return address chosen, the form returns an empty address whatever the field still
    // shows.
    form_.returnAddress = form_.useReturnAddress ? returnAddress_->text().toStdString() : std::string();
    QDialog::accept();
}

// ---- POP3 settings ----------------------------------------------------------------

Pop3Dialog::Pop3Dialog(const core::QVPOP3& settings, QWidget* parent) : QvDialog(kTemplateId, parent) {
    setWindowTitle(QtString(ids::kPop3Title));
    auto* outer = new QVBoxLayout(this);
    LeaveHelpRoom(outer);
    enabled_ = Named(new QCheckBox(QtString(ids::kPop3Enabled), this), 2182);
    server_ = Edit(this, 2187, kMaxPop3Server);
    user_ = Edit(this, 2183, kMaxPop3Field);
    password_ = Named(NewMaskedEdit(this, kMaxPop3Field), 2184);
    account_ = Edit(this, 2185, kMaxPop3Field);
    autostart_ = Named(new QCheckBox(QtString(ids::kPop3Autostart), this), 2121);
    deleteAfterRead_ = Named(new QCheckBox(QtString(ids::kPop3Delete), this), 2122);
    outer->addWidget(enabled_);
    auto* form = new QFormLayout;
    form->addRow(QtString(ids::kPop3Server), server_);
    form->addRow(QtString(ids::kPop3User), user_);
    form->addRow(QtString(ids::kPop3Password), password_);
    form->addRow(QtString(ids::kPop3Account), account_);
    outer->addLayout(form);
    outer->addWidget(autostart_);
    outer->addWidget(deleteAfterRead_);
    outer->addWidget(OkCancel(this));
    // The widgets are filled before toggled is connected, so the explicit Show below sets the
    // first enabled states.
    enabled_->setChecked(settings.pop3Enabled);
    server_->setText(ToQt(settings.pop3ServerAddress));
    user_->setText(ToQt(settings.pop3UserID));
    password_->setText(ToQt(settings.pop3Password));
    account_->setText(ToQt(settings.pop3AccountID));
    autostart_->setChecked(settings.pop3Autostart);
    deleteAfterRead_->setChecked(settings.pop3DeleteAfterRead);
    connect(enabled_, &QCheckBox::toggled, this, [this] { Show(); });
    server_->setMinimumWidth(220);
    Show();
}

Pop3Dialog::~Pop3Dialog() { password_->clear(); }

void Pop3Dialog::Show() {
    const bool on = enabled_->isChecked();
    // Every field, the two check boxes included, follows the Enabled box.
    for (QWidget* field : std::initializer_list<QWidget*>{server_, user_, password_, account_, autostart_,
                                                         deleteAfterRead_}) {
        field->setEnabled(on);
    }
}

// Builds a new copy from the widgets, disabled fields included, so text typed before switching
// POP3 off is kept.
core::QVPOP3 Pop3Dialog::GetPOP3() const {
    core::QVPOP3 settings;
    settings.pop3Enabled = enabled_->isChecked();
    settings.pop3ServerAddress = server_->text().toStdString();
    settings.pop3UserID = user_->text().toStdString();
    settings.pop3Password = password_->text().toStdString();
    settings.pop3AccountID = account_->text().toStdString();
    settings.pop3Autostart = autostart_->isChecked();
    settings.pop3DeleteAfterRead = deleteAfterRead_->isChecked();
    return settings;
}

// ---- One address ---------------------------------------------------------------------

NewAddressDialog::NewAddressDialog(const std::string& text, QWidget* parent) : QvDialog(kTemplateId, parent) {
    setWindowTitle(QtString(ids::kNewAddressTitle));
    auto* outer = new QVBoxLayout(this);
    LeaveHelpRoom(outer);
    auto* form = new QFormLayout;
    // An address shares the return address's length cap.
    edit_ = Edit(this, 2140, kMaxReturnAddress);
    edit_->setText(ToQt(text));
    edit_->setMinimumWidth(260);
    form->addRow(QtString(ids::kAddressLabel), edit_);
    outer->addLayout(form);
    outer->addWidget(OkCancel(this));
    showMessage = [this](const std::string& message) {
        QMessageBox::warning(this, QtString(ids::kWarningCaption), ToQt(message));
    };
}

std::string NewAddressDialog::GetAddress() const { return edit_->text().toStdString(); }

void NewAddressDialog::accept() {
    // An address that cannot be taken shows the refusal and keeps the dialog open for correction.
    if (const auto problem = AddressProblem(GetAddress())) {
        showMessage(LoadResString(*problem));
        return;
    }
    QDialog::accept();
}

// ---- Two lists -----------------------------------------------------------------------

TwoListDialog::TwoListDialog(unsigned templateId, DialogHost& host, QWidget* parent)
    : RunnerDialog(templateId, host, parent), known_(new QListWidget(this)), chosen_(new QListWidget(this)) {
    // Extended selection allows shift and control ranges, so copy, delete and remove can act on
    // several rows at once.
    for (QListWidget* list : {known_, chosen_}) {
        list->setSelectionMode(QAbstractItemView::ExtendedSelection);
        list->setMinimumSize(200, 220);
    }
}

void TwoListDialog::Fill(const TwoLists& lists) {
    FillList(known_, lists.known);
    FillList(chosen_, lists.chosen);
}

// Returns the selected row indices in ascending order.
std::vector<size_t> TwoListDialog::SelectedRows(QListWidget* list) {
    std::vector<size_t> rows;
    for (int row = 0; row < list->count(); ++row) {
        if (list->item(row)->isSelected()) rows.push_back(static_cast<size_t>(row));
    }
    return rows;
}

void TwoListDialog::SelectRow(QListWidget* list, int row) {
    // Out-of-range rows, such as the -1 that Remove gives for an emptied list, select nothing.
    if (row < 0 || row >= list->count()) return;
    list->setCurrentRow(row);
    list->item(row)->setSelected(true);
}

namespace {

// The two lists with a column of buttons between them and a row below each.
void LayOutTwoLists(QDialog* dialog, QListWidget* known, QListWidget* chosen, unsigned knownLabel,
                    unsigned chosenLabel, const std::vector<QPushButton*>& middle,
                    const std::vector<QPushButton*>& knownRow, const std::vector<QPushButton*>& chosenRow) {
    // The button column sits between the lists, with stretch above and below to centre it; each
    // list has its own button row below it.
    auto* outer = new QVBoxLayout(dialog);
    LeaveHelpRoom(outer);
    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(QtString(knownLabel), dialog), 0, 0);
    grid->addWidget(new QLabel(QtString(chosenLabel), dialog), 0, 2);
    grid->addWidget(known, 1, 0);
    grid->addWidget(chosen, 1, 2);
    auto* buttons = new QVBoxLayout;
    buttons->addStretch(1);
    for (QPushButton* button : middle) buttons->addWidget(button);
    buttons->addStretch(1);
    grid->addLayout(buttons, 1, 1);
    auto* left = new QHBoxLayout;
    for (QPushButton* button : knownRow) left->addWidget(button);
    grid->addLayout(left, 2, 0);
    auto* right = new QHBoxLayout;
    for (QPushButton* button : chosenRow) right->addWidget(button);
    grid->addLayout(right, 2, 2);
    outer->addLayout(grid);
    outer->addWidget(OkCancel(dialog));
}

void EnableWithList(QListWidget* list, const std::vector<QPushButton*>& buttons) {
    // Buttons that act on rows are disabled while their list is empty.
    for (QPushButton* button : buttons) button->setEnabled(list->count() > 0);
}

}  // namespace

AddressBookDialog::AddressBookDialog(core::QVPreferences& preferences, const std::string& recipients,
                                     DialogHost& host, QWidget* parent)
    : TwoListDialog(kTemplateId, host, parent), book_(preferences, recipients) {
    setWindowTitle(QtString(ids::kBookTitle));
    Named(known_, 2130);
    Named(chosen_, 2131);
    auto* add = Button(this, ids::kNewAddress, 2133);
    auto* editBook = Button(this, ids::kEditEntry, 2134);
    auto* deleteBook = Button(this, ids::kDeleteEntry, 2135);
    auto* copyRight = Button(this, ids::kCopyRight, 2132);
    auto* editChosen = Button(this, ids::kEditEntry, 2139);
    auto* deleteChosen = Button(this, ids::kDeleteEntry, 2138);
    auto* copyLeft = Button(this, ids::kCopyLeft, 2137);
    // Copy right and copy left sit in the middle column; Add, Edit and Delete sit under the book;
    // Edit and Delete sit under the recipients.
    LayOutTwoLists(this, known_, chosen_, ids::kBookLabel, ids::kRecipientsLabel, {copyRight, copyLeft},
                   {add, editBook, deleteBook}, {editChosen, deleteChosen});
    enterAddress = [this](const std::string& text) -> std::optional<std::string> {
        NewAddressDialog entry(text, this);
        if (entry.exec() != QDialog::Accepted) return std::nullopt;
        return entry.GetAddress();
    };
    connect(add, &QPushButton::clicked, this, [this] {
        // Typed addresses from the Add button always go to the top of the book (toBook is true).
        if (const auto typed = enterAddress({})) AddTyped(true, *typed);
    });
    connect(editBook, &QPushButton::clicked, this, [this] { EditRow(true); });
    connect(editChosen, &QPushButton::clicked, this, [this] { EditRow(false); });
    connect(deleteBook, &QPushButton::clicked, this, [this] {
        // Remove returns the row to select after deleting, or -1 when the list is now empty.
        const int select = book_.Remove(true, SelectedRows(known_));
        Refill();
        SelectRow(known_, select);
    });
    connect(deleteChosen, &QPushButton::clicked, this, [this] {
        const int select = book_.Remove(false, SelectedRows(chosen_));
        Refill();
        SelectRow(chosen_, select);
    });
    connect(copyRight, &QPushButton::clicked, this, [this] {
        // Copying adds each selected address to the recipients unless it is already there,
        // ignoring case; the book keeps its rows.
        book_.lists.CopyToChosen(SelectedRows(known_));
        Refill();
    });
    connect(copyLeft, &QPushButton::clicked, this, [this] {
        book_.lists.CopyToKnown(SelectedRows(chosen_));
        Refill();
    });
    // Called after every refill, so the buttons follow the current list sizes.
    enableButtons_ = [this, editBook, deleteBook, copyRight, editChosen, deleteChosen, copyLeft] {
        EnableWithList(known_, {editBook, deleteBook, copyRight});
        EnableWithList(chosen_, {editChosen, deleteChosen, copyLeft});
    };
    Refill();
}

void AddressBookDialog::Refill() {
    Fill(book_.lists);
    enableButtons_();
}

void AddressBookDialog::AddTyped(bool toBook, const std::string& text) {
    // A refused address shows the string the refusal names and leaves the lists unchanged.
    if (const auto problem = book_.Add(toBook, text)) {
        showMessage(LoadResString(*problem));
        return;
    }
    Refill();
}

void AddressBookDialog::EditRow(bool inBook) {
    QListWidget* list = inBook ? known_ : chosen_;
    const std::vector<size_t> rows = SelectedRows(list);
    if (rows.empty()) return;
    // With several rows selected, only the last one is edited.
    const size_t row = rows.back();
    const auto typed = enterAddress(list->item(static_cast<int>(row))->text().toStdString());
    if (!typed) return;
    int select = 0;
    // Edit sets select to the row to choose after the change; a refusal leaves the lists as they
    // were and skips the refill.
    if (const auto problem = book_.Edit(inBook, row, *typed, select)) {
        showMessage(LoadResString(*problem));
        return;
    }
    Refill();
    SelectRow(list, select);
}

void AddressBookDialog::accept() {
    // Finish saves the book when it changed and returns the recipients string that the caller
    // reads through GetRecipients.
    recipients_ = book_.Finish();
    QDialog::accept();
}

void AddressBookDialog::reject() {
    // The book keeps what was added, also on Cancel.
    book_.Finish();
    QDialog::reject();
}

UserListDialog::UserListDialog(core::QVPreferences& preferences, const std::vector<std::string>& current,
                               std::shared_ptr<AlertStore> store, DialogHost& host, QWidget* parent)
    : TwoListDialog(kTemplateId, host, parent) {
    setWindowTitle(QtString(ids::kUserListCaption));
    Named(known_, 2143);
    Named(chosen_, 2144);
    auto* add = Button(this, ids::kAddUser, 2145);
    auto* remove = Button(this, ids::kRemoveUser, 2149);
    auto* refresh = Button(this, ids::kRefreshUsers, 2170);
    LayOutTwoLists(this, known_, chosen_, ids::kKnownUsersLabel, ids::kChosenUsersLabel, {add, remove}, {refresh},
                   {});
    // The chooser fetches users through the shared store on the runner, shows a failure as a
    // message, and refills both lists when new users arrive.
    chooser_ = std::make_unique<UserListChooser>(
        preferences, current, *runner_, [store] { return store->getUserInfoVector(); },
        [this](std::exception_ptr failure) { showMessage(FailureText(failure)); },
        [this, remove] {
            Fill(chooser_->lists);
            // Remove needs at least one chosen user.
            remove->setEnabled(chosen_->count() > 0);
        });
    connect(add, &QPushButton::clicked, this, [this, remove] {
        chooser_->lists.CopyToChosen(SelectedRows(known_));
        Fill(chooser_->lists);
        remove->setEnabled(chosen_->count() > 0);
    });
    connect(remove, &QPushButton::clicked, this, [this, remove] {
        // Only the chosen list loses rows; the known users stay as fetched.
        const int select = TwoLists::Remove(chooser_->lists.chosen, SelectedRows(chosen_));
        Fill(chooser_->lists);
        SelectRow(chosen_, select);
        remove->setEnabled(chosen_->count() > 0);
    });
    connect(refresh, &QPushButton::clicked, this, [this] {
        // A refresh while a fetch is running is ignored.
        if (!runner_->busy()) chooser_->Refresh();
    });
}

void UserListDialog::accept() {
    // OK waits until a fetch has finished. Then Ok stores the cache and returns the chosen names
    // for GetChosenUsers.
    if (runner_->busy()) return;
    chosenUsers_ = chooser_->Ok();
    QDialog::accept();
}

// ---- Registration ----------------------------------------------------------------------

void RegisterAlertDialogs(DialogFactories& factories) {
    factories.Register("CustomizedAlertsDialog", [](const DialogRequest& request, DialogHost& host) {
        DialogOpener::Result result;
        std::shared_ptr<AlertStore> store = ControllerAlertStore(request.controller);
        // A controller without an alert set opens no dialog, and the result stays at its default.
        if (!store) return result;
        // The dialog is parented to the host's window only when the request comes from a view.
        CustomizedAlertsDialog dialog(store, request.controller->isControllerLocal() != 0, host,
                                      request.parentIsView ? host.parent : nullptr);
        // Runs modally; the result returns at its default, whatever the dialog ended with.
        dialog.exec();
        return result;
    });
}

}  // namespace console
