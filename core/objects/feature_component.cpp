/*
 * Implements the component base's single transaction flag for the whole process, opened and closed
 * by atomic compare-and-swap so that two threads cannot both open or both close it. Also holds the
 * text pass-through helpers, the program-folder lookup and the refusal throws.
 */
#include "core/objects/feature_component.h"

#include "platform/install_root.h"

namespace core {

std::atomic<bool> QVFeatureComponent::transactionInProgress_{false};

namespace {

// Keeps the text before its first zero; with no zero, find returns npos and substr keeps the whole
// text.
std::string UpToZero(const std::string& text) { return text.substr(0, text.find('\0')); }

void ThrowInvalidOperation() { throw ExceptionInvalidOperation(); }

}  // namespace

std::string UnicodeToAnsi(const std::string& text) { return UpToZero(text); }
std::string AnsiToUnicode(const std::string& text) { return UpToZero(text); }

std::string GetModuleFolder() {
    const std::string path = platform::executablePath();
    const size_t slash = path.rfind('/');
    // A path with no '/' gives an empty string; "/opt/app/bin" gives "/opt/app/".
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

void ThrowRefused(const NIDIBase& record) {
    throw ExceptionRefused(record.GetResultCode(), record.GetCurrentMessageID());
}

void ThrowIfRefused(const NIDIBase& record) {
    if (record.GetResultCode() != 0) ThrowRefused(record);
}

QVFeatureComponent::~QVFeatureComponent() = default;

void QVFeatureComponent::refresh() {}

void QVFeatureComponent::beginTransaction() {
    bool expected = false;
    // Succeeds only when the flag was false, and sets it to true in the same atomic step.
    if (!transactionInProgress_.compare_exchange_strong(expected, true)) ThrowInvalidOperation();
}

void QVFeatureComponent::commit() {
    bool expected = true;
    if (!transactionInProgress_.compare_exchange_strong(expected, false)) ThrowInvalidOperation();
}

// A rollback sends nothing and simply closes the transaction. The qualified call reaches the base
// commit, not a derived override that would send settings.
void QVFeatureComponent::rollback() { QVFeatureComponent::commit(); }

SafeCommunication& QVFeatureComponent::requireChannel() const {
    if (channel_ == nullptr) ThrowInvalidOperation();
    return *channel_;
}

void QVFeatureComponent::beginTransactionWith(const std::function<void()>& load) {
    QVFeatureComponent::beginTransaction();
    try {
        load();
    } catch (...) {
        // Closes the transaction directly and rethrows the same exception.
        transactionInProgress_.store(false);
        throw;
    }
}

QVUPSLoad::~QVUPSLoad() = default;
QVVoltsentinel::~QVVoltsentinel() = default;
QVNonComputerLoad::~QVNonComputerLoad() = default;

}  // namespace core
