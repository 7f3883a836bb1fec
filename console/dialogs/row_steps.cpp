/*
 * Runs one step per target through the request runner. Next takes the next target, and the step's
 * done or failure handler writes its row and calls Next again, so rows go strictly one after
 * another. The Job is shared by those handlers and lives while a queued request holds it.
 * ChangeCodesOnRows builds such a step from two held codes.
 */
#include "console/dialogs/row_steps.h"

#include "console/app/string_ids.h"
#include "console/app/string_table.h"
#include "console/app/command_line.h"
#include "console/dialogs/access_code_rules.h"

namespace console {

HeldCode::~HeldCode() { WipeText(text); }

std::shared_ptr<HeldCode> HoldCode(std::string& code) {
    auto held = std::make_shared<HeldCode>();
    // A code longer than kMaxAccessCode is cut to that length.
    held->text = code.substr(0, kMaxAccessCode);
    WipeText(code);
    return held;
}

void RowSteps::Run(std::vector<RowTarget> targets, Step step, OnNoAnswer policy, RowStatus noAnswer,
                   std::function<void(size_t row, const RowStatus& status)> write,
                   std::function<void(bool completed, std::exception_ptr failure)> done) {
    auto job = std::make_shared<Job>();
    job->targets = std::move(targets);
    job->step = std::move(step);
    job->policy = policy;
    job->noAnswer = std::move(noAnswer);
    job->write = std::move(write);
    job->done = std::move(done);
    Next(job);
}

void RowSteps::Next(std::shared_ptr<Job> job) {
    if (job->next >= job->targets.size()) {
        if (job->done) job->done(true, nullptr);
        return;
    }
    // next moves past this target before the request is queued, so an inline runner that calls
    // back at once goes on to the following row.
    const RowTarget target = job->targets[job->next++];
    const Step step = job->step;
    runner_.Run<RowStatus>([step, address = target.address] { return step(address); },
                           [this, job, row = target.row](RowStatus status) {
                               job->write(row, status);
                               Next(job);
                           },
                           [this, job, row = target.row](std::exception_ptr failure) {
                               // With End, the rows already done keep their status and no further
                               // row is tried.
                               if (job->policy == OnNoAnswer::End) {
                                   if (job->done) job->done(false, failure);
                                   return;
                               }
                               job->write(row, job->noAnswer);
                               Next(job);
                           });
}

void ChangeCodesOnRows(RowSteps& steps, const NetCodeCalls& calls, std::vector<RowTarget> targets,
                       std::string oldCode, std::string newCode,
                       std::function<void(size_t row, const RowStatus& status)> write,
                       std::function<void(bool completed, std::exception_ptr failure)> done) {
    auto oldHeld = HoldCode(oldCode);
    auto newHeld = HoldCode(newCode);
    const auto change = calls.change;
    // Both texts are loaded once here; the step, which runs off the window thread, only copies
    // them.
    const std::string accepted = LoadResString(ids::kCodeAccepted);
    const std::string refused = LoadResString(ids::kCodeRefused);
    steps.Run(
        std::move(targets),
        [change, oldHeld, newHeld, accepted, refused](const std::string& address) {
            RowStatus status;
            status.text = change(oldHeld->text, newHeld->text, address) ? accepted : refused;
            return status;
        },
        RowSteps::OnNoAnswer::End, RowStatus{}, std::move(write), std::move(done));
}

}  // namespace console
