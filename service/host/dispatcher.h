#pragma once
// Runs the handler of a request: first the checks of who may ask (the access
// code, and the trusted callers of the protected requests), then the handler
// of the message id, which turns the request payload into the reply payload
// in place and returns the reply's result byte.

#include <cstddef>
#include <cstdint>

#include "service/base/request_router.h"

namespace service {

class ServiceCore;

class Dispatcher {
public:
    explicit Dispatcher(ServiceCore& core) : core_(core) {}

    uint8_t DispatchRequest(uint8_t id, uint8_t* data, size_t length, const RequestOrigin& origin);

private:
    uint8_t handle(uint8_t id, uint8_t* data, size_t length, const RequestOrigin& origin, bool codeMatched);
    uint8_t nodeInfo(uint8_t* data, size_t length, const RequestOrigin& origin, bool codeMatched);
    uint8_t setAccessCode(uint8_t* data, size_t length);
    uint8_t setCommSettings(uint8_t id, uint8_t* data, size_t length);
    uint8_t upsRequest(uint8_t id, uint8_t* data, size_t length);
    uint8_t settingsRequest(uint8_t id, uint8_t* data, size_t length);
    uint8_t countersRequest(uint8_t id, uint8_t* data, size_t length);
    uint8_t driverVersion(uint8_t* data, size_t length);
    uint8_t serviceRequest(uint8_t id, uint8_t* data, size_t length, const RequestOrigin& origin);
    uint8_t upsCommand(uint8_t id, uint8_t* data, size_t length);
    // Requests 68, 70, 71, 98 and 99 of the UPScode II driver.
    uint8_t upsCodeRequest(uint8_t id, uint8_t* data, size_t length);
    uint8_t dataLogRequest(uint8_t id, uint8_t* data, size_t length);

    ServiceCore& core_;
};

}  // namespace service
