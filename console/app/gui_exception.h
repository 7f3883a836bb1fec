#pragma once
// The console's own failure: a missing string, a failed drawing call, a
// window that could not be made. It is an Exception of core's family but not
// an ExceptionCore, so handlers of core's failures leave it alone.

#include "core/client/exceptions.h"

namespace console {

class ExceptionGui : public core::Exception {
public:
    ~ExceptionGui() override;
};

// Raises ExceptionGui when ok is false.
void ThrowGuiOnFailure(bool ok);
// Raises ExceptionGui when value is -1.
void ThrowGuiIfMinusOne(long value);

}  // namespace console
