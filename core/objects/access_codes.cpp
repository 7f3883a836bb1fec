/*
 * Implements the access-code operations over the component's channel. Setting and reading the
 * console's code go straight to the channel. Verifying sends a node-information request that
 * carries a scrambled candidate of its own. Changing sends an access-code set message holding the
 * scrambled old and new codes. Send routes either record to the channel's controller or, when an
 * address is given, to that address.
 */
#include "core/objects/access_codes.h"

#include <algorithm>
#include <cstring>

#include "core/client/nidi_records.h"
#include "core/objects/feature_component.h"

namespace core {

namespace {

// A node-information request that presents its own code in place of the
// console's.
class NodeInfoWithCode : public NIDINodeInfo {
public:
    // Marks the request as keeping its own access code; the override below then writes that code
    // at the start of the request buffer.
    explicit NodeInfoWithCode(const AccessCodeBytes& code) : code_(code) { SetKeepsOwnAccessCode(true); }
    bool ConstructGetMsg() override {
        if (!NIDINodeInfo::ConstructGetMsg()) return false;
        uint8_t* request = GetRequestBuffer();
        // At most the buffer's size is copied, so a buffer shorter than 50 bytes gets only the
        // first part of the code.
        std::memcpy(request, code_.data(), std::min(code_.size(), GetBufferSize()));
        return true;
    }

private:
    AccessCodeBytes code_;
};

template <size_t N>
void CopyField(protocol::NIDIText<N>& field, const AccessCodeBytes& bytes) {
    static_assert(N == kAccessCodeSize, "an access-code field is 50 bytes");
    // All 50 bytes are copied, trailing zeros included, so a short code still overwrites the whole
    // field.
    std::copy(bytes.begin(), bytes.end(), reinterpret_cast<uint8_t*>(field.bytes.data()));
}

}  // namespace

QVAccessCodes::QVAccessCodes(SafeCommunication* channel) : QVFeatureComponent(channel) {}

QVAccessCodes::~QVAccessCodes() = default;

// Converts with UnicodeToAnsi first; AccessCodeField then pads, cuts and scrambles the result.
AccessCodeBytes QVAccessCodes::ScrambledField(const std::string& code) { return AccessCodeField(UnicodeToAnsi(code)); }

void QVAccessCodes::SetConsoleAccessCode(const std::string& code) {
    requireChannel().SetConsoleAccessCode(UnicodeToAnsi(code));
}

void QVAccessCodes::GetConsoleAccessCode(uint8_t* buffer) const { requireChannel().GetConsoleAccessCode(buffer); }

void QVAccessCodes::Send(NIDIBase& record, bool suspendPolling, const char* address) {
    SafeCommunication& link = requireChannel();
    if (address == nullptr) {
        link.SendAndGetMessage(record, suspendPolling);
    } else {
        link.SendAndGetMessageTo(UnicodeToAnsi(address), record, suspendPolling);
    }
}

bool QVAccessCodes::VerifyAccessCode(const std::string& candidate, bool suspendPolling, const char* address) {
    // The candidate lives only in this request; the console's code held by the channel is left as
    // it was.
    NodeInfoWithCode request(ScrambledField(candidate));
    request.ConstructGetMsg();
    Send(request, suspendPolling, address);
    // A service that refuses the request answers with a result of its own;
    // whatever its reply holds then, the code was not accepted.
    ThrowIfRefused(request);
    return request.GetData().accessCodeAccepted != 0;
}

bool QVAccessCodes::SetNewAccessCode(const std::string& oldCode, const std::string& newCode, bool suspendPolling,
                                     const char* address) {
    NIDIAccessCodeDataType codes;
    CopyField(codes.currentCode, ScrambledField(oldCode));
    CopyField(codes.newCode, ScrambledField(newCode));
    NIDIAccessCode request;
    request.SetData(codes);
    request.ConstructSetMsg();
    Send(request, suspendPolling, address);
    // Any nonzero result gives false here rather than an exception, and so does a refusal.
    return request.GetResultCode() == 0;
}

}  // namespace core
