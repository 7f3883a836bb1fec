/*
 * Keeps the UPS channel settings in memory and in three small files, with one mutex guarding the
 * live channel table, the file images and their paths. InitChannelState reads the files and
 * installs the paths, and until then every write is skipped. The console requests read or replace
 * parts of the images and write them back. CheckChannelSettings compares the files with the live
 * table and the computer records, and ResetChannelFiles rewrites them to fit. Driver calls in
 * ResetChannelFiles and SetRestartDelays run with mutex_ released, but CheckChannelSettings calls
 * readDelay while holding it.
 */
#include "service/shutdown/channel_files.h"

#include <algorithm>

#include "common/little_endian.h"
#include "common/record_file.h"
#include "protocol/nidi.h"

namespace service {

namespace {

namespace msg = protocol::msg;
namespace result = protocol::nidi_result;
using Row = comm::UpsChannelTable;

constexpr uint8_t kDelayMatchesZero = 1;  // a UPS reports an unset delay as 1

template <size_t N>
uint8_t writeFile(const std::string& path, const std::array<uint8_t, N>& bytes) {
    // Before InitChannelState sets the paths they are empty, so the write is skipped and reported
    // as a success while the in-memory images still change.
    if (path.empty()) return common::kFileOk;
    return common::WriteRecordFile(path, bytes.data(), N, 0, common::SeekOrigin::Start, 1, N);
}

template <size_t N>
bool readFile(platform::Clock& clock, const std::string& path, std::array<uint8_t, N>& bytes) {
    size_t read = 0;
    // A file counts as read only when the call returns kFileOk and reports one record read;
    // otherwise the caller keeps its defaults.
    return common::ReadRecordFile(clock, path, bytes.data(), N, 0, common::SeekOrigin::Start, 1, N, &read) ==
               common::kFileOk &&
           read == 1;
}

// Any file error becomes NotStored for the console. SetRunTimes and SetRestartDelays change the
// images before writing, so after a failed write the new values stay in use.
uint8_t channelFileResult(uint8_t code) { return code == common::kFileOk ? result::Success : result::NotStored; }

}  // namespace

std::array<uint8_t, ChannelFileImages::kRunTimeSize> ChannelFileImages::packRunTimes() const {
    std::array<uint8_t, kRunTimeSize> bytes{};
    // Channel i takes bytes 2i and 2i+1, low byte first: a run time of 15 on channel 3 gives bytes
    // 6 and 7 as 0x0F, 0x00.
    for (size_t i = 0; i < kChannelCount; ++i) common::putU16(bytes.data() + 2 * i, runTimes[i]);
    return bytes;
}

std::array<uint8_t, ChannelFileImages::kRestartSize> ChannelFileImages::packRestartDelays() const {
    std::array<uint8_t, kRestartSize> bytes{};
    for (size_t i = 0; i < kChannelCount; ++i) common::putU16(bytes.data() + 2 * i, restartDelays[i]);
    // The restart unit follows the last channel's delay, in the two bytes after 2 * kChannelCount.
    common::putU16(bytes.data() + 2 * kChannelCount, restartUnit);
    return bytes;
}

// bytes must hold 2 * kChannelCount bytes; SetRunTimes checks the request length against
// kRunTimeSize before calling this.
void ChannelFileImages::unpackRunTimes(const uint8_t* bytes) {
    for (size_t i = 0; i < kChannelCount; ++i) runTimes[i] = common::getU16(bytes + 2 * i);
}

// bytes must hold the delays plus two bytes for the unit; SetRestartDelays checks the length
// against kRestartSize first.
void ChannelFileImages::unpackRestartDelays(const uint8_t* bytes) {
    for (size_t i = 0; i < kChannelCount; ++i) restartDelays[i] = common::getU16(bytes + 2 * i);
    restartUnit = common::getU16(bytes + 2 * kChannelCount);
}

ChannelSettings::ChannelSettings(platform::Clock& clock, ChannelComputers& computers, MemberTable& members,
                                 ShutdownSchedule& schedule, RequestModeTable& modes)
    : clock_(clock), computers_(computers), members_(members), schedule_(schedule), modes_(modes) {
    // Until a driver calls setLive, only channel 0 is present and every run time is unset, while
    // restart delays and the unit start at 0.
    live_.set(Row::kPresentRow, 0, 1);
    files_.runTimes.fill(kRunTimeNotSet);
}

void ChannelSettings::InitChannelState(const platform::InstallPaths& paths) {
    std::array<uint8_t, ChannelFileImages::kListSize> list{};
    std::array<uint8_t, ChannelFileImages::kRunTimeSize> runTimes{};
    std::array<uint8_t, ChannelFileImages::kRestartSize> restart{};
    const std::string listPath = paths.join("Config/Voltsentinel.chl");
    const std::string runTimePath = paths.join("Config/Voltsentinel.rnt");
    const std::string restartPath = paths.join("Config/Voltsentinel.rst");
    const std::string weeklyPath = paths.join("Config/Voltsentinel.wkl");
    // The computer records are loaded outside mutex_, like the reads below, so reading never holds
    // the lock.
    computers_.Load(paths.join("Config/Voltsentinel.cmp"));
    const bool listRead = readFile(clock_, listPath, list);
    const bool runTimesRead = readFile(clock_, runTimePath, runTimes);
    const bool restartRead = readFile(clock_, restartPath, restart);
    // A grid never set has no file: all off, and nothing to reset for it.
    const bool weeklyRead = schedule_.LoadWeeklyGrid(weeklyPath) || !common::FileExists(weeklyPath);

    // Paths and images are installed together under the lock, and the live table is cut back to
    // channel 0 until the next setLive.
    std::lock_guard<std::mutex> lock(mutex_);
    listPath_ = listPath;
    runTimePath_ = runTimePath;
    restartPath_ = restartPath;
    weeklyPath_ = weeklyPath;
    live_.clear();
    live_.set(Row::kPresentRow, 0, 1);
    // An unreadable list becomes zeros and does not clear filesValid_; it is left to the list
    // comparison in CheckChannelSettings.
    files_.list = listRead ? list : std::array<uint8_t, ChannelFileImages::kListSize>{};
    if (runTimesRead) {
        files_.unpackRunTimes(runTimes.data());
    } else {
        files_.runTimes.fill(kRunTimeNotSet);
    }
    if (restartRead) {
        files_.unpackRestartDelays(restart.data());
    } else {
        files_.restartDelays.fill(0);
        files_.restartUnit = 0;
    }
    // filesValid_ is cleared only here and set again only by ResetChannelFiles, so one bad file
    // keeps it false through later good reads until a reset.
    if (!runTimesRead || !restartRead || !weeklyRead) filesValid_.store(false);
}

void ChannelSettings::setLive(const comm::UpsChannelTable& live) {
    std::lock_guard<std::mutex> lock(mutex_);
    live_ = live;
    // Channel 0, the whole output, is always there.
    if (live_.get(Row::kPresentRow, 0) == 0) live_.set(Row::kPresentRow, 0, 1);
}

comm::UpsChannelTable ChannelSettings::live() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return live_;
}

