// Opens a controller by address, prints what the service says about itself
// and its UPS, then one line per live notification code until it is stopped
// (SIGINT/SIGTERM) or the given seconds have passed.
//
//   qv_watch ADDRESS [SECONDS [TIMEOUT RETRIES]]
//
// SECONDS 0 runs until stopped; TIMEOUT (seconds per attempt) and RETRIES
// (attempts) set the controller's requests after it opened.
// Output lines: "host NAME", "group NAME", "address ADDRESS", "os TEXT",
// "version TEXT", "model TEXT", "ready", then "code N" per notification.
// The notification callback only queues the code: it runs on core's
// consumer thread, and the main thread prints.

#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "core/objects/controller.h"

namespace {

std::mutex queueMutex;
std::condition_variable queued;
std::deque<unsigned> codes;
volatile sig_atomic_t stopRequested = 0;

int Notify(void*, unsigned code, unsigned) {
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        codes.push_back(code);
    }
    queued.notify_one();
    return 0;
}

void OnSignal(int) { stopRequested = 1; }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3 && argc != 5) {
        std::fprintf(stderr, "usage: %s ADDRESS [SECONDS [TIMEOUT RETRIES]]\n", argv[0]);
        return 2;
    }
    const long seconds = argc >= 3 ? std::strtol(argv[2], nullptr, 10) : 0;
    signal(SIGINT, OnSignal);
    signal(SIGTERM, OnSignal);

    std::unique_ptr<core::QVController> controller;
    try {
        controller.reset(core::NewController(argv[1], &Notify, nullptr));
        if (!controller) {
            std::fprintf(stderr, "out of memory\n");
            return 1;
        }
        if (argc == 5) {
            controller->SetTimeout(static_cast<int>(std::strtol(argv[3], nullptr, 10)));
            controller->SetNumOfRetries(static_cast<int>(std::strtol(argv[4], nullptr, 10)));
        }
        std::printf("host %s\ngroup %s\naddress %s\nos %s\nversion %s\n", controller->getControllerHostName().c_str(),
                    controller->getControllerName().c_str(), controller->getControllerAddress().c_str(),
                    controller->getOperatingSystem().c_str(), controller->getSoftwareVersion().c_str());
        std::printf("model %s\nready\n", controller->getUps()->getModelName().c_str());
        std::fflush(stdout);
    } catch (const core::ExceptionMember& member) {
        std::fprintf(stderr, "%s: its controller is %s\n", member.GetMessage().c_str(),
                     member.GetControllerAddress().c_str());
        return 1;
    } catch (const core::ExceptionCommunicationsError& failure) {
        std::fprintf(stderr, "no answer from %s (status %d, message %d)\n", argv[1], failure.GetStatus(),
                     failure.GetMessageID());
        return 1;
    } catch (const core::Exception& failure) {
        std::fprintf(stderr, "%s\n", failure.GetMessage().c_str());
        return 1;
    }

    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (stopRequested == 0 && (seconds <= 0 || std::chrono::steady_clock::now() < end)) {
        std::unique_lock<std::mutex> lock(queueMutex);
        queued.wait_for(lock, std::chrono::milliseconds(200), [] { return !codes.empty(); });
        while (!codes.empty()) {
            std::printf("code %u\n", codes.front());
            codes.pop_front();
        }
        std::fflush(stdout);
    }
    return 0;
}
