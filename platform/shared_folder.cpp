/*
 * Prepares a folder that root shares with one group, tells whether the calling user may use it,
 * and recognizes such a folder from its mode and owner. PrepareSharedFolder creates the path,
 * opens it without following a link, and sets owner and mode through that descriptor, so a link
 * put in its place cannot redirect the change. When the group is missing it still sets the folder,
 * to root alone. CanUseSharedFolder turns a failed access check into advice that names the
 * folder's group, which groupName looks up.
 */
#include "platform/shared_folder.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/error_text.h"
#include "platform/file_descriptor.h"

namespace platform {

namespace {

// Reentrant lookup; false when it fails or no group has the name. An entry larger than the
// 16384-byte buffer makes getgrnam_r fail with ERANGE, so it reads as no group.
bool groupId(const std::string& name, gid_t& gid) {
    std::vector<char> buffer(16384);
    group entry{};
    group* found = nullptr;
    if (::getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
        return false;
    }
    gid = found->gr_gid;
    return true;
}

// Falls back to the numeric id as text, e.g. "1001", when the group has no entry, so the message
// still names something.
std::string groupName(gid_t gid) {
    std::vector<char> buffer(16384);
    group entry{};
    group* found = nullptr;
    if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
        return std::to_string(gid);
    }
    return found->gr_name;
}

}  // namespace

SharedFolderResult PrepareSharedFolder(const std::string& path, const std::string& group, std::string* error) {
    std::error_code code;
    // A failure here is not reported on its own: the open below then fails and reports it with
    // errno.
    std::filesystem::create_directories(path, code);
    // Opened without following a link, so the owner and mode set are the
    // folder's own.
    UniqueFd folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.valid()) {
        setError(error, "cannot open the folder " + path + ": " + std::strerror(errno));
        return SharedFolderResult::Failed;
    }
    gid_t gid = 0;
    const bool shared = groupId(group, gid);
    const mode_t mode = shared ? kSharedFolderMode : kPrivateSharedFolderMode;
    if (::fchown(folder.get(), 0, shared ? gid : 0) != 0 || ::fchmod(folder.get(), mode) != 0) {
        setError(error, "cannot give the folder " + path + " to root and " + group + ": " + std::strerror(errno));
        return SharedFolderResult::Failed;
    }
    // Owner and mode were already set to root and 02700 above, so NoGroup means the folder is
    // usable by root but shared with nobody.
    if (!shared) {
        setError(error, "there is no group " + group + ": only root uses " + path);
        return SharedFolderResult::NoGroup;
    }
    return SharedFolderResult::Shared;
}

bool CanUseSharedFolder(const std::string& path, std::string* error) {
    if (::access(path.c_str(), R_OK | W_OK | X_OK) == 0) return true;
    // errno is saved before stat, which may overwrite it, so the message gives the reason access
    // failed.
    const int why = errno;
    struct stat folder {};
    if (::stat(path.c_str(), &folder) != 0) {
        setError(error, path + " does not exist: the service has not run since it was installed");
        return false;
    }
    setError(error, "this user may not use " + path + " (" + std::strerror(why) +
                        "): an administrator adds the user to the group " + groupName(folder.st_gid) +
                        ", and the user logs in again");
    return false;
}

bool IsSharedFolder(unsigned mode, unsigned owner) {
    // Example: a directory with mode bits 02770 and owner 0 passes; 0775 fails twice, with no
    // set-group-id bit and with bits open to others.
    return S_ISDIR(mode) && owner == 0 && (mode & S_ISGID) != 0 && (mode & S_IRWXO) == 0;
}

}  // namespace platform
