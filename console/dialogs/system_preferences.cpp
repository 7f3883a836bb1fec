/*
 * Presenters for the system preference sheet's console and network pages. Each constructor reads
 * the page's keys from the preferences store into fields, and Store writes them back. The console
 * presenter holds the receptacle to its range, maps stored date and time pictures onto their
 * catalogues and checks the ratio text. The network presenter takes its time-out and retries from
 * the open controller's link when there is one, holds both to 1 to 10 and keeps the prefix filters
 * as a list parsed from slash-separated text.
 */
#include "console/dialogs/system_preferences.h"

#include <algorithm>
#include <cctype>

#include "console/app/date_time_text.h"
#include "console/app/string_ids.h"
#include "console/dialogs/network_prefixes.h"
#include "core/client/exceptions.h"
#include "core/objects/preferences.h"

namespace console {

namespace {

constexpr char kShowInfoBarKey[] = "UI_ShowInfoBar";
constexpr char kDefaultViewKey[] = "UI_DefaultConsoleView";
constexpr char kTemperatureKey[] = "UI_TemperatureUnits";
constexpr char kShutdownTabKey[] = "UI_DefaultShutdownTab";
constexpr char kReceptacleKey[] = "UI_Receptacle";
constexpr char kRatioKey[] = "kUiPowerAnomaliesRatio";
constexpr char kAudioKey[] = "UI_IsAudioNotificationEnabled";
constexpr char kSoundFileKey[] = "UI_AudioSoundFile";
constexpr char kTimeoutKey[] = "TimeoutValue";
constexpr char kRetriesKey[] = "Retries";
constexpr char kFiltersKey[] = "NetFilterEditable";

// The fallback is text, so a missing key reads as if that text were stored and then goes through
// the same ToInt.
int Number(const core::QVPreferences& preferences, const char* key, const char* fallback) {
    return core::QVPreferences::ToInt(preferences.Get(key, fallback));
}

// A picture missing from the catalogue maps to position 0. For example, a catalogue {"A", "B"}
// with "B" stored gives 1, and with "Z" stored gives 0.
int IndexIn(const std::vector<std::string>& catalogue, const std::string& picture) {
    const auto it = std::find(catalogue.begin(), catalogue.end(), picture);
    return it == catalogue.end() ? 0 : static_cast<int>(it - catalogue.begin());
}

// The clamp is done on long long before narrowing, so a typed 5000000000 becomes 10 instead of
// wrapping.
int HoldLink(long long value) {
    return static_cast<int>(
        std::clamp<long long>(value, NetworkPagePresenter::kMinLink, NetworkPagePresenter::kMaxLink));
}

}  // namespace

ConsolePagePresenter::ConsolePagePresenter(core::QVPreferences& preferences) : preferences_(preferences) {
    // The info bar is on by default, so a missing key shows it; the receptacle below is held to 0
    // to kReceptacleCount - 1.
    showInfoBar = Number(preferences, kShowInfoBarKey, "1") != 0;
    defaultView = Number(preferences, kDefaultViewKey, "0");
    datePicture = preferences.Get(kDatePictureKey, kPictureNotSet);
    timePicture = preferences.Get(kTimePictureKey, kPictureNotSet);
    temperatureUnits = Number(preferences, kTemperatureKey, "0");
    defaultShutdownTab = Number(preferences, kShutdownTabKey, "0");
    receptacle = std::clamp(Number(preferences, kReceptacleKey, "0"), 0, kReceptacleCount - 1);
    ratio = preferences.Get(kRatioKey, "0");
    audio = Number(preferences, kAudioKey, "0") != 0;
    soundFile = preferences.Get(kSoundFileKey, "");
}

int ConsolePagePresenter::DateIndex() const { return IndexIn(DatePictureCatalogue(), datePicture); }
int ConsolePagePresenter::TimeIndex() const { return IndexIn(TimePictureCatalogue(), timePicture); }

std::optional<unsigned> ConsolePagePresenter::Check() const {
    // Surrounding spaces are skipped. The text left between them must hold 1 to 5 characters, all
    // digits. For example, " 250 " gives i=1 and end=3, so "250" passes and 250 is in range. An
    // empty or all-space text gives npos and fails, and so does "12 34".
    size_t i = ratio.find_first_not_of(' ');
    const size_t end = ratio.find_last_not_of(' ');
    bool digits = i != std::string::npos && end - i < 5;
    for (; digits && i <= end; ++i) digits = std::isdigit(static_cast<unsigned char>(ratio[i])) != 0;
    const int value = core::QVPreferences::ToInt(ratio);
    // The digit test alone lets "0" and "99999" through, so the value is checked against 1 to 9999
    // as well.
    if (!digits || value < kMinRatio || value > kMaxRatio) return ids::kRatioRange;
    return std::nullopt;
}

void ConsolePagePresenter::Store() const {
    // The one value the store can refuse goes first, so that a refusal
    // leaves every key as it was.
    preferences_.Set(kSoundFileKey, soundFile);
    preferences_.Set(kShowInfoBarKey, core::QVPreferences::FromInt(showInfoBar ? 1 : 0));
    preferences_.Set(kDefaultViewKey, core::QVPreferences::FromInt(defaultView));
    const std::vector<std::string> dates = DatePictureCatalogue();
    const std::vector<std::string> times = TimePictureCatalogue();
    // A stored picture that is not in the catalogue is written back as the catalogue's first
    // entry.
    preferences_.Set(kDatePictureKey, dates[static_cast<size_t>(DateIndex())]);
    preferences_.Set(kTimePictureKey, times[static_cast<size_t>(TimeIndex())]);
    preferences_.Set(kTemperatureKey, core::QVPreferences::FromInt(temperatureUnits));
    preferences_.Set(kShutdownTabKey, core::QVPreferences::FromInt(defaultShutdownTab));
    preferences_.Set(kReceptacleKey, core::QVPreferences::FromInt(receptacle));
    // The ratio is stored as the number it reads as, not as the characters typed.
    preferences_.Set(kRatioKey, core::QVPreferences::FromInt(core::QVPreferences::ToInt(ratio)));
    preferences_.Set(kAudioKey, core::QVPreferences::FromInt(audio ? 1 : 0));
}

NetworkPagePresenter::NetworkPagePresenter(core::QVPreferences& preferences,
                                           std::optional<ControllerLinkSettings> link)
    : preferences_(preferences), link_(std::move(link)) {
    // The open controller's live values are preferred to the stored keys, and either source is
    // held to 1 to 10.
    if (link_) {
        timeout_ = link_->timeout();
        retries_ = link_->retries();
    } else {
        timeout_ = Number(preferences, kTimeoutKey, "3");
        retries_ = Number(preferences, kRetriesKey, "3");
    }
    timeout_ = HoldLink(timeout_);
    retries_ = HoldLink(retries_);
    const std::string text = preferences.Get(kFiltersKey, "/");
    size_t start = 0;
    while (start <= text.size()) {
        size_t slash = text.find('/', start);
        if (slash == std::string::npos) slash = text.size();
        if (slash > start) filters_.push_back(text.substr(start, slash - start));
        start = slash + 1;
    }
}

// Returns the held value so the box can show what was kept; for example, 0 gives 1.
int NetworkPagePresenter::SetTimeout(long long typed) { return timeout_ = HoldLink(typed); }
int NetworkPagePresenter::SetRetries(long long typed) { return retries_ = HoldLink(typed); }

void NetworkPagePresenter::Defaults() {
    // With a link, its own defaults are applied and then read back and held to range; without one,
    // both values become 3.
    if (link_) {
        link_->setDefaults();
        timeout_ = HoldLink(link_->timeout());
        retries_ = HoldLink(link_->retries());
    } else {
        timeout_ = kDefaultLink;
        retries_ = kDefaultLink;
    }
}

bool NetworkPagePresenter::Add(const std::string& address) {
    const std::optional<std::string> dotted = DottedAddress(address);
    if (!dotted) return false;
    // The dotted form is kept, not the typed text, so FilterText holds one spelling per address.
    filters_.push_back(*dotted);
    return true;
}

bool NetworkPagePresenter::Replace(size_t index, const std::string& address) {
    const std::optional<std::string> dotted = DottedAddress(address);
    // A bad address or an out-of-range position changes nothing and returns false.
    if (!dotted || index >= filters_.size()) return false;
    filters_[index] = *dotted;
    return true;
}

void NetworkPagePresenter::Remove(std::vector<size_t> indexes) {
    // Positions are sorted from highest to lowest and duplicates are dropped, so each erase leaves
    // the lower positions still valid. For example, {1, 3, 1} erases 3 and then 1; positions past
    // the end are skipped.
    std::sort(indexes.rbegin(), indexes.rend());
    indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
    for (size_t index : indexes) {
        if (index < filters_.size()) filters_.erase(filters_.begin() + static_cast<std::ptrdiff_t>(index));
    }
}

std::string NetworkPagePresenter::FilterText() const {
    std::string text;
    // Each entry gets a trailing slash, the form the constructor parses back; an empty list gives
    // "".
    for (const std::string& entry : filters_) text += entry + "/";
    return text;
}

void NetworkPagePresenter::Store() const {
    // The link changes at once when there is one, and the keys are set in either case.
    if (link_) {
        link_->setRetries(retries_);
        link_->setTimeout(timeout_);
    }
    preferences_.Set(kRetriesKey, core::QVPreferences::FromInt(retries_));
    preferences_.Set(kTimeoutKey, core::QVPreferences::FromInt(timeout_));
    preferences_.Set(kFiltersKey, FilterText());
}

std::optional<std::string> DottedAddress(const std::string& text) {
    const std::optional<uint32_t> value = AddressValue(text);
    if (!value) return std::nullopt;
    return std::to_string(*value >> 24) + "." + std::to_string((*value >> 16) & 0xFF) + "." +
           std::to_string((*value >> 8) & 0xFF) + "." + std::to_string(*value & 0xFF);
}

}  // namespace console
