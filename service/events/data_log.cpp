/*
 * Writes and reads the power data log. Each local calendar day has one text file, named month, day
 * and four-digit year with a .VLG extension. Each line holds a quoted date stamp, quoted ten-digit
 * seconds, then either one quoted message or eleven quoted meter values. The write methods format
 * a line and append it to the file for its time. ReadMeterLog walks the files a day at a time from
 * a requested time and packs parsed lines into fixed-size binary records. It keeps a resume point
 * for each record size so that a later request can start partway into a file. CleanDataLogs
 * deletes files outside a kept window and schedules the next clean-up. The mutex guards the
 * folder, the resume points and the file walks.
 */
#include "service/events/data_log.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <set>

#include "platform/atomic_file.h"
#include "platform/file_descriptor.h"
#include "protocol/nidi.h"
#include "service/base/local_time.h"
#include "service/base/payload_view.h"

namespace service {

namespace {

namespace fs = std::filesystem;
namespace result = protocol::nidi_result;

// Names both the default log folder and, when it is a regular file, a file whose text names the
// folder.
constexpr const char* kFolderFile = "Log/PGraph";
constexpr size_t kFolderTextMax = 256;
constexpr const char* kExtension = ".VLG";
constexpr size_t kBlockSize = 16384;
// The step CleanDataLogs uses: half a day is shorter than any local day, so every day in the kept
// window yields its file name.
constexpr int64_t kHalfDay = 43200;
constexpr int64_t kHour = 3600;
constexpr int64_t kDayJump = 21 * kHour;
// The value stored for a "NoData" field, just below the six message codes.
constexpr int32_t kNoData = -7;
// A stamp of 19 characters plus quote, quote, comma and quote gives 23, e.g. `"MM/DD/YYYY
// HH:MM:SS","` comes before the digits.
constexpr size_t kSecondsField = 23;  // where the seconds start in a line
constexpr size_t kSecondsDigits = 10;
// NewestLineTime reads at most this many bytes from the end of a file.
constexpr size_t kTailBytes = 4096;

// Messages the readers know, with their codes -1 to -6.
const char* const kKnownMessages[] = {data_log_text::kLogStarted,    data_log_text::kLogStopped,
                                      data_log_text::kPowerFailure,  data_log_text::kPowerRestored,
                                      data_log_text::kLogTurnedOff, data_log_text::kShuttingDown};

std::string stamp(int64_t time) {
    const std::string text = MonthFirstStamp(time);
    // The placeholder is 19 characters like a real stamp, so the seconds stay at column 23.
    return text.empty() ? "--/--/---- --:--:--" : text;
}

std::string head(int64_t time) {
    char seconds[16];
    // The time is cut to 32 bits and zero-padded to ten digits, e.g. 1000 becomes "0000001000".
    std::snprintf(seconds, sizeof seconds, "%010u", static_cast<unsigned>(static_cast<uint32_t>(time)));
    return "\"" + stamp(time) + "\",\"" + seconds + "\"";
}

// Hundredths as "a.bb"; a negative value keeps one sign in front.
std::string hundredths(uint32_t raw) {
    // The raw value is read as signed 32-bit, e.g. -1234 gives "-12.34" and 5 gives "0.05".
    const int64_t v = static_cast<int32_t>(raw);
    const int64_t magnitude = v < 0 ? -v : v;
    char text[32];
    std::snprintf(text, sizeof text, "%s%lld.%02lld", v < 0 ? "-" : "", static_cast<long long>(magnitude / 100),
                  static_cast<long long>(magnitude % 100));
    return text;
}

// A meter with its fallback item: the first when valid, else the second
// when that one is, else no data.
std::string voltage(const comm::UpsMeterRecord& record, size_t item, size_t fallback) {
    if (record.valid(item)) return hundredths(record.value(item));
    if (record.valid(fallback)) return hundredths(record.value(fallback));
    return "NoData";
}

std::string plain(const comm::UpsMeterRecord& record, size_t item) {
    return record.valid(item) ? hundredths(record.value(item)) : "NoData";
}

std::string load(const comm::UpsMeterRecord& record, size_t item) {
    if (!record.valid(item)) return "NoData";
    // The value times ten as a whole number, e.g. 57 gives "570".
    return std::to_string(static_cast<int64_t>(static_cast<int32_t>(record.value(item))) * 10);
}

bool isLogName(const std::string& name) {
    // A case-insensitive .VLG ending with at least one character before it.
    return name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, kExtension) == 0;
}

// A field of digits and points (a leading minus allowed), or "NoData".
bool parseValue(const std::string& field, int32_t& value) {
    // Gives hundredths, e.g. "12.34" gives 1234 and "-3.07" gives -307.
    if (field == "NoData") {
        value = kNoData;
        return true;
    }
    size_t i = 0;
    const bool negative = !field.empty() && field[0] == '-';
    if (negative) ++i;
    // An empty field or a lone minus fails.
    if (i >= field.size()) return false;
    int64_t whole = 0;
    int64_t fraction = 0;
    bool point = false;
    bool secondPoint = false;
    for (; i < field.size(); ++i) {
        const char c = field[i];
        if (c == '.') {
            secondPoint = point;
            point = true;
            continue;
        }
        if (c < '0' || c > '9') return false;
        if (secondPoint) continue;  // digits after a second point are not read
        int64_t& part = point ? fraction : whole;
        // Each part is capped at INT32_MAX so that long digit runs cannot overflow.
        part = std::min<int64_t>(part * 10 + (c - '0'), INT32_MAX);
    }
    const int64_t v = std::min<int64_t>(whole * 100 + fraction, INT32_MAX);
    value = static_cast<int32_t>(negative ? -v : v);
    return true;
}

bool allDigits(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Splits a line into its quoted fields; false when it breaks the pattern.
bool splitFields(const std::string& line, std::vector<std::string>& fields) {
    // Fields are quoted text separated by commas. Spaces, CR and LF between fields are ignored. A
    // quote always closes a field, so quotes cannot appear inside one. A quoted field right after
    // another without a comma, or any other unquoted character, fails the line.
    fields.clear();
    bool inQuote = false;
    bool closed = false;  // a field was closed and no comma came yet
    std::string current;
    for (char c : line) {
        if (inQuote) {
            if (c == '"') {
                fields.push_back(current);
                inQuote = false;
                closed = true;
            } else {
                current += c;
            }
        } else if (c == '"') {
            if (closed) return false;
            inQuote = true;
            current.clear();
        } else if (c == ',') {
            closed = false;
        } else if (c != ' ' && c != '\r' && c != '\n') {
            return false;
        }
    }
    // A line that ends inside a quote fails.
    return !inQuote;
}

}  // namespace

// One request's reading: where the records go and how many there are.
struct DataLog::Reading {
    // Lines stamped earlier than this are skipped.
    int64_t from = 0;
    bool shortRecords = false;
    // The number of records the reply has room for.
    size_t max = 0;
    size_t count = 0;
    // Used by readFile as the time of its resume point.
    int64_t lastTime = 0;  // of the last record stored
    PayloadView* reply = nullptr;

