#pragma once
// The system preference sheet's presenters: the console page (information
// bar, default view, date and time pictures, temperature units, first
// shutdown tab, receptacle picture, power-anomaly ratio, audio notice) and
// the network page (the controller link's time-out and retries, and the
// network prefixes the controller search offers as filters). Both keep the
// console's own settings in its preferences store.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace core {
class QVPreferences;
}

namespace console {

class ConsolePagePresenter {
public:
    static constexpr int kReceptacleCount = 10;
    static constexpr int kMinRatio = 1;
    static constexpr int kMaxRatio = 9999;

    // Reads every key of the page.
    explicit ConsolePagePresenter(core::QVPreferences& preferences);

    // The catalogue entry of the stored picture, the first one when the
    // catalogue lacks it.
    int DateIndex() const;
    int TimeIndex() const;

    // The ratio's text as typed is stored; none when it is a whole number
    // from 1 to 9999, else the message's string id.
    std::optional<unsigned> Check() const;
    // Sets every key of the page (not written to the file yet). A value the
    // store refuses (a line break in the sound file's path) throws core's
    // ExceptionInvalidArgument before any key changed.
    void Store() const;

    bool showInfoBar = true;
    int defaultView = 0;
    std::string datePicture;
    std::string timePicture;
    int temperatureUnits = 0;
    int defaultShutdownTab = 0;
    int receptacle = 0;
    std::string ratio;
    bool audio = false;
    std::string soundFile;

private:
    core::QVPreferences& preferences_;
};

// The open controller's link: its time-out and retries change at once.
struct ControllerLinkSettings {
    std::function<int()> timeout;
    std::function<int()> retries;
    std::function<void(int)> setTimeout;
    std::function<void(int)> setRetries;
    std::function<void()> setDefaults;
};

class NetworkPagePresenter {
public:
    static constexpr int kMinLink = 1;
    static constexpr int kMaxLink = 10;
    static constexpr int kDefaultLink = 3;

    // link: the open controller's, none without one.
    NetworkPagePresenter(core::QVPreferences& preferences, std::optional<ControllerLinkSettings> link);

    // Typed values held to 1 to 10; what the box then shows.
    int SetTimeout(long long typed);
    int SetRetries(long long typed);
    // The link's defaults (3 and 3), read back from the controller's link
    // when there is one.
    void Defaults();

    // Prefixes as dotted IPv4 addresses; false for a text that is not one.
    bool Add(const std::string& address);
    bool Replace(size_t index, const std::string& address);
    // Removes the entries at the given positions.
    void Remove(std::vector<size_t> indexes);
    // Every entry in order, each followed by "/".
    std::string FilterText() const;

    // Changes the link's settings when there is one and sets the page's keys.
    void Store() const;

    int timeout() const { return timeout_; }
    int retries() const { return retries_; }
    const std::vector<std::string>& filters() const { return filters_; }

private:
    core::QVPreferences& preferences_;
    std::optional<ControllerLinkSettings> link_;
    int timeout_ = kDefaultLink;
    int retries_ = kDefaultLink;
    std::vector<std::string> filters_;
};

// A dotted IPv4 address as the filters keep it; none when the text is not one.
std::optional<std::string> DottedAddress(const std::string& text);

}  // namespace console
