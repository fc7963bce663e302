#pragma once
// Folders of this user's alone, in places other users can write to (a shared
// temporary folder): made with mode 0700, used only while they are a real
// folder of this user with that mode, and removed without following any
// symbolic link, so that a folder or link planted under the name by someone
// else neither receives our files nor redirects the removal.
#include <string>

namespace zelo::isf {

// name in $XDG_RUNTIME_DIR when that is set (an absolute path), else
// "name-<uid>" in $TMPDIR (else /tmp). Empty when no folder can be named.
std::string PrivateFolderPath(const std::string& name);

// Makes the folder (its parent as needed) or accepts the one there; false,
// with the reason, unless it is a folder (not a link) owned by this user
// with mode 0700.
bool MakePrivateFolder(const std::string& path, std::string* error);

// Removes the folder and everything in it; links inside are removed as
// links. True when nothing is left (also when there was nothing). A path
// that is a link, not a folder or not this user's is left alone: false.
bool RemovePrivateFolder(const std::string& path, std::string* error);

}  // namespace zelo::isf
