/*
 * Finds the install root from the running program's path and builds paths under it. installRoot
 * reads /proc/self/exe through executablePath and hands the result to installRootOf, which keeps
 * the folders above Bin. InstallPaths joins relative names under a root and refuses any that could
 * climb out. createInstallTree makes the root and its subfolders.
 */
#include "platform/install_root.h"

#include <unistd.h>

#include <filesystem>
#include <vector>

#include "platform/error_text.h"

namespace platform {

namespace {

// The folders createInstallTree makes under the root, in this order.
constexpr const char* kSubfolders[] = {"Bin", "Config", "Log", "Flag", "Flags", "P3Data", "Help"};

// The path's parts, split at either slash, without empty and "." parts.
std::vector<std::string> pathParts(const std::string& path) {
    std::vector<std::string> parts;
    std::string part;
    // The loop runs one step past the end so the last part is flushed; a\b/./c gives a, b, c.
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/' || path[i] == '\\') {
            if (!part.empty() && part != ".") {
                parts.push_back(part);
            }
            part.clear();
        } else {
            part += path[i];
        }
    }
    return parts;
}

}  // namespace

std::string executablePath(std::string* error) {
    std::vector<char> buffer(256);
    for (;;) {
        // readlink adds no NUL, and a full buffer may mean the link was cut short, so that case
        // retries with double the room: 256, then 512, and so on.
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) {
            setErrnoError(error, "cannot read /proc/self/exe");
            return {};
        }
        if (static_cast<size_t>(n) < buffer.size()) {
            return std::string(buffer.data(), static_cast<size_t>(n));
        }
        // Possibly cut short: try again with more room.
        buffer.resize(buffer.size() * 2);
    }
}

std::string installRootOf(const std::string& exePath, std::string* error) {
    if (exePath.empty() || exePath[0] != '/') {
        setError(error, "not an absolute program path: " + exePath);
        return {};
    }
    std::vector<std::string> parts = pathParts(exePath);
    if (parts.size() < 2 || parts[parts.size() - 2] != "Bin") {
        setError(error, "the program " + exePath + " is not in a folder named Bin");
        return {};
    }
    std::string root;
    // Every part but Bin and the program joins the root, so /opt/app/Bin/prog gives /opt/app, and
    // /Bin/prog gives nothing, which is returned as "/".
    for (size_t i = 0; i + 2 < parts.size(); ++i) {
        if (parts[i] == "..") {
            setError(error, "not a plain program path: " + exePath);
            return {};
        }
        root += "/" + parts[i];
    }
    return root.empty() ? "/" : root;
}

std::string installRoot(std::string* error) {
    const std::string exe = executablePath(error);
    return exe.empty() ? std::string() : installRootOf(exe, error);
}

InstallPaths::InstallPaths(std::string root) : root_(std::move(root)) {
    // Trailing slashes are dropped, but a lone "/" is kept, so "/opt/app//" becomes "/opt/app".
    while (root_.size() > 1 && root_.back() == '/') {
        root_.pop_back();
    }
    // Paths below "/" must not start with "//".
    prefix_ = root_ == "/" ? std::string() : root_;
}

std::string InstallPaths::join(const std::string& relative) const {
    // Empty paths, paths rooted in either spelling and paths holding a NUL are refused before
    // splitting; otherwise "./Config//x" yields prefix_ + "/Config/x".
    if (relative.empty() || relative[0] == '/' || relative[0] == '\\' ||
        relative.find('\0') != std::string::npos) {
        return {};
    }
    std::string result = prefix_;
    for (const std::string& part : pathParts(relative)) {
        if (part == "..") {
            return {};
        }
        result += "/" + part;
    }
    return result;
}

bool createInstallTree(const std::string& root, std::string* error) {
    std::error_code failure;
    std::filesystem::create_directories(root, failure);
    for (const char* name : kSubfolders) {
        // Once one folder fails, the rest are skipped, and that first error is the one reported.
        if (!failure) {
            std::filesystem::create_directories(std::filesystem::path(root) / name, failure);
        }
    }
    if (failure) {
        setError(error, "cannot make the install tree at " + root + ": " + failure.message());
        return false;
    }
    return true;
}

}  // namespace platform
