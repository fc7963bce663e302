/*
 * Pulls a handful of facts out of profile and configuration XML by walking a parsed tree and
 * reading attributes. Parse calls Walk, which loads the document from disk or memory and hands its
 * root to Visit; Visit then calls the subclass's ElementStart for each element. The shared state
 * is elementStack: a name is pushed before ElementStart runs and popped at the element's end, so a
 * size of 1 inside ElementStart means the root. IsProfile and IsConfiguration parse on demand and
 * then judge the gathered facts. Where several elements carry a date, the later one in document
 * order wins.
 */
#include "profiles/VProfileXMLPeek.h"

#include <pugixml.hpp>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "core/LogPrintf.h"
#include "core/XmlDateString.h"

namespace {

// The default skips a document type declaration; nothing external is ever loaded.
constexpr unsigned kParseOptions = pugi::parse_default;

// Keeps an absent attribute (nothing) apart from one that is present but empty, which value()
// alone would not.
std::optional<std::string> attribute(const pugi::xml_node& e, const char* name) {
  pugi::xml_attribute a = e.attribute(name);
  if (!a) return std::nullopt;
  return std::string(a.value());
}

// The leading number of a text, 0 when there is none (C locale).
float floatValue(const std::optional<std::string>& text) {
  if (!text) return 0;
  const char* s = text->c_str();
  while (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\r') ++s;
  char* end = nullptr;
  float v = std::strtof(s, &end);
  return end == s ? 0 : v;
}

std::string trim(const std::string& s) {
  const char* ws = " \t\r\n\v\f";
  size_t a = s.find_first_not_of(ws);
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(ws);
  return s.substr(a, b - a + 1);
}

}  // namespace

bool XMLPeekSource::Walk() {
  pugi::xml_document doc;
  pugi::xml_parse_result result;
  if (inMemory_) {
    result = doc.load_buffer(data_.data(), data_.size(), kParseOptions);
  } else {
    std::ifstream in(path_, std::ios::binary);
    if (!in) {
      LogPrintf("Could not open the XML file %s\n", path_.c_str());
      return false;
    }
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    result = doc.load_buffer(bytes.data(), bytes.size(), kParseOptions);
  }
  if (!result || !doc.document_element()) {
    LogPrintf("Could not parse the XML %s: %s at offset %lld\n", inMemory_ ? "data" : path_.c_str(),
              result.description(), static_cast<long long>(result.offset));
    return false;
  }
  elementStack.clear();
  // The nodes belong to doc, which is destroyed when this function returns, so an ElementStart
  // must copy whatever it wants to keep.
  Visit(doc.document_element());
  return true;
}

namespace {
// Returns n itself when it is an element, else the next sibling that is one, or a null node at the
// end of the list.
pugi::xml_node firstElement(pugi::xml_node n) {
  while (n && n.type() != pugi::node_element) n = n.next_sibling();
  return n;
}
}  // namespace

// Without recursion: a deeply nested file cannot exhaust the stack.
void XMLPeekSource::Visit(const pugi::xml_node& root) {
  pugi::xml_node n = root;
  elementStack.emplace_back(n.name());
  ElementStart(n);
  // Goes down to first children here; the inner loop ends elements and moves sideways or up. For
  // <a><b/><c/></a> the order is start a, start b, end b, start c, end c, end a.
  while (true) {
    if (pugi::xml_node child = firstElement(n.first_child())) {
      n = child;
      elementStack.emplace_back(n.name());
      ElementStart(n);
      continue;
    }
    while (true) {
      ElementEnd();
      if (n == root) return;
      if (pugi::xml_node sibling = firstElement(n.next_sibling())) {
        n = sibling;
        elementStack.emplace_back(n.name());
        ElementStart(n);
        break;
      }
      // No sibling is left, so the parent's children are all done and the next turn ends the
      // parent.
      n = n.parent();
    }
  }
}

void XMLPeekSource::AddPath(std::map<std::string, std::string>& paths, const std::string& role,
                            const pugi::xml_node& element) {
  // Keyed by the path, so a file named under two roles keeps only the role added last.
  if (auto value = attribute(element, role.c_str())) paths[*value] = role;
}

bool VProfileXMLPeek::Parse() {
  isParsed = true;
  return Walk();
}

bool VProfileXMLPeek::IsProfile() {
  if (!isParsed) Parse();
  // The texts "0.6" and "0.7" round to the same floats as the constants, so both bounds are
  // accepted; a missing format reads as 0 and fails.
  return modDate.has_value() && !fixtureID.empty() && xmlFormat >= kProfileFormatMin &&
         xmlFormat <= kProfileFormatMax;
}

void VProfileXMLPeek::ElementStart(const pugi::xml_node& e) {
  std::string_view name = e.name();
  if (name == "profile" && elementStack.size() == 1) {
    auto manufacturer = attribute(e, "manufacturer");
    auto fixture = attribute(e, "name");
    if (manufacturer && fixture && !manufacturer->empty() && !fixture->empty()) {
      auto option = attribute(e, "option");
      fixtureID = *manufacturer + "/" + *fixture + "/" + (option && !option->empty() ? *option : "-");
    }
    if (auto date = attribute(e, "mod_date")) modDate = zelo::DateWithXMLDateString(*date);
    xmlFormat = floatValue(attribute(e, "format"));
    // The root stops here, so its own legacy_name is not read; only a chronicle or a nested
    // profile reaches the code below.
    return;
  }
  if (name == "chronicle" || name == "profile") {
    if (auto date = attribute(e, "mod_date")) modDate = zelo::DateWithXMLDateString(*date);
    auto legacy = attribute(e, "legacy_name");
    if (legacy && !legacy->empty()) {
      // A later non-empty list replaces an earlier one instead of adding to it.
      legacyNames.clear();
      size_t start = 0;
      while (true) {
        size_t comma = legacy->find(',', start);
        // "A, B" gives "A" and "B"; "A,,B" also gives an empty name in the middle. Without a
        // further comma, npos as the count takes the rest of the text.
        legacyNames.push_back(
            trim(legacy->substr(start, comma == std::string::npos ? comma : comma - start)));
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
    }
  }
  if (name == "info_3d") {
    for (const char* role : {"model_3d_head", "model_3d_hook", "model_3d_yoke", "model_3d_whole"})
      AddPath(role, e);
  } else if (name == "patch") {
    for (const char* role : {"icon", "default_configuration"}) AddPath(role, e);
  }
}

bool VProfileConfigXMLPeek::Parse() {
  if (isParsed) return true;
  if (!Walk()) return false;
  isParsed = true;
  return true;
}

bool VProfileConfigXMLPeek::IsConfiguration() {
  if (!isParsed) Parse();
  // Only a root named configuration sets format, so this comparison also rules out other kinds of
  // document.
  return modDate.has_value() && format == kConfigurationFormat;
}

void VProfileConfigXMLPeek::ElementStart(const pugi::xml_node& e) {
  std::string_view name = e.name();
  if (name == "configuration" && elementStack.size() == 1) {
    isConfigRoot = true;
    if (auto date = attribute(e, "mod_date")) modDate = zelo::DateWithXMLDateString(*date);
    format = floatValue(attribute(e, "format"));
  } else if (name == "chronicle") {
    if (auto date = attribute(e, "mod_date")) modDate = zelo::DateWithXMLDateString(*date);
  }
  if (name == "value") AddPath("gobo_image", e);
}
