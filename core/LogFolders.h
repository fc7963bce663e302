#pragma once
// Folders of the per-user state the log writes into.
#include <string>

// $HOME, else the user database's home, else "/tmp".
std::string HomeFolder();
// $XDG_STATE_HOME when it is an absolute path, else "<home>/.local/state".
std::string XdgStateHome();
// The main log's folder: "<XDG state home>/ZeloPlayer".
std::string DefaultLogFolder();
// The local date and time a log file is named by: "yyyy-MM-dd_HH.mm.ss".
std::string LogFileStamp();
