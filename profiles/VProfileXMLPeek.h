#pragma once
// Quick looks into profile and configuration XML files: the few facts the
// profile store and the bundler need (fixture ID, modification date, format
// version, legacy names, the side files a file names) without building a
// profile. Elements are visited in document order as starts (with their
// attributes) and ends; text is ignored. A file that cannot be read or
// parsed leaves every fact at its initial value. No external entity or DTD
// is ever loaded.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/Value.h"

namespace pugi {
class xml_node;
}

// The accepted profile format versions, compared in single precision.
constexpr float kProfileFormatMin = 0.6f;
constexpr float kProfileFormatMax = 0.7f;
constexpr float kConfigurationFormat = 0.7f;

// The input of a peek: a file or bytes in memory.
class XMLPeekSource {
 public:
  explicit XMLPeekSource(std::filesystem::path path) : path_(std::move(path)) {}
  explicit XMLPeekSource(std::span<const uint8_t> data) : data_(data.begin(), data.end()), inMemory_(true) {}

 protected:
  // Visits every element (start, then children, then end); false when the
  // input cannot be read or is not well-formed XML (nothing is visited then).
  bool Walk();
  virtual void ElementStart(const pugi::xml_node& element) = 0;
  void ElementEnd() { elementStack.pop_back(); }
  // paths[value of attribute `role`] = role, when the element has it.
  static void AddPath(std::map<std::string, std::string>& paths, const std::string& role,
                      const pugi::xml_node& element);

 public:
  std::vector<std::string> elementStack;

 private:
  void Visit(const pugi::xml_node& node);
  std::filesystem::path path_;
  std::vector<uint8_t> data_;
  bool inMemory_ = false;
};

class VProfileXMLPeek : public XMLPeekSource {
 public:
  using XMLPeekSource::XMLPeekSource;
  virtual ~VProfileXMLPeek() = default;

  // Runs the parser once more; a failed parse is not repeated by IsProfile.
  bool Parse();
  // A dated profile with a fixture ID and a format from 0.6 to 0.7.
  bool IsProfile();
  void AddPath(const std::string& role, const pugi::xml_node& element) {
    XMLPeekSource::AddPath(paths, role, element);
  }

  std::string fixtureID;  // manufacturer/name/option, option "-" when absent
  std::vector<std::string> legacyNames;
  float xmlFormat = 0;
  std::optional<zelo::Date> modDate;
  bool isParsed = false;
  // Path as written in the XML -> the attribute (role) that named it.
  std::map<std::string, std::string> paths;

 protected:
  void ElementStart(const pugi::xml_node& element) override;
};

class VProfileConfigXMLPeek : public XMLPeekSource {
 public:
  using XMLPeekSource::XMLPeekSource;
  virtual ~VProfileConfigXMLPeek() = default;

  // True at once after a successful parse; a failed parse is tried again.
  bool Parse();
  // A dated configuration of format 0.7.
  bool IsConfiguration();
  void AddPath(const std::string& role, const pugi::xml_node& element) {
    XMLPeekSource::AddPath(paths, role, element);
  }

  float format = 0;
  std::optional<zelo::Date> modDate;
  bool isParsed = false;
  bool isConfigRoot = false;
  std::map<std::string, std::string> paths;

 protected:
  void ElementStart(const pugi::xml_node& element) override;
};