    // Four bytes of time plus 5 or 11 four-byte values.
    size_t recordSize() const { return shortRecords ? 24 : 48; }
    bool full() const { return count >= max; }

    // Parses one line; true when it gave a record.
    bool take(const std::string& line) {
        std::vector<std::string> fields;
        // A line needs at least three fields, and its seconds field must be at most ten digits, so
        // `stoll` below cannot overflow.
        if (!splitFields(line, fields) || fields.size() < 3 || !allDigits(fields[1]) ||
            fields[1].size() > kSecondsDigits) {
            return false;
        }
        const int64_t time = std::stoll(fields[1]);
        if (time < from) return false;
        // Index is field number minus 2, so field 3 lands at index 1.
        std::vector<int32_t> values(12, 0);  // by field number 2..13
        for (size_t m = 0; m < 6; ++m) {
            if (fields[2] == kKnownMessages[m]) {
                // A message line fills every value with its code, e.g. the third known message
                // gives -3 throughout.
                std::fill(values.begin(), values.end(), -static_cast<int32_t>(m + 1));
                store(time, values);
                return true;
            }
        }
        const size_t last = shortRecords ? 7 : 13;  // the record's last field number
        // Field number f sits at index f-1, so a short record needs seven fields and a long one
        // thirteen.
        if (fields.size() < last) return false;
        for (size_t f = 3; f <= last; ++f) {
            if (!parseValue(fields[f - 1], values[f - 2])) return false;
        }
        store(time, values);
        return true;
    }