// Caller holds mutex_. This is the highest present channel, not a count: with channels 1 and 3
// present and 2 absent it returns 3, and with only channel 0 it returns 0.
size_t ChannelSettings::lastChannelLocked() const {
    size_t last = 0;
    for (size_t c = 1; c < kChannelCount; ++c) {
        if (live_.get(Row::kPresentRow, c) != 0) last = c;
    }
    return last;
}

size_t ChannelSettings::lastChannel() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastChannelLocked();
}

bool ChannelSettings::controllable(size_t channel) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return live_.get(Row::kPresentRow, channel) != 0 && live_.get(Row::kSwitchableRow, channel) != 0;
}

ChannelFileImages ChannelSettings::images() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return files_;
}

std::string ChannelSettings::weeklyPath() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return weeklyPath_;
}

uint16_t ChannelSettings::runTime(size_t channel) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Out-of-range channels read as unset.
    return channel < kChannelCount ? files_.runTimes[channel] : kRunTimeNotSet;
}

uint16_t ChannelSettings::restartDelay(size_t channel) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return channel < kChannelCount ? files_.restartDelays[channel] : 0;
}

uint8_t ChannelSettings::writeRunTimesLocked() const { return writeFile(runTimePath_, files_.packRunTimes()); }

uint8_t ChannelSettings::writeRestartDelaysLocked() const {
    return writeFile(restartPath_, files_.packRestartDelays());
}

