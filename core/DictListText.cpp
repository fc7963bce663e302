/*
 * Flattens an array of dictionaries into task lines, one per usable dictionary.
 * DescribePlistConfigFile loads and parses the file, then hands the array to DescribeDictArray,
 * which builds each line separately and appends it only once all its entries have passed. One bad
 * entry therefore drops its own line and leaves the others intact.
 */
#include "core/DictListText.h"

#include <filesystem>

#include "core/AtomicFile.h"
#include "core/Json.h"
#include "core/LogPrintf.h"
#include "core/PropertyList.h"
#include "core/TextUtil.h"
#include "core/Value.h"

namespace zelo {

namespace {
// Values without a plain string form are written as JSON.
std::string describe(const Value& v) {
  if (auto text = StringFromObject(v)) return *text;
  return writeJson(v);
}
bool hasLineBreak(const std::string& s) {
  return s.find_first_of("\r\n") != std::string::npos;
}
}  // namespace

std::optional<std::string> DescribeDictArray(const Value& list) {
  const Array* items = list.asArray();
  if (!items) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < items->size(); ++i) {
    const Dictionary* d = (*items)[i].asDictionary();
    if (!d) continue;
    std::string line;
    bool usable = true;
    for (const auto& [key, value] : *d) {
      const std::string text = describe(value);
      if (hasLineBreak(key) || hasLineBreak(text) || key.find(':') != std::string::npos) {
        LogPrintf("dmx2osc: task %zu skipped: a line break, or \":\" in its key \"%s\"\n", i + 1,
                  key.c_str());
        usable = false;
        break;
      }
      // The path is checked like the other entries but held back, since it has to close the line.
      if (key != "path") line += key + ":" + text + " ";
    }
    if (!usable) continue;
    if (const Value* path = list[i].find("path")) line += "path:" + describe(*path);
    out += line + "\n";
  }
  return out;
}

std::optional<std::string> DescribePlistConfigFile(const std::string& path) {
  // The comparison is case-sensitive, so ".PLIST" is not accepted.
  if (std::filesystem::path(path).extension() != ".plist") return std::nullopt;
  auto bytes = readFileBytes(path);
  if (!bytes) return std::nullopt;
  std::string error;
  auto plist = parsePropertyList(*bytes, &error);
  if (!plist || !plist->isArray()) return std::nullopt;
  return DescribeDictArray(*plist);
}

}  // namespace zelo
