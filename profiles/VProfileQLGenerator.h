#pragma once
// The preview header of a profile bundle: an XHTML page with the bundle's
// name, comment and main manufacturer, one block per profile XML inside it
// (name, option, modification date, status, format, DMX channel count,
// coherence, tags, note and warning) and the bundle's creator and creation
// date. Every profile XML is read as a stream of element starts, texts and
// ends (pugixml; no DTD or external entity is loaded). Every value filled in
// is escaped, so a profile cannot put markup or scripts into the page. The
// four "{FINDER_FILE_...}" placeholders are left for a previewer of the
// bundle file.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/Value.h"

namespace pugi {
class xml_node;
}

class VProfileQLGenerator {
 public:
  // The page as UTF-8 bytes.
  static std::vector<uint8_t> buildHeaderFromFiles(const zelo::Dictionary& files, const std::string& name,
                                                   const std::string& comment, const std::string& user);

  VProfileQLGenerator(const zelo::Dictionary& files, std::string name, std::string comment, std::string user);
  std::vector<uint8_t> build();

  // An XML date text as "MMM dd, yyyy HH:mm:ss" in local time; "" when the
  // text is no date.
  static std::string formatXMLDate(const std::string& text);
  // &, <, > and " as entities.
  static std::string escape(const std::string& text);

 private:
  void setPerBundleHTML();
  void setPerProfileHTML();
  void setBundleInfoHTML();
  void setManufacturer();
  void parse(const zelo::Data& xml);
  void elementStart(const pugi::xml_node& element);
  void text(const char* value);
  void replace(const std::string& placeholder, const std::string& value);

  const zelo::Dictionary& profileDictionary_;
  std::string bundleName_, bundleComment_, userName_;
  std::string quickLookHTML_;
  // Manufacturers in the order first met, with their counts.
  std::vector<std::pair<std::string, int>> manufacturerCount_;
  std::vector<std::string> xmlHierarchy_;
  std::string currentHTML_;
  bool isVCtrl_ = false;
  bool isWarning_ = false, isComment_ = false;
  bool dmxChanSet_ = false;
  int32_t numDMXChannels_ = 0;
};