uint8_t ChannelSettings::writeListLocked() const { return writeFile(listPath_, files_.list); }

void ChannelSettings::ResetChannelFiles(const RestartDelayPort& ups) {
    // The computers are put on channel 0 and saved before the channel files are touched, outside
    // mutex_.
    computers_.AllToChannelZero();
    computers_.Save();
    std::vector<uint16_t> restartable;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The saved list becomes the live table, so the list comparison in CheckChannelSettings
        // passes afterwards.
        files_.list = live_.bytes();
        writeListLocked();
        files_.restartDelays.fill(0);
        files_.runTimes.fill(kRunTimeNotSet);
        writeRunTimesLocked();
        // Only channels up to the highest present one are collected, so the UPS can then be called
        // without the lock.
        const size_t last = lastChannelLocked();
        for (size_t c = 0; c <= last; ++c) {
            if (live_.get(Row::kRestartDelayRow, c) != 0) restartable.push_back(static_cast<uint16_t>(c));
        }
    }
    // The driver's results, and any value it leaves in delay, are ignored. restartUnit is kept as
    // it was.
    if (ups) {
        for (uint16_t c : restartable) {
            uint16_t delay = 0;
            ups(c, delay, true);
        }
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        writeRestartDelaysLocked();
    }
    schedule_.ResetAllSchedules();
    // filesValid_ becomes true whatever the write results were.
    filesValid_.store(true);
}

bool ChannelSettings::channelHasComputers(size_t channel) const {
    for (const auto& v : computers_.Views()) {
        // A record matches only its exact channel here, so channel 0 records count only for
        // channel 0.
        if (static_cast<size_t>(v.channel) == channel) return true;
    }
    return false;
}

bool ChannelSettings::CheckChannelSettings(const RestartDelayPort& readDelay) const {
    // Records are copied before mutex_ is taken. readDelay, by contrast, runs with mutex_ held, so
    // it must not call back into a locking method of this object.
    const auto views = computers_.Views();
    std::lock_guard<std::mutex> lock(mutex_);
    if (files_.list != live_.bytes()) return false;
    for (size_t c = 0; c < kChannelCount; ++c) {
        const bool restartable = live_.get(Row::kRestartDelayRow, c) != 0;
        // A stored delay on a channel that cannot take one fails. Delayable channels are compared
        // only when readDelay is given, and a non-zero driver result also fails.
        if (!restartable && files_.restartDelays[c] != 0) return false;
        if (restartable && readDelay) {
            uint16_t delay = 0;
            if (readDelay(static_cast<uint16_t>(c), delay, false) != 0) return false;
            // For example, stored 0 with 1 read passes, while stored 0 with 2 read fails.
            const bool same = delay == files_.restartDelays[c] ||
                              (delay == kDelayMatchesZero && files_.restartDelays[c] == 0);
            if (!same) return false;
        }
    }
    bool onZero = false;
    std::array<bool, kChannelCount> withComputers{};
    // Every computer must be on a present channel in range; a negative or absent channel fails the
    // check.
    for (const auto& v : views) {
        if (v.channel < 0 || static_cast<size_t>(v.channel) >= kChannelCount ||
            live_.get(Row::kPresentRow, static_cast<size_t>(v.channel)) == 0) {
            return false;
        }
        withComputers[static_cast<size_t>(v.channel)] = true;
        onZero = onZero || v.channel == 0;
    }
    // A set run time needs a switchable channel with no computers on it and none on channel 0: a
    // run time of 10 on channel 2 fails if any computer is on channel 2 or 0.
    for (size_t c = 0; c < kChannelCount; ++c) {
        if (files_.runTimes[c] == kRunTimeNotSet) continue;
        const bool controllable = live_.get(Row::kSwitchableRow, c) != 0;
        if (!controllable || withComputers[c] || onZero) return false;
    }
    return true;
}

