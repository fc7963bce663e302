#pragma once
// The lines of a receive path's drops in a log, each with the number of
// datagrams it stands for: 1, or the ", N since the last line" it carries.
#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

namespace pmtest {

inline std::vector<uint64_t> DropLines(const std::string& log, const std::string& text) {
  std::vector<uint64_t> lines;
  for (size_t at = 0; (at = log.find(text, at)) != std::string::npos; at += text.size()) {
    const size_t end = log.find('\n', at);
    const std::string line = log.substr(at, end == std::string::npos ? std::string::npos : end - at);
    static const std::string kSince = " since the last line";
    const size_t comma = line.rfind(", ");
    const bool counted =
        line.size() > kSince.size() && line.compare(line.size() - kSince.size(), kSince.size(), kSince) == 0;
    lines.push_back(counted && comma != std::string::npos ? std::stoull(line.substr(comma + 2)) : 1);
  }
  return lines;
}

inline uint64_t Sum(const std::vector<uint64_t>& v) {
  return std::accumulate(v.begin(), v.end(), uint64_t(0));
}

}  // namespace pmtest
