#pragma once
// A folder that root and the members of one group share: root owns it, the
// group reads and writes it, nobody else enters it, and files made in it
// take the folder's group (set-group-id). It must hold nothing secret.

#include <string>

namespace platform {

inline constexpr unsigned kSharedFolderMode = 02770;
// The same folder while there is no group to share it with.
inline constexpr unsigned kPrivateSharedFolderMode = 02700;
// The mode of the files in a shared folder.
inline constexpr unsigned kSharedFileMode = 0660;

enum class SharedFolderResult { Shared, NoGroup, Failed };

// Makes path (and its parents) when missing and gives it to root and
// group with kSharedFolderMode. Without that group the folder is left to
// root alone (kPrivateSharedFolderMode) and NoGroup answered: nobody else
// may use it.
SharedFolderResult PrepareSharedFolder(const std::string& path, const std::string& group,
                                       std::string* error = nullptr);

// Whether the calling user may read and write a shared folder; false, with
// the reason in *error (naming the folder's group), when not.
bool CanUseSharedFolder(const std::string& path, std::string* error = nullptr);

// A folder PrepareSharedFolder made (owned by root, set-group-id, closed to
// others), from its lstat.
bool IsSharedFolder(unsigned mode, unsigned owner);

}  // namespace platform
