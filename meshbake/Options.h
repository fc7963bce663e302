#pragma once
#include <span>
#include <string>

#include "meshbake/Run.h"

namespace meshbake {

// Reads the arguments (without the program name) left to right into the
// run's settings; every illegal option is printed and counted.
void parseArguments(Run& run, std::span<const std::string> args);
// "obj", "svg" or "kme" in any case; false for anything else.
bool fileTypeFromText(std::string_view text, FileType& type);

}  // namespace meshbake
