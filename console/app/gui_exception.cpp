/*
 * Turns a false flag or a -1 value into a thrown ExceptionGui.
 */
#include "console/app/gui_exception.h"

namespace console {

ExceptionGui::~ExceptionGui() = default;

void ThrowGuiOnFailure(bool ok) {
    if (!ok) throw ExceptionGui();
}

void ThrowGuiIfMinusOne(long value) {
    if (value == -1) throw ExceptionGui();
}

}  // namespace console
