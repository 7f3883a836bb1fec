#pragma once
// A step per selected row of a controller list, with a status column: the
// rows in list order, each step through the request runner, its status
// text (and icon) written on its row. A step that gets no answer either
// ends the run (the rows done keep their change) or is recorded on its row
// and the run goes on.

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "console/dialogs/request_runner.h"

namespace console {

// What a step leaves on its row.
struct RowStatus {
    std::string text;      // empty: the row keeps what it shows
    std::string date;      // a date column's text; empty: kept
    int icon = -1;         // icon index, -1 for none
    bool deselect = false;  // the row leaves the selection
};

struct RowTarget {
    size_t row = 0;
    std::string address;
};

// A code the calls of a run share: at most the service's 50 characters,
// wiped when the last call lets go of it.
struct HeldCode {
    std::string text;
    ~HeldCode();
};
// Takes code (wiping the caller's copy).
std::shared_ptr<HeldCode> HoldCode(std::string& code);

class RowSteps {
public:
    // Runs off the window thread with the row's address; may throw core's
    // exceptions.
    using Step = std::function<RowStatus(const std::string& address)>;
    enum class OnNoAnswer { End, Record };

    explicit RowSteps(RequestRunner& runner) : runner_(runner) {}

    // noAnswer: the status a row gets when its step threw (Record).
    // done: completed false when a failure ended the run (with it).
    void Run(std::vector<RowTarget> targets, Step step, OnNoAnswer policy, RowStatus noAnswer,
             std::function<void(size_t row, const RowStatus& status)> write,
             std::function<void(bool completed, std::exception_ptr failure)> done);

private:
    struct Job {
        std::vector<RowTarget> targets;
        size_t next = 0;
        Step step;
        OnNoAnswer policy;
        RowStatus noAnswer;
        std::function<void(size_t, const RowStatus&)> write;
        std::function<void(bool, std::exception_ptr)> done;
    };
    void Next(std::shared_ptr<Job> job);
    RequestRunner& runner_;
};

// The network code change: on each row's controller the old code checked
// and the new one stored; accepted or refused on its row. No answer ends
// the run, the rows done keeping their new code. Both codes are wiped once
// the run ends.
struct NetCodeCalls {
    // Old code, new code, the controller's address; true when stored.
    std::function<bool(const std::string& oldCode, const std::string& newCode, const std::string& address)> change;
};
void ChangeCodesOnRows(RowSteps& steps, const NetCodeCalls& calls, std::vector<RowTarget> targets,
                       std::string oldCode, std::string newCode,
                       std::function<void(size_t row, const RowStatus& status)> write,
                       std::function<void(bool completed, std::exception_ptr failure)> done);

}  // namespace console
