/*
 * Fills text templates to build the XHTML preview page of a profile bundle. build() appends the
 * head, one block per profile and the closing info section to quickLookHTML_, and fills in the
 * manufacturer last. For each profile, parse() walks the XML and keeps the path of open elements
 * in xmlHierarchy_; elementStart() and text() use that path and a few flags to fill placeholders
 * in currentHTML_. The flags and the channel count belong to one profile and are reset between
 * profiles, while the manufacturer counts run across the whole bundle.
 */
#include "profiles/VProfileQLGenerator.h"

#include <pugixml.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "core/DateFormat.h"
#include "core/XmlDateString.h"

namespace {

constexpr const char* kSubdirectoriesKey = "com.tolvane.profilebundler.subdirectories";
constexpr const char* kFileAttributesKey = "com.tolvane.profilebundler.fileattributes";
constexpr double kProfileBundlerCurrentVersion = 1.0;
constexpr const char* kDateFormat = "MMM dd, yyyy HH:mm:ss";

// The names in braces are plain text matched by the replace calls, so renaming one here means
// renaming it there too.
constexpr const char* kHeadTemplate =
    R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.0 Strict//EN" "http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd">
<html xmlns="http://www.w3.org/1999/xhtml" xml:lang="en" lang="en">
<head>
<meta http-equiv="Content-Type" content="text/html; charset=UTF-8" />
<link rel="stylesheet" href="style.css" type="text/css" media="screen" />
<meta name="DC.title" content="Template" />
<meta name="DC.format" content="text/xhtml" />
<meta name="DC.language" content="en" />
<meta name="DC.date" content="2009-07-20" />
<script type="text/javascript" src="jquery-1.3.2.min.js"></script>
<script type="text/javascript" src="collapsibleNav.js"></script>
</head>
<body>
<div id="main">
<div id="file">
<img id="fileicon" src="IconComp Prof 3d.png" alt="" />
<ul id="filemeta">
<li id="filename">{FINDER_FILE_NAME}</li>
<li id="filetype">{FINDER_FILE_TYPE}</li>
<li id="filesize">{FINDER_FILE_SIZE}</li>
<li id="filemodified">{FINDER_FILE_DATE}</li>
</ul>
<h2 id="manufacturer">{MANUFACTURER}</h2>
<h1 id="profilename">{BUNDLE_NAME}</h1>
<p class="comment">{COMMENT}</p>
</div>
<div style="clear:both"></div>
<hr />
<h3>Profiles</h3>
<div id="profiles" class="box">
)";

constexpr const char* kProfileTemplate = R"(<div class="meta">
<span class="name">{NAME}</span>
<span class="option">{OPTION}</span>
<span class="mod">{MOD_DATE}</span>
<span class="status">{STATUS} [{FORMAT}]</span>
<span class="channels">channels: {DMX_CHANNELS}</span>
<span class="coherance" style="color:#f99218">{COHERENCE}</span>
<span class="tags">tags: {TAGS}</span>
<p class="notes">{NOTE}</p>
<p class="warning">{WARNING}</p>
</div>
</div>
)";

constexpr const char* kInfoTemplate = R"(<h3>Info</h3>
<div id="info" class="box">
<ul>
<li>version:  {kProfileBundlerCurrentVersion}</li>
<li>creator:  {CREATOR}</li>
<li>created:  {CREATED_DATE}</li>
</ul>
</div>
</div>
</body>
</html>
)";

void ReplaceAll(std::string& s, const std::string& what, const std::string& with) {
  // An empty search text is found at every position, so the loop would never end.
  if (what.empty()) return;
  // The search goes on behind the inserted text, so a replacement that contains the search text is
  // not replaced again: a blank can become a comma and a blank, turning "a b" into "a, b".
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size()))
    s.replace(at, what.size(), with);
}

// A missing attribute gives an empty text, since pugixml returns "" for the value of a null
// attribute.
std::string Attribute(const pugi::xml_node& e, const char* name) {
  return e.attribute(name).value();
}

// The leading integer of a text, 0 when there is none.
int32_t IntValue(const std::string& text) {
  return static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10));
}

std::string Trimmed(const std::string& s) {
  const char* ws = " \t\r\n\v\f";
  const size_t a = s.find_first_not_of(ws);
  // Needed for empty or all-blank text: substr would throw if started at npos.
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(ws) - a + 1);
}

