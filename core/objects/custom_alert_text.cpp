/*
 * Keeps the last alert text the service sent and copies it out as a terminated string; only
 * refresh sends.
 */
#include "core/objects/custom_alert_text.h"

#include <cstring>

namespace core {

QVCustomAlertText::QVCustomAlertText(SafeCommunication* channel) : QVFeatureComponent(channel) {}

QVCustomAlertText::~QVCustomAlertText() = default;

void QVCustomAlertText::refresh(unsigned short alertNumber) {
    if (!record_.ConstructGetAlertMsg(alertNumber)) return;
    requireChannel().SendAndGetMessage(record_, true);
}

void QVCustomAlertText::GetCustomAlertText(char* buffer) const {
    if (buffer == nullptr) return;
    const auto settings = record_.GetData().settings;
    size_t length = 0;
    while (length < kTextChars && settings[length] != 0) ++length;
    std::memcpy(buffer, settings.data(), length);
    buffer[length] = '\0';
}

}  // namespace core