void ChannelSettings::SetSegmentRequestModes(uint16_t segments, uint16_t unit) {
    size_t last = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        last = lastChannelLocked();
        // The unit is stored even without segments. It reaches the file only through
        // ResetChannelFiles, since SetRestartDelays replaces it with the request's unit.
        files_.restartUnit = unit;
    }
    // Without segments the request modes are left as they are.
    if (last == 0) return;
    // segments decides whether the scheduling requests are served at once or refused; unit does
    // the same for restart delays, whose set is queued.
    const uint8_t scheduled = segments != 0 ? kModeAtOnce : kModeRefuse;
    for (uint8_t id : {msg::AdvShutdownSchedGet, msg::AdvShutdownSchedSet, msg::AdvShutdownSchedSizeGet,
                       msg::AdvShutdownSchedSizeSet, msg::CommitAdvShutdownSched, msg::RollbackAdvShutdownSched}) {
        modes_.set(id, scheduled);
    }
    modes_.set(msg::SwitchSegment, segments != 0 ? kModeQueue : kModeRefuse);
    modes_.set(msg::RestartDelayGet, unit != 0 ? kModeAtOnce : kModeRefuse);
    modes_.set(msg::RestartDelaySet, unit != 0 ? kModeQueue : kModeRefuse);
    // Forcing a computer's channel is enabled only with two or more segments; otherwise it is left
    // unchanged, not refused.
    if (last > 1) {
        modes_.set(msg::ChannelForceComputerGet, kModeAtOnce);
        modes_.set(msg::ChannelForceComputerSet, kModeAtOnce);
    }
    modes_.set(msg::PowerFailRuntimeGet, scheduled);
    modes_.set(msg::PowerFailRuntimeSet, scheduled);
}

int64_t ChannelSettings::GetSegmentOffTime(size_t channel, int64_t countdownMinutes, int64_t downSystemTime) const {
    const auto views = computers_.Views();
    int64_t latest = 0;
    // For channel 0 every computer must be on channel 0, and one on any other channel gives 0.
    // Otherwise the result is the latest finish, or 0 with no records.
    if (channel == 0) {
        for (const auto& v : views) {
            if (v.channel != 0) return 0;
            latest = std::max(latest, v.finish);
        }
        return latest;
    }
    // For a segment, computers on channel 0 count as on it too, and the latest of their finish
    // times wins when it is non-zero.
    for (const auto& v : views) {
        if (v.channel == 0 || static_cast<size_t>(v.channel) == channel) latest = std::max(latest, v.finish);
    }
    if (latest != 0) return latest;
    // Otherwise the first record's finish and the run time give the time: run 10, countdownMinutes
    // 3, finish 1000 and downSystemTime 120 give (10 - 3) * 60 + 1000 - 120 = 1300. No records, a
    // finish of 0 or an unset run time give 0.
    const int64_t own = views.empty() ? 0 : views[0].finish;
    const uint16_t run = runTime(channel);
    if (own != 0 && run != kRunTimeNotSet) return (int64_t{run} - countdownMinutes) * 60 + own - downSystemTime;
    return 0;
}

uint8_t ChannelSettings::GetChannelInfo(uint8_t* data, size_t length, bool upsConnected) const {
    if (!upsConnected) return result::Refused;
    // live() copies the table under the lock, so the copy into data runs unlocked.
    const auto bytes = live().bytes();
    if (length < bytes.size()) return result::Refused;
    std::copy(bytes.begin(), bytes.end(), data);
    return result::Success;
}

uint8_t ChannelSettings::GetRunTimes(uint8_t* data, size_t length) const {
    const auto bytes = images().packRunTimes();
    if (length < bytes.size()) return result::Refused;
    std::copy(bytes.begin(), bytes.end(), data);
    return result::Success;
}

// Caller holds mutex_, and computers_ is read while it is held. The rule matches the end of
// CheckChannelSettings, except that a computer on an out-of-range channel is skipped instead of
// failing.
bool ChannelSettings::runTimesAcceptableLocked(const std::array<uint16_t, kChannelCount>& runTimes) const {
    const auto views = computers_.Views();
    std::array<bool, kChannelCount> withComputers{};
    for (const auto& v : views) {
        if (v.channel >= 0 && static_cast<size_t>(v.channel) < kChannelCount) {
            withComputers[static_cast<size_t>(v.channel)] = true;
        }
    }
    for (size_t c = 0; c < kChannelCount; ++c) {
        if (runTimes[c] == kRunTimeNotSet) continue;
        const bool controllable = live_.get(Row::kSwitchableRow, c) != 0;
        if (!controllable || withComputers[c] || withComputers[0]) return false;
    }
    return true;
}

