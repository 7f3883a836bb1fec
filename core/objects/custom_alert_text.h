#pragma once
// The service's text of one alert at a time (message 45), for views that
// show an event in the service's own wording: refresh with the alert's
// number, then GetCustomAlertText.

#include <cstdint>

#include "core/objects/feature_component.h"
#include "core/client/nidi_records.h"

namespace core {

class QVCustomAlertText : public QVFeatureComponent {
public:
    // The longest text the service keeps for an alert.
    static constexpr size_t kTextChars = 128;

    explicit QVCustomAlertText(SafeCommunication* channel);
    ~QVCustomAlertText() override;

    using QVFeatureComponent::refresh;
    // Reads the alert's text; ExceptionCommunicationsError when the service
    // does not answer, after which the text is empty.
    virtual void refresh(unsigned short alertNumber);
    // Copies the last text read into buffer (at least kTextChars + 1 bytes),
    // terminated; a null buffer is left alone.
    void GetCustomAlertText(char* buffer) const;

private:
    NIDIAlertInfoData record_;
};

}  // namespace core