    void store(int64_t time, const std::vector<int32_t>& v) {
        // Field numbers per record slot, after the time.
        static const size_t kShort[] = {3, 5, 7, 4, 6};
        // Slot order of a long record by field number; the short order takes the first five of
        // MeterLine's fields in its own order.
        static const size_t kLong[] = {3, 8, 11, 5, 9, 12, 7, 4, 6, 10, 13};
        // Records start after an 8-byte header, e.g. the third long record (count 2) starts at 8 +
        // 2 × 48 = 104.
        const size_t base = 8 + count * recordSize();
        reply->setU32(base, static_cast<uint32_t>(time));
        lastTime = time;
        size_t slot = 0;
        const auto put = [&](const size_t* fields, size_t n) {
            for (size_t i = 0; i < n; ++i, ++slot) {
                reply->setU32(base + 4 + 4 * slot, static_cast<uint32_t>(v[fields[i] - 2]));
            }
        };
        if (shortRecords) {
            put(kShort, 5);
        } else {
            put(kLong, 11);
        }
        ++count;
    }
};

DataLog::DataLog(const platform::InstallPaths& paths, platform::Clock& clock) : paths_(paths), clock_(clock) {
    // The path itself is the folder until ChooseFolder has looked at it.
    folder_ = paths_.join(kFolderFile) + "/";
}

void DataLog::ChooseFolder() {
    std::string folder = paths_.join(kFolderFile);
    std::vector<uint8_t> named;
    std::error_code ignored;
    // The folder file's text is read up to 256 bytes, cut at the first NUL and stripped of
    // trailing CR, LF and spaces.
    if (fs::is_regular_file(folder, ignored) &&
        platform::readWholeFile(folder, named, kFolderTextMax) == platform::FileReadResult::Ok) {
        std::string text(named.begin(), named.end());
        text = text.substr(0, text.find('\0'));
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
        folder = text;
    }
    // Names are appended directly, so the folder needs its slash; an empty name stays empty and
    // files are then opened by bare name.
    if (!folder.empty() && folder.back() != '/') folder += '/';
    std::lock_guard<std::mutex> lock(mutex_);
    folder_ = folder;
}

std::string DataLog::folder() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return folder_;
}

std::string DataLog::FileName(int64_t time) {
    struct tm local {};
    // This name stands in when the local time cannot be found.
    if (!LocalTime(time, local)) return "00001900.VLG";
    char name[32];
    std::snprintf(name, sizeof name, "%02u%02u%04u.VLG", static_cast<unsigned>(local.tm_mon + 1),
                  static_cast<unsigned>(local.tm_mday), static_cast<unsigned>(local.tm_year + 1900));
    return name;
}

std::string DataLog::MessageLine(int64_t time, const std::string& message) {
    // The space after the comma is allowed by splitFields.
    return head(time) + ", \"" + message + "\"\r\n";
}

