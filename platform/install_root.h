#pragma once
// The install root: the folder above the running program's Bin folder, with
// Bin Config Log Flag Flags P3Data Help beneath it. Every program finds its
// files from there.

#include <string>

namespace platform {

// The running program's own path (from /proc/self/exe); empty on failure.
std::string executablePath(std::string* error = nullptr);

// The install root for a program at exePath (absolute): the folder above the
// folder holding it, which must be named Bin. Empty, with the reason in
// *error, otherwise.
std::string installRootOf(const std::string& exePath, std::string* error = nullptr);
// The install root of the running program.
std::string installRoot(std::string* error = nullptr);

class InstallPaths {
public:
    explicit InstallPaths(std::string root);

    const std::string& root() const { return root_; }
    std::string bin() const { return prefix_ + "/Bin"; }
    std::string config() const { return prefix_ + "/Config"; }
    std::string log() const { return prefix_ + "/Log"; }
    std::string flag() const { return prefix_ + "/Flag"; }
    std::string flags() const { return prefix_ + "/Flags"; }
    std::string p3Data() const { return prefix_ + "/P3Data"; }
    std::string help() const { return prefix_ + "/Help"; }

    // A path relative to the root in either spelling, "Config\\Voltsentinel.cfg"
    // or "Config/Voltsentinel.cfg", as root/Config/Voltsentinel.cfg (case
    // kept). Empty for a path that could leave the root: absolute, or with a
    // ".." part.
    std::string join(const std::string& relative) const;

private:
    std::string root_;
    std::string prefix_;  // root_ as the start of a path below it
};

// Makes root and its subfolders (existing ones are fine).
bool createInstallTree(const std::string& root, std::string* error = nullptr);

}  // namespace platform
