#pragma once
// Where this program's per-user data lives on Linux, one mapping for all of
// core: application support and library data under $XDG_DATA_HOME
// (~/.local/share), preferences under $XDG_CONFIG_HOME (~/.config), logs
// under $XDG_STATE_HOME (~/.local/state), documents in the XDG documents
// folder, temporary files in $TMPDIR or /tmp. An XDG variable counts only
// when it holds an absolute path.
#include <string>
#include <string_view>

#include "core/UserDefaults.h"

namespace zelo {

// The program's identifier: names the support folder and the user-defaults file.
inline constexpr std::string_view kProgramIdentifier = UserDefaults::kStandardDomain;

std::string XdgDataHome();
std::string XdgConfigHome();
// $XDG_DOCUMENTS_DIR, else the DOCUMENTS entry of the user-dirs file, else ~/Documents.
std::string XdgDocumentsFolder();
std::string TemporaryFolder();

}  // namespace zelo
