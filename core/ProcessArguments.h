#pragma once
// The process's command-line arguments, as main handed them over (else as
// the kernel shows them in /proc/self/cmdline).
#include <string>
#include <string_view>
#include <vector>

void SetProcessArguments(int argc, const char* const* argv);
void SetProcessArguments(std::vector<std::string> arguments);
std::vector<std::string> ProcessArguments();
bool ProcessArgumentsContain(std::string_view argument);