std::string FormatDate(const zelo::Date& d) {
  using namespace std::chrono;
  // The date holds seconds as a double; the clock counts whole ticks, so the conversion must be
  // spelled out.
  const auto when =
      system_clock::time_point(duration_cast<system_clock::duration>(duration<double>(d.unixTime())));
  return zelo::FormatLocalTime(kDateFormat, when);
}

}  // namespace

std::vector<uint8_t> VProfileQLGenerator::buildHeaderFromFiles(const zelo::Dictionary& files,
                                                               const std::string& name,
                                                               const std::string& comment,
                                                               const std::string& user) {
  return VProfileQLGenerator(files, name, comment, user).build();
}

// The dictionary is held by reference and must outlive the generator; the three texts are kept as
// own strings. Since the page is only ever appended to, use one generator for one build().
VProfileQLGenerator::VProfileQLGenerator(const zelo::Dictionary& files, std::string name, std::string comment,
                                         std::string user)
    : profileDictionary_(files),
      bundleName_(std::move(name)),
      bundleComment_(std::move(comment)),
      userName_(std::move(user)) {
  quickLookHTML_.reserve(2038);
}

// Goes through the input once and writes to a new string, so the ampersands of inserted entities
// are not escaped again. Text that is already escaped does get escaped a second time.
std::string VProfileQLGenerator::escape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string VProfileQLGenerator::formatXMLDate(const std::string& text) {
  const auto date = zelo::DateWithXMLDateString(text);
  return date ? FormatDate(*date) : std::string();
}

std::vector<uint8_t> VProfileQLGenerator::build() {
  setPerBundleHTML();
  setPerProfileHTML();
  setBundleInfoHTML();
  // Has to follow setPerProfileHTML(), as the manufacturer counts are complete only once every
  // profile has been read, although the placeholder sits in the head.
  setManufacturer();
  return std::vector<uint8_t>(quickLookHTML_.begin(), quickLookHTML_.end());
}

void VProfileQLGenerator::setPerBundleHTML() {
  std::string head = kHeadTemplate;
  ReplaceAll(head, "{BUNDLE_NAME}", escape(bundleName_));
  ReplaceAll(head, "{COMMENT}", escape(bundleComment_));
  quickLookHTML_ += head;
}

void VProfileQLGenerator::setPerProfileHTML() {
  for (const auto& [key, value] : profileDictionary_) {
    // These two keys hold data about the bundle, not profiles. Below, entries without the exact
    // extension .VCtrl and entries that are not data are passed over as well.
    if (key == kSubdirectoriesKey || key == kFileAttributesKey) continue;
    if (std::filesystem::path(key).extension() != ".VCtrl") continue;
    const zelo::Data* xml = value.asData();
    if (!xml) continue;
    // elementStart() and text() do nothing unless this is set, so it must come before parse().
    isVCtrl_ = true;
    currentHTML_ = kProfileTemplate;
    xmlHierarchy_.clear();
    numDMXChannels_ = 0;
    parse(*xml);
    isVCtrl_ = false;
    // Left set, a declared count in this profile would stop the next one from deriving its count
    // from its parameters.
    dmxChanSet_ = false;
    isWarning_ = isComment_ = false;
    // Filled in after parse() because the count may still grow up to the last param element.
    replace("{DMX_CHANNELS}", std::to_string(numDMXChannels_));
    quickLookHTML_ += currentHTML_;
  }
}

void VProfileQLGenerator::setBundleInfoHTML() {
  std::string info = kInfoTemplate;
  char version[32];
  // "%f" prints six decimals, so 1.0 appears as 1.000000.
  std::snprintf(version, sizeof version, "%f", kProfileBundlerCurrentVersion);
  ReplaceAll(info, "{kProfileBundlerCurrentVersion}", version);
  ReplaceAll(info, "{CREATOR}", escape(userName_));
  ReplaceAll(info, "{CREATED_DATE}", escape(FormatDate(zelo::Date::now())));
  quickLookHTML_ += info;
}

void VProfileQLGenerator::setManufacturer() {
  std::string best;
  int bestCount = 0;
  // The strict comparison lets the manufacturer met first win a tie: with counts of 2 and 2 the
  // earlier name stays. With no manufacturer at all the placeholder becomes empty.
  for (const auto& [name, count] : manufacturerCount_)
    if (count > bestCount) {
      best = name;
      bestCount = count;
    }
  ReplaceAll(quickLookHTML_, "{MANUFACTURER}", escape(best));
}

void VProfileQLGenerator::replace(const std::string& placeholder, const std::string& value) {
  ReplaceAll(currentHTML_, placeholder, escape(value));
}

