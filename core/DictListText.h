#pragma once
// Lists of dictionaries as the line text of the DMX-to-OSC converter's task
// list: each dictionary one line of "key:value " pairs closed by
// "path:<value>\n".
#include <optional>
#include <string>

namespace zelo {

class Value;

// Nothing for a value that is not an array. Entries that are not
// dictionaries are left out; a dictionary with a line break in a key or
// value, or ":" in a key, is left out with a log line (it would make other
// tasks).
std::optional<std::string> DescribeDictArray(const Value& list);
// DescribeDictArray of a ".plist" file that holds an array; nothing
// otherwise (the caller then reads the file as a text task file).
std::optional<std::string> DescribePlistConfigFile(const std::string& path);

}  // namespace zelo