std::string DataLog::MeterLine(int64_t time, const MeterSet& m) {
    // In order these are field numbers 3 to 13 of the line.
    const std::string fields[] = {
        voltage(m.input, 3, 6),  plain(m.output, 28),     voltage(m.output, 3, 6), load(m.output, 19),
        plain(m.battery, 3),     voltage(m.input, 4, 7),  voltage(m.output, 4, 7), load(m.output, 20),
        voltage(m.input, 5, 8),  voltage(m.output, 5, 8), load(m.output, 21),
    };
    std::string line = head(time);
    for (const auto& f : fields) line += ",\"" + f + "\"";
    return line + "\r\n";
}

void DataLog::append(int64_t time, const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::error_code ignored;
    // The folder is made on each write in case it has gone.
    fs::create_directories(folder_, ignored);
    const std::string file = folder_ + FileName(time);
    // O_APPEND puts the line at the end; O_NOFOLLOW refuses a symbolic link as the file itself; a
    // new file is owner-only.
    platform::UniqueFd fd(::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.valid()) return;
    // One write per line, so that a reader never sees half of one.
    size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(fd.get(), line.data() + done, line.size() - done);
        // An interrupted write is retried.
        if (n < 0 && errno == EINTR) continue;
        // A failure leaves whatever was already written in the file.
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

void DataLog::WriteMessage(const std::string& message) { WriteMessageAt(message, clock_.wallSeconds()); }

void DataLog::WriteMessageAt(const std::string& message, int64_t time) { append(time, MessageLine(time, message)); }

void DataLog::WriteMeters(const MeterSet& meters) {
    const int64_t now = clock_.wallSeconds();
    append(now, MeterLine(now, meters));
}

// Reads folder_ without locking, so callers hold the mutex. Names sort month first, not by year.
std::vector<std::string> DataLog::logFiles() const {
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(folder_, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (isLogName(name) && it->is_regular_file(error)) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

void DataLog::CleanDataLogs(int64_t keepFrom, int64_t keepTo) {
    std::set<std::string> keep;
    // If keepFrom is not before keepTo, nothing is kept and every log file is deleted.
    if (keepFrom < keepTo) {
        for (int64_t t = keepFrom; t < keepTo; t += kHalfDay) keep.insert(FileName(t));
        keep.insert(FileName(keepTo));
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& name : logFiles()) {
            if (keep.count(name) == 0) ::unlink((folder_ + name).c_str());
        }
    }
    // The next clean-up: the first whole hour of the next day.
    const std::string today = FileName(keepTo);
    // The next hour boundary after keepTo, then forward an hour at a time, up to 48 steps, until
    // the file name changes. For example, 10:20 leads to 11:00 and on to the first hour of the
    // next day.
    int64_t next = keepTo - keepTo % kHour + kHour;
    for (int hours = 0; hours < 48 && FileName(next) == today; ++hours) next += kHour;
    nextCleanTime_.store(next);
}

void DataLog::ShiftTimes(int64_t delta) {
    // Both scheduled times move by the same delta.
    nextRecordTime_.fetch_add(delta);
    nextCleanTime_.fetch_add(delta);
}

bool DataLog::readFile(const std::string& name, uint64_t offset, Reading& reading, ResumePoint& resume) const {
    // Returns false only when the file cannot be opened or a read fails.
    platform::UniqueFd fd(::open((folder_ + name).c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return false;
    std::vector<char> block(kBlockSize);
    while (!reading.full()) {
        const ssize_t got = ::pread(fd.get(), block.data(), block.size(), static_cast<off_t>(offset));
        if (got <= 0) return got == 0;
        size_t start = 0;
        for (size_t i = 0; i < static_cast<size_t>(got) && !reading.full(); ++i) {
            if (block[i] != '\n') continue;
            // Each newline-ended line is parsed. A stored record moves the resume point to that
            // line's start.
            if (reading.take(std::string(block.data() + start, i + 1 - start))) {
                resume.file = name;
                resume.time = reading.lastTime;
                resume.offset = offset + start;
            }
            start = i + 1;
        }
        // A short read is the end of the file. A last line without a newline is never parsed.
        if (static_cast<size_t>(got) < block.size()) return true;  // the end of the file
        // A full block goes on from its last complete line; a line longer
        // than a block is skipped.
        offset += start > 0 ? start : block.size();
    }
    return true;
}

uint8_t DataLog::ReadMeterLog(uint8_t id, uint8_t* data, size_t length, uint32_t daysKept) {
    // The request's start time is in bytes 0 to 3. The reply puts the current time there, the
    // count at 4 to 7, and records from byte 8.
    PayloadView reply(data, length);
    Reading reading;
    reading.shortRecords = id == protocol::msg::GraphicalLogRecord;
    // Graphical log requests get 20 short records, any other id 170 long ones.
    reading.max = reading.shortRecords ? 20 : 170;
    reading.reply = &reply;
    const int64_t now = clock_.wallSeconds();
    // Read before the clear below wipes it.
    int64_t t = reply.u32(0);
    reply.clear(0, 8 + reading.max * reading.recordSize());
    // No earlier than daysKept days ago, e.g. 30 gives now minus 30 days.
    t = std::max(t, now - static_cast<int64_t>(daysKept) * kDaySeconds);
    if (t > now) return result::Refused;
    reply.setU32(0, static_cast<uint32_t>(now));

    std::lock_guard<std::mutex> lock(mutex_);
    ResumePoint& resume = reading.shortRecords ? resumeShort_ : resumeLong_;
    bool first = true;
    while (!reading.full()) {
        reading.from = t;
        const std::string name = FileName(t);
        uint64_t offset = 0;
        // Resumes only in the first file, and only when that file's resume point is at or before t
        // and less than a day before it.
        if (first && resume.file == name && resume.time <= t && t - resume.time < kDaySeconds) {
            offset = resume.offset;
        }
        readFile(name, offset, reading, resume);
        // After the first file t is the first whole hour of its day, and the
        // next day starts more than 22 hours later, even on a day a clock
        // change shortens: those hours need no looking at.
        if (!first) t += kDayJump;
        first = false;
        t -= t % kHour;
        // Hour by hour until the file name changes or the time passes now, which ends the walk.
        do {
            t += kHour;
        } while (t <= now && FileName(t) == name);
        if (t > now) break;
    }
    // The count is written last, after every record is stored.
    reply.setU32(4, static_cast<uint32_t>(reading.count));
    return result::Success;
}

bool DataLog::NewestLineTime(int64_t& time) const {
    std::string newest;
    int64_t newestTime = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& name : logFiles()) {
            struct stat info {};
            if (::stat((folder_ + name).c_str(), &info) != 0) continue;
            // The most recently modified log file is taken, whatever its name.
            if (newest.empty() || info.st_mtime > newestTime) {
                newest = folder_ + name;
                newestTime = info.st_mtime;
            }
        }
    }
    if (newest.empty()) return false;
    platform::UniqueFd fd(::open(newest.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (!fd.valid() || ::fstat(fd.get(), &info) != 0) return false;
    const auto size = static_cast<uint64_t>(info.st_size);
    const uint64_t from = size > kTailBytes ? size - kTailBytes : 0;
    std::string tail(static_cast<size_t>(size - from), '\0');
    const ssize_t got = ::pread(fd.get(), tail.data(), tail.size(), static_cast<off_t>(from));
    if (got <= 0) return false;
    tail.resize(static_cast<size_t>(got));
    while (!tail.empty() && (tail.back() == '\n' || tail.back() == '\r')) tail.pop_back();
    const size_t lineStart = tail.find_last_of('\n');
    const std::string line = lineStart == std::string::npos ? tail : tail.substr(lineStart + 1);
    // The seconds are read as ten digits from column 23 of the last line.
    if (line.size() < kSecondsField + kSecondsDigits) return false;
    const std::string seconds = line.substr(kSecondsField, kSecondsDigits);
    if (!allDigits(seconds)) return false;
    time = std::stoll(seconds);
    return true;
}

}  // namespace service