uint8_t ChannelSettings::SetRunTimes(const uint8_t* data, size_t length, bool countdownShown) {
    if (countdownShown || length < ChannelFileImages::kRunTimeSize) return result::Refused;
    // The tables are first made dense: the members in use, in table order,
    // become computers 1, 2, ... with their channels.
    computers_.Reorder(members_.CompactInUse());
    // The compaction and its save take place before the times are checked, so they remain even
    // when the request is refused.
    computers_.Save();
    ChannelFileImages wanted;
    wanted.unpackRunTimes(data);
    std::lock_guard<std::mutex> lock(mutex_);
    if (!runTimesAcceptableLocked(wanted.runTimes)) return result::Refused;
    files_.runTimes = wanted.runTimes;
    return channelFileResult(writeRunTimesLocked());
}

uint8_t ChannelSettings::GetComputer(uint8_t* data, size_t length, bool upsConnected) const {
    if (!upsConnected) return result::Refused;
    // The payload must hold a whole record: the computer's address comes in and the found record
    // goes out.
    if (length < ChannelComputers::kRecordSize) return result::Refused;
    const auto request = protocol::NIDIUnpackRecord<ChannelComputers::Record>(data, length);
    ChannelComputers::Record found;
    // An unknown computer leaves the request as it came.
    if (computers_.GetRecord(request.computerAddress.str(), found)) {
        protocol::NIDIPackRecord(found, data, length);
    }
    return result::Success;
}

uint8_t ChannelSettings::SetComputer(const uint8_t* data, size_t length, bool countdownShown) {
    if (countdownShown || length < ChannelComputers::kRecordSize) return result::Refused;
    const auto request = protocol::NIDIUnpackRecord<ChannelComputers::Record>(data, length);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The channel must be present in the live table. The lock is dropped before SetRecord.
        if (request.channel < 0 || static_cast<size_t>(request.channel) >= kChannelCount ||
            live_.get(Row::kPresentRow, static_cast<size_t>(request.channel)) == 0) {
            return result::Refused;
        }
    }
    if (computers_.SetRecord(request) < 0) return result::Refused;
    // No set run time may share a channel with a channel 0 computer, so all run times are cleared
    // and written. Only the computers' save decides the result.
    if (request.channel == 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        files_.runTimes.fill(kRunTimeNotSet);
        writeRunTimesLocked();
    }
    return channelFileResult(computers_.Save());
}

uint8_t ChannelSettings::GetRestartDelays(uint8_t* data, size_t length) const {
    // The unit is returned with the delays, in the last two bytes.
    const auto bytes = images().packRestartDelays();
    if (length < bytes.size()) return result::Refused;
    std::copy(bytes.begin(), bytes.end(), data);
    return result::Success;
}

uint8_t ChannelSettings::SetRestartDelays(const uint8_t* data, size_t length, const RestartDelayPort& ups) {
    if (length < ChannelFileImages::kRestartSize) return result::Refused;
    ChannelFileImages wanted;
    wanted.unpackRestartDelays(data);
    std::vector<uint16_t> restartable;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (size_t c = 0; c < kChannelCount; ++c) {
            const bool canRestart = live_.get(Row::kRestartDelayRow, c) != 0;
            // The whole request is refused before anything is sent if it gives a delay to a
            // channel that cannot take one. Channels that can take one are all sent, zero delays
            // included.
            if (!canRestart && wanted.restartDelays[c] != 0) return result::Refused;
            if (canRestart) restartable.push_back(static_cast<uint16_t>(c));
        }
    }
    uint8_t first = result::Success;
    for (uint16_t c : restartable) {
        uint16_t delay = wanted.restartDelays[c];
        // Without a driver callback each channel counts as a success.
        const uint8_t r = ups ? ups(c, delay, true) : uint8_t{result::Success};
        // Every restartable channel is sent even after a failure, and only the first non-success
        // result is kept. The driver may change delay, but the requested value is what is stored.
        if (first == result::Success) first = r;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    files_.restartDelays = wanted.restartDelays;
    files_.restartUnit = wanted.restartUnit;
    const uint8_t written = writeRestartDelaysLocked();
    // The files are stored and written even when the UPS refused. The first UPS failure takes
    // precedence over a write failure: a refused channel 2 returns that code even though the file
    // was written.
    return first != result::Success ? first : channelFileResult(written);
}

}  // namespace service