// Element starts, texts and ends in document order, without recursion; a
// document that does not parse leaves what was filled from what came
// before the fault (pugixml keeps the part it read).
void VProfileQLGenerator::parse(const zelo::Data& xml) {
  pugi::xml_document doc;
  // Whitespace-only text is text too: after an empty <warning/> the next
  // text is the blank between elements, not the following note's words.
  doc.load_buffer(xml.data(), xml.size(), pugi::parse_default | pugi::parse_ws_pcdata);
  pugi::xml_node n = doc.first_child();
  while (n) {
    if (n.type() == pugi::node_element) {
      // Pushed before elementStart(), whose path must end with the element itself.
      xmlHierarchy_.emplace_back(n.name());
      elementStart(n);
      // An element with children stays on the stack until the climb below leaves it; one without
      // is closed at once.
      if (n.first_child()) {
        n = n.first_child();
        continue;
      }
      xmlHierarchy_.pop_back();
    } else if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) {
      text(n.value());
    }
    // Next sibling, else up through the ancestors, closing each.
    while (n && !n.next_sibling()) {
      // Reaching the parent means its children are done, so its name comes off the stack. If
      // notation is the last child of patch and mappings follows patch, leaving the text in
      // notation pops notation, then patch, and goes on at mappings with only profile left.
      // Arriving at the document node ends the walk.
      n = n.parent();
      if (!n || n.type() == pugi::node_document) {
        n = pugi::xml_node();
        break;
      }
      if (!xmlHierarchy_.empty()) xmlHierarchy_.pop_back();
    }
    if (n) n = n.next_sibling();
  }
}

void VProfileQLGenerator::elementStart(const pugi::xml_node& e) {
  if (!isVCtrl_) return;
  std::string path;
  // The full path is compared, so an element of the same name elsewhere in the document is
  // ignored.
  for (const std::string& name : xmlHierarchy_) {
    if (!path.empty()) path += '/';
    path += name;
  }
  if (path == "profile") {
    replace("{NAME}", Attribute(e, "name"));
    replace("{FORMAT}", Attribute(e, "format"));
    replace("{OPTION}", Attribute(e, "option"));
    replace("{COHERENCE}", Attribute(e, "coherence"));
    std::string tags = Attribute(e, "tags");
    ReplaceAll(tags, " ", ", ");
    replace("{TAGS}", tags);
    // Adds one per profile that has the attribute. New names go to the end, which keeps the order
    // that setManufacturer() relies on for ties.
    if (pugi::xml_attribute m = e.attribute("manufacturer")) {
      const std::string name = m.value();
      bool seen = false;
      for (auto& [known, count] : manufacturerCount_)
        if (known == name) {
          ++count;
          seen = true;
        }
      if (!seen) manufacturerCount_.emplace_back(name, 1);
    }
  } else if (path == "profile/chronicle") {
    replace("{MOD_DATE}", formatXMLDate(Attribute(e, "mod_date")));
    replace("{STATUS}", Attribute(e, "status"));
  } else if (path == "profile/patch/notation/warning") {
    // Only marks that the next text belongs to the warning; text() fills it in.
    isWarning_ = true;
  } else if (path == "profile/patch/notation/comment") {
    isComment_ = true;
  } else if (path == "profile/mappings") {
    numDMXChannels_ = IntValue(Attribute(e, "number_of_dmx_channels"));
    // A declared count other than 0 is final. With 0 or no number, the param elements below supply
    // the count.
    if (numDMXChannels_ != 0) dmxChanSet_ = true;
  } else if (path == "profile/mappings/param" && !dmxChanSet_) {
    const int32_t channel = IntValue(Attribute(e, "dmx_channel"));
    // Tracks the highest channel, plus one for the second byte of a 16-bit parameter: 8 bits on
    // channel 5 gives 5, then 16 bits on channel 6 gives 7.
    if (channel > numDMXChannels_) numDMXChannels_ = channel + (Attribute(e, "bits") == "16" ? 1 : 0);
  }
}

void VProfileQLGenerator::text(const char* value) {
  if (!isVCtrl_ || (!isWarning_ && !isComment_)) return;
  // The warning goes first if both flags are set. Clearing them afterwards means only the first
  // text after the element start is used, even when it is blank and fills in nothing.
  replace(isWarning_ ? "{WARNING}" : "{NOTE}", Trimmed(value ? value : ""));
  isWarning_ = isComment_ = false;
}
