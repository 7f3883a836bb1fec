#pragma once
// One running instance of a program: an exclusive lock on a file, held for
// the life of this object and freed by the system when the program ends,
// however it ends.

#include <string>

#include "platform/file_descriptor.h"

namespace platform {

class InstanceLock {
public:
    // Tries once, never waits.
    explicit InstanceLock(const std::string& path);
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // False when another instance holds the lock, or the file could not be
    // opened (error() says which).
    bool held() const { return held_; }
    const std::string& error() const { return error_; }

private:
    UniqueFd fd_;
    bool held_ = false;
    std::string error_;
};

}  // namespace platform
