#pragma once
// The access code: the service's management password. The console holds
// one code for the process, which the channel writes (scrambled) into the
// requests the service protects (0, 29-31, 33, 34, 84); QVAccessCodes sets
// it, tests a candidate against a service and changes a service's code.
//
// A code is at most 50 characters; a longer one is cut to 50. Verifying a
// candidate never touches the process's code, so it is safe beside
// requests of other threads.

#include <cstdint>
#include <string>

#include "core/objects/feature_component.h"

namespace core {

class QVAccessCodes : public QVFeatureComponent {
public:
    explicit QVAccessCodes(SafeCommunication* channel);
    ~QVAccessCodes() override;

    void SetConsoleAccessCode(const std::string& code);
    // The console's code, unscrambled, into 50 bytes at buffer.
    void GetConsoleAccessCode(uint8_t* buffer) const;

    // A node-information request carrying the candidate to address (null:
    // the channel's controller); true when the service accepted it.
    // ExceptionCommunicationsError when no answer came; ExceptionRefused
    // with the service's result when it refused the request.
    bool VerifyAccessCode(const std::string& candidate, bool suspendPolling, const char* address = nullptr);
    // Message 3 with the old and the new code; true when the service
    // answered result 0 (it checked the old code and stored the new one).
    // ExceptionCommunicationsError when no answer came.
    bool SetNewAccessCode(const std::string& oldCode, const std::string& newCode, bool suspendPolling,
                          const char* address = nullptr);

    // The 50-byte wire field of a code (AccessCodeField): zero-filled, at
    // most 50 characters, then scrambled over all 50 bytes; an empty code
    // is 50 zero bytes, as a service keeps "no code".
    static AccessCodeBytes ScrambledField(const std::string& code);

private:
    void Send(NIDIBase& record, bool suspendPolling, const char* address);
};

}  // namespace core
