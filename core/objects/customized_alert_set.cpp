/*
 * Mirrors the service's alert configuration as a list of QVCustomizedAlert objects whose positions
 * are their alert numbers, plus the mail settings, POP3 settings and alert severities. Loading
 * reads the alert count and the alert info in chunks first, then the command texts, e-mail texts
 * and broadcast users, which are looked up by number in the list the first step built. Saving
 * writes them back in the same order and ends with a save message. The same paths serve copying a
 * configuration between hosts: loadAlerts and saveLoadedAlerts set the host flags that LoadHost
 * and SaveHost hand to SendTo, and the beginTransaction variants clear them again. A transaction's
 * backup copy lets rollback write the old alerts back after restoreDefaults has already changed
 * the service.
 */
#include "core/objects/customized_alert_set.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "core/client/polling_suspender.h"

namespace core {

namespace {

// Texts fill their field completely when they are as long as it: only a
// shorter text is terminated (by the zero padding).
template <class Byte, size_t N>
void PutText(std::array<Byte, N>& field, size_t offset, size_t width, const std::string& text) {
    // The width applies to the converted bytes: a 40-byte text in a 32-byte field keeps its first
    // 32 bytes and has no terminator.
    const std::string wire = UnicodeToAnsi(text);
    // Zeroing the whole slot first clears any rest of a longer old text.
    std::fill_n(field.begin() + static_cast<std::ptrdiff_t>(offset), width, Byte{0});
    std::memcpy(field.data() + offset, wire.data(), std::min(width, wire.size()));
}

// Reads up to the first zero or the end of the slot, so a text that fills its slot (and has no
// terminator) is still read whole.
template <class Byte, size_t N>
std::string TakeText(const std::array<Byte, N>& field, size_t offset, size_t width) {
    size_t length = 0;
    while (length < width && field[offset + length] != 0) ++length;
    return AnsiToUnicode(std::string(reinterpret_cast<const char*>(field.data() + offset), length));
}

// NIDIText fields hold only text, so their full size N is the slot.
template <size_t N>
void PutText(protocol::NIDIText<N>& text, const std::string& value) {
    PutText(text.bytes, 0, N, value);
}

template <size_t N>
std::string TakeText(const protocol::NIDIText<N>& text) {
    return TakeText(text.bytes, 0, N);
}

// Alert-info entry: the name, then the action flags (offsets within the
// entry's settings bytes, which start at entry offset 2).
constexpr size_t kNameWidth = 128;
// The name takes settings bytes 0-127, so a name of 128 bytes ends right before the command flag
// at 128; the e-mail flag follows at 129.
constexpr size_t kCommandFlag = 128;
constexpr size_t kEmailFlag = 129;

// Mail settings records.
constexpr size_t kServerWidth = 128;
// SMTP record: server 0-127, user 128-159, password 160-191, ESMTP flag 192. POP3 record: server
// 0-127, user 128-159, password 160-191, account 192-223, then the enabled, autostart and delete
// flags at 224, 225 and 226.
constexpr size_t kShortWidth = 32;
constexpr size_t kSmtpUser = 128;
constexpr size_t kSmtpPassword = 160;
constexpr size_t kSmtpEsmtp = 192;
constexpr size_t kPop3User = 128;
constexpr size_t kPop3Password = 160;
constexpr size_t kPop3Account = 192;
constexpr size_t kPop3Enabled = 224;
constexpr size_t kPop3Autostart = 225;
constexpr size_t kPop3Delete = 226;


}  // namespace

const int32_t QVCustomizedAlertSet::NUM_ALERTS = 78;
const int32_t QVCustomizedAlertSet::NUM_CUST_ALERTS = 10;

QVCustomizedAlertSet::QVCustomizedAlertSet(SafeCommunication* channel)
    : QVSettingComponent(channel), smtpData_(std::make_unique<SMTPData>()) {}

QVCustomizedAlertSet::~QVCustomizedAlertSet() = default;

// ---- Transactions ----------------------------------------------------------

void QVCustomizedAlertSet::refresh() {
    // Empties the list first, since initAlerts appends and the alert numbers must stay equal to
    // their positions.
    Clean();
    initAlerts();
    // The backup is taken only here, so rollback after restoreDefaults goes back to the alerts of
    // the last refresh.
    backupAlerts_ = CopyAlerts(currentAlerts_);
}

void QVCustomizedAlertSet::beginTransaction() {
    // Polling stays suspended for the whole chain of load requests and resumes when hold leaves
    // scope, also when one of them throws.
    PollingSuspender hold(channel());
    beginTransactionWith([this] {
        loadFromOtherHost_ = false;
        saveToOtherHost_ = false;
        refresh();
    });
}

// A lighter start: no polling hold and no backup copy; with load false the list stays empty until
// alerts are read or built.
void QVCustomizedAlertSet::beginTransaction(bool load) {
    beginTransactionWith([this, load] {
        loadFromOtherHost_ = false;
        saveToOtherHost_ = false;
        Clean();
        if (load) initAlerts();
    });
}

void QVCustomizedAlertSet::commit() {
    // The transaction ends before the write; when saveAlerts throws, it is already closed and
    // defaultsRestored_ keeps its value.
    QVFeatureComponent::commit();
    saveAlerts();
    defaultsRestored_ = false;
}

// Unlike commit(), this leaves defaultsRestored_ as it is.
void QVCustomizedAlertSet::commit(bool save) {
    QVFeatureComponent::commit();
    if (save) saveAlerts();
}

void QVCustomizedAlertSet::rollback() {
    // Without restoreDefaults in this transaction the service still holds the old alerts, so a
    // plain rollback is enough.
    if (!defaultsRestored_) {
        QVFeatureComponent::rollback();
        return;
    }
    currentAlerts_ = CopyAlerts(backupAlerts_);
    // Every restored alert starts with four zero change bytes.
    changeFlags_.assign(currentAlerts_.size(), {});
    // The transaction closes even when the write-back fails, or every later
    // dialog would be locked out; the failure still reaches the caller.
    defaultsRestored_ = false;
    try {
        saveAlerts();
    } catch (...) {
        QVFeatureComponent::commit();
        throw;
    }
    QVFeatureComponent::commit();
}

// Ends the transaction without a write-back and without clearing defaultsRestored_, unlike cancel.
void QVCustomizedAlertSet::Close() { QVFeatureComponent::rollback(); }

void QVCustomizedAlertSet::cancel() {
    QVFeatureComponent::rollback();
    defaultsRestored_ = false;
}

// Writes the current alerts while the transaction stays open.
void QVCustomizedAlertSet::apply() {
    saveAlerts();
    defaultsRestored_ = false;
}

void QVCustomizedAlertSet::restoreDefaults() {
    // Set before the request, so a later rollback writes the backup back even when the request or
    // the reload below fails.
    defaultsRestored_ = true;
    NIDISaveDefaultAlerts defaults;
    // When the message cannot be built, nothing is sent and the list is still reloaded from the
    // service.
    if (defaults.ConstructSetMsg()) {
        requireChannel().SendAndGetMessage(defaults, true);
        ThrowIfRefused(defaults);
    }
    Clean();
    initAlerts();
}

int QVCustomizedAlertSet::Clean() {
    currentAlerts_.clear();
    changeFlags_.clear();
    return 0;
}

// Builds new alert objects so edits to the current list do not reach the backup; command and
// e-mail info are copied only for actions that are defined, broadcast info only when the copy has
// users.
QVCustomizedAlertSet::AlertList QVCustomizedAlertSet::CopyAlerts(const AlertList& source) {
    AlertList copy;
    copy.reserve(source.size());
    for (const auto& alert : source) {
        auto fresh = std::make_shared<QVCustomizedAlert>(
            alert->isCommandActionDefined(), alert->isEmailActionDefined(),
            static_cast<short>(alert->getNumberOfUsers()), static_cast<short>(alert->getNotificationDelay()),
            alert->getCustomName());
        fresh->setAlertNumber(alert->getAlertNumber());
        if (alert->isCommandActionDefined()) fresh->setCommandInfo(alert->getCommandInfo());
        if (alert->isEmailActionDefined()) fresh->setEmailInfo(alert->getEmailInfo());
        if (fresh->getNumberOfUsers() > 0) fresh->setBroadcastInfo(alert->getSharedBroadcastInfo());
        copy.push_back(std::move(fresh));
    }
    return copy;
}

// ---- Loading ---------------------------------------------------------------

void QVCustomizedAlertSet::SendTo(const std::string* host, NIDIBase& record, bool suspendOther) {
    // A null host means this controller's own service.
    if (host != nullptr) {
        requireChannel().SendAndGetMessageTo(*host, record, suspendOther);
    } else {
        requireChannel().SendAndGetMessage(record, true);
    }
}

void QVCustomizedAlertSet::initAlerts() {
    getAlertInfo();
    ReadSeverities();
}

void QVCustomizedAlertSet::getAlertInfo() {
    NIDIGetNumAlerts count;
    // When the count message cannot be built, alertCount_ takes whatever the unsent record holds.
    if (count.ConstructGetMsg()) SendTo(LoadHost(), count, true);
    alertCount_ = count.GetData();

    std::vector<int> commands;
    std::vector<int> emails;
    std::vector<int> broadcasts;
    // Each request asks for consecutive numbers: with 78 alerts the chunks start at 0, k, 2k and
    // so on (k being kAlertsPerMessage), the last asking for 78 minus its start.
    for (int first = 0; first < alertCount_; first += static_cast<int>(kAlertsPerMessage)) {
        const size_t asked = std::min(kAlertsPerMessage, static_cast<size_t>(alertCount_ - first));
        NIDIAlertInfoPackedDataType request{};
        request.entryCount = static_cast<uint16_t>(asked);
        for (size_t i = 0; i < asked; ++i) request.entries[i].alertNumber = static_cast<uint16_t>(first + i);
        NIDIAlertInfoPackedData record;
        record.SetData(request);
        if (!record.ConstructGetMsg()) continue;
        SendTo(LoadHost(), record, true);
        const NIDIAlertInfoPackedDataType reply = record.GetData();
        // Entries past what was asked or past what the reply reports are ignored, so a short reply
        // leaves those alerts out of the list.
        const size_t got = std::min<size_t>(asked, reply.entryCount);
        for (size_t i = 0; i < got; ++i) {
            const NIDIAlertInfoDataType& entry = reply.entries[i];
            // Only a byte of exactly 1 turns an action on.
            const bool command = entry.settings[kCommandFlag] == 1;
            const bool email = entry.settings[kEmailFlag] == 1;
            // value1 is the user count, taken as a signed short and floored at 0; value2 is the
            // notification delay.
            const short users = std::max<short>(0, static_cast<short>(entry.value1));
            auto alert = std::make_shared<QVCustomizedAlert>(command, email, users, static_cast<short>(entry.value2),
                                                             TakeText(entry.settings, 0, kNameWidth));
            const int number = first + static_cast<int>(i);
            alert->setAlertNumber(number);
            currentAlerts_.push_back(std::move(alert));
            changeFlags_.push_back({});
            if (command) commands.push_back(number);
            if (email) emails.push_back(number);
            if (users > 0) broadcasts.push_back(number);
        }
    }
    // These follow the alert loop because they store their results by alert number in the finished
    // list.
    if (!commands.empty()) ReadActionTexts(commands, false);
    if (!emails.empty()) ReadActionTexts(emails, true);
    if (!broadcasts.empty()) ReadBroadcastUsers(broadcasts);
}

namespace {

// The chunked command (107/108) and e-mail (109/110) lists share one layout.
template <class Record>
Record ActionChunk(const std::vector<int>& numbers, size_t first, size_t count,
                   const std::function<std::string(int)>& text) {
    // Reads send only the alert numbers (text is empty); writes also fill each entry's text from
    // the callback.
    NIDICommandInfoPackedDataType data{};
    data.entryCount = static_cast<uint16_t>(count);
    for (size_t i = 0; i < count; ++i) {
        data.entries[i].alertNumber = static_cast<uint16_t>(numbers[first + i]);
        if (text) PutText(data.entries[i].text, text(numbers[first + i]));
    }
    Record record;
    record.SetData(data);
    return record;
}

}  // namespace

void QVCustomizedAlertSet::ReadActionTexts(const std::vector<int>& numbers, bool email) {
    // Only alerts with this action are asked for, in chunks of kActionsPerMessage numbers.
    for (size_t first = 0; first < numbers.size(); first += kActionsPerMessage) {
        const size_t asked = std::min(kActionsPerMessage, numbers.size() - first);
        NIDICommandInfoPackedDataType reply;
        if (email) {
            auto record = ActionChunk<NIDIEmailInfoPackedData>(numbers, first, asked, {});
            if (!record.ConstructGetMsg()) continue;
            SendTo(LoadHost(), record, false);
            reply = record.GetData();
        } else {
            auto record = ActionChunk<NIDICommandInfoPackedData>(numbers, first, asked, {});
            if (!record.ConstructGetMsg()) continue;
            SendTo(LoadHost(), record, false);
            reply = record.GetData();
        }
        const size_t got = std::min<size_t>(asked, reply.entryCount);
        for (size_t i = 0; i < got; ++i) {
            // The number comes from the reply, not from the request, and numbers IsPosition
            // rejects are skipped.
            const int number = reply.entries[i].alertNumber;
            if (!IsPosition(number)) continue;
            const std::string text = TakeText(reply.entries[i].text);
            if (email) {
                currentAlerts_[static_cast<size_t>(number)]->setEmailInfo(QVEmailInfo(number, text));
            } else {
                currentAlerts_[static_cast<size_t>(number)]->setCommandInfo(QVCommandInfo(number, text));
            }
        }
    }
}

void QVCustomizedAlertSet::ReadBroadcastUsers(const std::vector<int>& numbers) {
    // One pair (alert number, user slot) per user: alerts 3 with two users and 7 with one give
    // (3,0), (3,1), (7,0).
    std::vector<std::pair<int, int>> wanted;
    for (int number : numbers) {
        if (!IsPosition(number)) continue;
        for (int j = 0; j < currentAlerts_[static_cast<size_t>(number)]->getNumberOfUsers(); ++j) {
            wanted.emplace_back(number, j);
        }
    }
    // current and previous outlive the chunks, so users of one alert that arrive in two replies
    // still land in one QVBroadcastInfo.
    std::shared_ptr<QVBroadcastInfo> current;
    int previous = -1;
    for (size_t first = 0; first < wanted.size(); first += kUsersPerMessage) {
        const size_t asked = std::min(kUsersPerMessage, wanted.size() - first);
        NIDIUserInfoPackedDataType request{};
        request.userCount = static_cast<uint16_t>(asked);
        for (size_t i = 0; i < asked; ++i) {
            request.entries[i].userIndex = static_cast<uint16_t>(wanted[first + i].first);
            request.entries[i].userSetting = static_cast<uint16_t>(wanted[first + i].second);
        }
        NIDIUserInfoPackedData record;
        record.SetData(request);
        if (!record.ConstructGetMsg()) continue;
        SendTo(LoadHost(), record, false);
        const NIDIUserInfoPackedDataType reply = record.GetData();
        for (size_t i = 0; i < reply.userCount; ++i) {
            const NIDIUserInfoDataType& entry = reply.entries[i];
            const int number = entry.userIndex;
            // A new info object starts with each change of alert number in the reply; consecutive
            // entries of the same alert add to it.
            if (current == nullptr || number != previous) current = std::make_shared<QVBroadcastInfo>(number);
            previous = number;
            current->addBroadcastUser(
                QVBroadcastUser(TakeText(entry.userName), static_cast<int16_t>(entry.userSetting)));
            // Set after every user, so the alert always points at the info holding its users read
            // so far.
            if (IsPosition(number)) currentAlerts_[static_cast<size_t>(number)]->setBroadcastInfo(current);
        }
    }
}

void QVCustomizedAlertSet::ReadSeverities() {
    NIDIAlertSeverityAllDataType request{};
    // severity[0] carries the alert count in the request and the number of severities in the
    // reply; severity 1 + i belongs to alert i.
    request.severity[0] = static_cast<uint16_t>(alertCount_);
    NIDIAlertSeverityAllData record;
    record.SetData(request);
    if (!record.ConstructGetMsg()) return;
    // Always sent to this controller's service, even after loadAlerts.
    requireChannel().SendAndGetMessage(record, true);
    const NIDIAlertSeverityAllDataType reply = record.GetData();
    // The reply's count is capped at kMaxAlerts before the values are read.
    const size_t count = std::min<size_t>(reply.severity[0], NIDIAlertSeverityAllData::kMaxAlerts);
    std::vector<QVAlertSeverity> severities;
    for (size_t i = 0; i < count; ++i) severities.emplace_back(static_cast<int>(i), reply.severity[1 + i]);
    severities_ = std::move(severities);
}

// ---- Saving ----------------------------------------------------------------

void QVCustomizedAlertSet::SendSave(NIDIBase& record) {
    // A message that cannot be built is skipped silently; a refused one throws, stopping the rest
    // of the save.
    if (!record.ConstructSetMsg()) return;
    SendTo(SaveHost(), record, false);
    ThrowIfRefused(record);
}

void QVCustomizedAlertSet::saveAlerts() {
    std::vector<int> commands;
    std::vector<int> emails;
    std::vector<int> broadcasts;
    // Positions, not stored alert numbers, are written, so the list order decides which alert each
    // entry updates.
    for (size_t i = 0; i < currentAlerts_.size(); ++i) {
        const QVCustomizedAlert& alert = *currentAlerts_[i];
        const int position = static_cast<int>(i);
        if (alert.isCommandActionDefined()) commands.push_back(position);
        if (alert.isEmailActionDefined()) emails.push_back(position);
        // Users are written only for alerts whose broadcast action is on, matching the user count
        // of 0 that WriteAlertInfo sends otherwise.
        if (alert.isBroadcastActionDefined() && alert.getNumberOfUsers() > 0) broadcasts.push_back(position);
    }
    // The alert info goes first with its flags and user counts, then the texts and users, and the
    // final save message last; a refusal anywhere leaves that save unsent.
    WriteAlertInfo();
    if (!commands.empty()) WriteActionTexts(commands, false);
    if (!emails.empty()) WriteActionTexts(emails, true);
    if (!broadcasts.empty()) WriteBroadcastUsers(broadcasts);
    NIDISaveAlerts save;
    SendSave(save);
}

void QVCustomizedAlertSet::WriteAlertInfo() {
    for (size_t first = 0; first < currentAlerts_.size(); first += kAlertsPerMessage) {
        const size_t count = std::min(kAlertsPerMessage, currentAlerts_.size() - first);
        NIDIAlertInfoPackedDataType data{};
        data.entryCount = static_cast<uint16_t>(count);
        for (size_t i = 0; i < count; ++i) {
            const QVCustomizedAlert& alert = *currentAlerts_[first + i];
            NIDIAlertInfoDataType& entry = data.entries[i];
            entry.alertNumber = static_cast<uint16_t>(first + i);
            PutText(entry.settings, 0, kNameWidth, alert.getCustomName());
            entry.settings[kCommandFlag] = alert.isCommandActionDefined() ? 1 : 0;
            entry.settings[kEmailFlag] = alert.isEmailActionDefined() ? 1 : 0;
            // A user count kept on an alert whose broadcast is off is sent as 0.
            entry.value1 = static_cast<uint16_t>(alert.isBroadcastActionDefined() ? alert.getNumberOfUsers() : 0);
            entry.value2 = static_cast<uint16_t>(alert.getNotificationDelay());
        }
        NIDIAlertInfoPackedData record;
        record.SetData(data);
        SendSave(record);
    }
}

void QVCustomizedAlertSet::WriteActionTexts(const std::vector<int>& positions, bool email) {
    const auto text = [this, email](int position) {
        const QVCustomizedAlert& alert = *currentAlerts_[static_cast<size_t>(position)];
        return email ? alert.getEmailInfo().getEmailString() : alert.getCommandInfo().getCommand();
    };
    // Chunks of kActionsPerMessage positions, each entry taking the alert's command or e-mail
    // text.
    for (size_t first = 0; first < positions.size(); first += kActionsPerMessage) {
        const size_t count = std::min(kActionsPerMessage, positions.size() - first);
        if (email) {
            auto record = ActionChunk<NIDIEmailInfoPackedData>(positions, first, count, text);
            SendSave(record);
        } else {
            auto record = ActionChunk<NIDICommandInfoPackedData>(positions, first, count, text);
            SendSave(record);
        }
    }
}

void QVCustomizedAlertSet::WriteBroadcastUsers(const std::vector<int>& positions) {
    NIDIUserInfoPackedDataType data{};
    // Sends the packed users and clears data so the next message starts with userCount 0.
    const auto flush = [this, &data] {
        NIDIUserInfoPackedData record;
        record.SetData(data);
        SendSave(record);
        data = {};
    };
    // Users of all alerts share the messages: a message goes out each time kUsersPerMessage
    // entries are full, and the remainder goes at the end.
    for (int position : positions) {
        const QVBroadcastInfo* info = currentAlerts_[static_cast<size_t>(position)]->getBroadcastInfo();
        // Alerts without broadcast info add no users.
        if (info == nullptr) continue;
        for (const QVBroadcastUser& user : info->users()) {
            NIDIUserInfoDataType& entry = data.entries[data.userCount++];
            entry.userIndex = static_cast<uint16_t>(position);
            entry.userSetting = static_cast<uint16_t>(user.getUserIndex());
            PutText(entry.userName, user.getUserName());
            if (data.userCount == kUsersPerMessage) flush();
        }
    }
    if (data.userCount > 0) flush();
}

// ---- Editing helpers -------------------------------------------------------

void QVCustomizedAlertSet::copyBroadcastInfo(int from, int to) {
    // Positions IsPosition rejects change nothing.
    if (!IsPosition(from) || !IsPosition(to)) return;
    const QVCustomizedAlert& source = *currentAlerts_[static_cast<size_t>(from)];
    QVCustomizedAlert& target = *currentAlerts_[static_cast<size_t>(to)];
    target.setBroadcastInfo(source.getSharedBroadcastInfo());
    target.setBroadcastActionDefined(source.isBroadcastActionDefined());
    target.setNumberOfUsers(source.getNumberOfUsers());
}

bool QVCustomizedAlertSet::invalidateEmptyUserList() {
    bool changed = false;
    for (const auto& alert : currentAlerts_) {
        // Clears only alerts whose broadcast is off but that still count users; returns whether
        // any changed.
        if (!alert->isBroadcastActionDefined() && alert->getNumberOfUsers() > 0) {
            alert->setNumberOfUsers(0);
            changed = true;
        }
    }
    return changed;
}

bool QVCustomizedAlertSet::invalidBroadcasts(bool fix) {
    bool invalid = false;
    for (const auto& alert : currentAlerts_) {
        // Reports alerts whose broadcast is on with no users; the result is taken before fix runs
        // invalidateEmptyUserList.
        if (alert->isBroadcastActionDefined() && alert->getNumberOfUsers() <= 0) invalid = true;
    }
    if (fix) invalidateEmptyUserList();
    return invalid;
}

void QVCustomizedAlertSet::resetInvalidBroadcasts() {
    for (const auto& alert : currentAlerts_) {
        // Turns the broadcast action off on each alert that has it on with no users.
        if (alert->isBroadcastActionDefined() && alert->getNumberOfUsers() <= 0) alert->setBroadcastActionDefined(false);
    }
}

void QVCustomizedAlertSet::SetFlag(int position, size_t byte) {
    // byte indexes one of the four change bytes of the alert; positions IsPosition rejects are
    // ignored.
    if (IsPosition(position)) changeFlags_[static_cast<size_t>(position)][byte] = 1;
}

void QVCustomizedAlertSet::resetFlags() {
    for (auto& flags : changeFlags_) flags = {};
}

std::array<uint8_t, 4> QVCustomizedAlertSet::getChangeFlags(int position) const {
    // Four zero bytes for a position IsPosition rejects.
    return IsPosition(position) ? changeFlags_[static_cast<size_t>(position)] : std::array<uint8_t, 4>{};
}

// ---- Copying a configuration -----------------------------------------------

void QVCustomizedAlertSet::loadAlerts(const std::string& host) {
    // The flag and host stay set until a beginTransaction call clears them.
    loadFromOtherHost_ = true;
    // Only the first 32 characters of the host are kept.
    loadHost_ = host.substr(0, 32);
    // A repeated load replaces the alerts rather than appending a second set
    // whose positions would no longer be their numbers.
    Clean();
    // Unlike initAlerts, no severities are read here, but the mail settings and return address
    // are.
    getAlertInfo();
    getSMTPSettings();
    getRetEmailAddrData();
}

void QVCustomizedAlertSet::saveLoadedAlerts(const std::string& host) {
    saveToOtherHost_ = true;
    // Writes the alerts in memory, normally those of loadAlerts, then the mail settings and return
    // address, each step throwing on refusal.
    saveHost_ = host.substr(0, 32);
    saveAlerts();
    setSMTPSettings();
    setRetEmailAddrData();
}

// ---- Mail settings ---------------------------------------------------------

SMTPData* QVCustomizedAlertSet::getSMTPSettings() {
    NIDISMTPInfoData record;
    if (record.ConstructGetMsg()) {
        SendTo(LoadHost(), record, true);
        // Fields are at the offsets above; any nonzero byte turns ESMTP on.
        const auto& bytes = record.GetData().settings;
        smtpData_->smtpServer = TakeText(bytes, 0, kServerWidth);
        smtpData_->smtpUser = TakeText(bytes, kSmtpUser, kShortWidth);
        smtpData_->smtpPassword = TakeText(bytes, kSmtpPassword, kShortWidth);
        smtpData_->useESMTP = bytes[kSmtpEsmtp] != 0;
    }
    // Points into the set's own SMTPData, which keeps its earlier values when the message cannot
    // be built.
    return smtpData_.get();
}

void QVCustomizedAlertSet::setSMTPSettings() {
    NIDISMTPInfoDataType data{};
    PutText(data.settings, 0, kServerWidth, smtpData_->smtpServer);
    PutText(data.settings, kSmtpUser, kShortWidth, smtpData_->smtpUser);
    PutText(data.settings, kSmtpPassword, kShortWidth, smtpData_->smtpPassword);
    data.settings[kSmtpEsmtp] = smtpData_->useESMTP ? 1 : 0;
    NIDISMTPInfoData record;
    record.SetData(data);
    SendSave(record);
}

RetEmailAddrData* QVCustomizedAlertSet::getRetEmailAddrData() {
    // Cleared first, so a message that cannot be built yields an empty address with the option
    // off.
    returnAddress_ = {};
    NIDIReturnEmailAddressData record;
    if (record.ConstructGetMsg()) {
        SendTo(LoadHost(), record, true);
        const NIDIReturnEmailAddressDataType data = record.GetData();
        returnAddress_.useReturnAddress = data.useReturnAddress != 0;
        returnAddress_.returnEmailAddress = TakeText(data.address);
    }
    return &returnAddress_;
}

void QVCustomizedAlertSet::setRetEmailAddrData() {
    NIDIReturnEmailAddressDataType data{};
    data.useReturnAddress = returnAddress_.useReturnAddress ? 1 : 0;
    PutText(data.address, returnAddress_.returnEmailAddress);
    NIDIReturnEmailAddressData record;
    record.SetData(data);
    SendSave(record);
}

QVPOP3 QVCustomizedAlertSet::getPOP3() {
    NIDIPOP3Info record;
    QVPOP3 settings;
    // Default settings when the message cannot be built; always asked of this controller's
    // service.
    if (!record.ConstructGetMsg()) return settings;
    requireChannel().SendAndGetMessage(record, true);
    const auto& bytes = record.GetData().settings;
    settings.pop3ServerAddress = TakeText(bytes, 0, kServerWidth);
    settings.pop3UserID = TakeText(bytes, kPop3User, kShortWidth);
    settings.pop3Password = TakeText(bytes, kPop3Password, kShortWidth);
    settings.pop3AccountID = TakeText(bytes, kPop3Account, kShortWidth);
    // Each of these flags is on only for a byte of exactly 1.
    settings.pop3Enabled = bytes[kPop3Enabled] == 1;
    settings.pop3Autostart = bytes[kPop3Autostart] == 1;
    settings.pop3DeleteAfterRead = bytes[kPop3Delete] == 1;
    return settings;
}

void QVCustomizedAlertSet::setPOP3(const QVPOP3& settings) {
    NIDIPOP3InfoDataType data{};
    PutText(data.settings, 0, kServerWidth, settings.pop3ServerAddress);
    PutText(data.settings, kPop3User, kShortWidth, settings.pop3UserID);
    PutText(data.settings, kPop3Password, kShortWidth, settings.pop3Password);
    PutText(data.settings, kPop3Account, kShortWidth, settings.pop3AccountID);
    data.settings[kPop3Enabled] = settings.pop3Enabled ? 1 : 0;
    data.settings[kPop3Autostart] = settings.pop3Autostart ? 1 : 0;
    data.settings[kPop3Delete] = settings.pop3DeleteAfterRead ? 1 : 0;
    NIDIPOP3Info record;
    record.SetData(data);
    // Nothing is sent when the message cannot be built; a refusal throws.
    if (!record.ConstructSetMsg()) return;
    requireChannel().SendAndGetMessage(record, true);
    ThrowIfRefused(record);
}

// ---- Action tests and users ------------------------------------------------

void QVCustomizedAlertSet::doCommandTest(const QVCommandInfo& action) {
    NIDITestCommandInfoDataType data{};
    data.alertNumber = static_cast<uint16_t>(action.getAlertNumber());
    PutText(data.text, action.getCommand());
    NIDITestCommandInfoData record;
    record.SetData(data);
    if (!record.ConstructSetMsg()) return;
    // Waits kTestTimeoutSeconds for the service to run the command.
    requireChannel().SendAndGetMessageTimed(record, kTestTimeoutSeconds, 0, true);
    // The service answers a command it could not start with a result of its
    // own: that is a failed test, not a success.
    if (record.GetResultCode() != 0) {
        ExceptionInvalidArgument failed;
        failed.SetCode(record.GetResultCode());
        failed.SetMessage(kTestFailedText);
        throw failed;
    }
}

bool QVCustomizedAlertSet::doEmailTest(const QVEmailInfo& action) {
    NIDITestEmailInfoDataType data{};
    data.alertNumber = static_cast<uint16_t>(action.getAlertNumber());
    PutText(data.text, action.getEmailString());
    NIDITestEmailInfoData record;
    record.SetData(data);
    // False when the message cannot be built; otherwise true only for a result code of 0.
    if (!record.ConstructSetMsg()) return false;
    requireChannel().SendAndGetMessageTimed(record, kTestTimeoutSeconds, 1, true);
    return record.GetResultCode() == 0;
}

bool QVCustomizedAlertSet::doBroadcastTest(int position) {
    // False for a position IsPosition rejects, an alert without users or one without broadcast
    // info.
    if (!IsPosition(position)) return false;
    const QVCustomizedAlert& alert = *currentAlerts_[static_cast<size_t>(position)];
    const QVBroadcastInfo* info = alert.getBroadcastInfo();
    if (alert.getNumberOfUsers() == 0 || info == nullptr) return false;
    for (const QVBroadcastUser& user : info->users()) {
        NIDIUserInfoDataType data{};
        // The info's own alert number is sent, not the position.
        data.userIndex = static_cast<uint16_t>(info->getAlertNumber());
        data.userSetting = static_cast<uint16_t>(user.getUserIndex());
        PutText(data.userName, user.getUserName());
        NIDITestUserInfoData record;
        record.SetData(data);
        if (!record.ConstructSetMsg()) continue;
        // One test message per user; replies are not checked, so true means the messages went out.
        requireChannel().SendAndGetMessageTimed(record, kTestTimeoutSeconds, 0, true);
    }
    return true;
}

std::vector<std::string> QVCustomizedAlertSet::getUserInfoVector() {
    NIDIAllUserSizeInfoData size;
    if (!size.ConstructGetMsg()) return {};
    requireChannel().SendAndGetMessage(size, true);
    // The total sets how many users are asked for, in chunks of kUsersPerMessage consecutive
    // indexes.
    const size_t total = size.GetData();
    std::vector<std::string> names;
    for (size_t first = 0; first < total; first += kUsersPerMessage) {
        const size_t asked = std::min(kUsersPerMessage, total - first);
        NIDIAllUserInfoPackedDataType request{};
        request.userCount = static_cast<uint16_t>(asked);
        for (size_t i = 0; i < asked; ++i) request.entries[i].userIndex = static_cast<uint16_t>(first + i);
        NIDIAllUserInfoPackedData record;
        record.SetData(request);
        if (!record.ConstructGetMsg()) continue;
        requireChannel().SendAndGetMessage(record, true);
        const NIDIAllUserInfoPackedDataType reply = record.GetData();
        // Names are taken as many as the reply reports, not as many as were asked.
        for (size_t i = 0; i < reply.userCount; ++i) names.push_back(TakeText(reply.entries[i].userName));
    }
    return names;
}

std::string QVCustomizedAlertSet::getUser(int index) {
    NIDIAllUserInfoDataType request{};
    request.userIndex = static_cast<uint16_t>(index);
    NIDIAllUserInfoData record;
    record.SetData(request);
    // Empty when the message cannot be built.
    if (!record.ConstructGetMsg()) return {};
    requireChannel().SendAndGetMessage(record, true);
    return TakeText(record.GetData().userName);
}

int QVCustomizedAlertSet::getNumberOfUsers() {
    NIDIAllUserSizeInfoData size;
    if (!size.ConstructGetMsg()) return 0;
    // Sent through SendTo with LoadHost(), unlike the user list reads above.
    SendTo(LoadHost(), size, false);
    return size.GetData();
}

}  // namespace core
