#pragma once
// Small thread, sleep and string helpers used beside the value tree.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/ThreadNames.h"  // SetCurrentThreadName(const std::string&)

// The C-text form of core's thread naming (full name in the thread table,
// 15 characters for the kernel). A null text names the thread "".
void SetCurrentThreadName(const char* name);

// Splits at every occurrence of the delimiter; empty pieces are left out
// ("a//b/" at "/" gives a and b). An empty delimiter gives the whole text.
std::vector<std::string> SplitString(const std::string& text, const std::string& delimiter);

void SleepMilliseconds(int64_t milliseconds);  // 0 or less returns at once
void SleepSeconds(double seconds);             // whole milliseconds; 0 or less returns at once
void SleepNanoseconds(int64_t nanoseconds);

// Copies a text, optionally between double quotes, with a backslash before
// each double quote, slash and backslash; newline is written \n, carriage
// return and backspace \r, tab and form feed \t; NUL bytes are dropped.
std::string EscapeText(std::string_view text, bool quoted);
// Reads a text that may start with a double quote up to the closing quote or
// the end; \n, \r and \t give their control characters, a backslash before
// any other character gives that character. consumed (optional) gets the
// characters read, the closing quote included.
std::string UnescapeText(std::string_view text, size_t* consumed = nullptr);

// Removes the first string equal to the given one, keeping the order of the
// rest; true when one was removed.
bool RemoveString(std::vector<std::string>& list, const std::string& text);
