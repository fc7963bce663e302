/*
 * Loads XML through pugixml and offers lookups that see elements only. The load and parse
 * overloads funnel into the one that reports through an error string, and the others add the
 * logging. A document is handed out only with exactly one top-level element, which root() then
 * returns. Elements and attribute views point into the document's memory, so the document must
 * outlive them.
 */
#include "core/XmlDocument.h"

#include "core/AtomicFile.h"
#include "core/LogPrintf.h"

namespace zelo {

namespace {

// The default set without parse_doctype: the declaration is skipped whole.
constexpr unsigned kParseOptions =
    pugi::parse_cdata | pugi::parse_escapes | pugi::parse_wconv_attribute | pugi::parse_eol;
// Stops the build if an option change would turn on document type nodes, which callers rely on
// being skipped.
static_assert((kParseOptions & pugi::parse_doctype) == 0);

// Text and CDATA nodes are siblings of elements in pugixml, so the type test keeps them out of
// lookups, even when an empty name matches any element.
bool nameMatches(const pugi::xml_node& n, std::string_view name) {
  return n.type() == pugi::node_element && (name.empty() || name == n.name());
}

}  // namespace

bool XmlElement::hasAttribute(std::string_view name) const {
  return attribute(name).has_value();
}

// Compares names as views because the name need not be zero-terminated. An attribute that is
// present but empty gives an empty view, not nullopt, so attributeOr uses its fallback only for a
// missing one.
std::optional<std::string_view> XmlElement::attribute(std::string_view name) const {
  for (pugi::xml_attribute a = node_.first_attribute(); a; a = a.next_attribute()) {
    if (name == a.name()) return std::string_view(a.value());
  }
  return std::nullopt;
}

std::string_view XmlElement::attributeOr(std::string_view name, std::string_view fallback) const {
  return attribute(name).value_or(fallback);
}

XmlElement XmlElement::child(std::string_view name) const {
  for (pugi::xml_node c = node_.first_child(); c; c = c.next_sibling()) {
    if (nameMatches(c, name)) return XmlElement(c);
  }
  return {};
}

std::vector<XmlElement> XmlElement::children(std::string_view name) const {
  std::vector<XmlElement> out;
  for (pugi::xml_node c = node_.first_child(); c; c = c.next_sibling()) {
    if (nameMatches(c, name)) out.emplace_back(c);
  }
  return out;
}

XmlElement XmlElement::nextSibling(std::string_view name) const {
  if (!node_) return {};
  for (pugi::xml_node c = node_.next_sibling(); c; c = c.next_sibling()) {
    if (nameMatches(c, name)) return XmlElement(c);
  }
  return {};
}

std::string XmlElement::text() const {
  std::string out;
  for (pugi::xml_node c = node_.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) out += c.value();
  }
  return out;
}

std::optional<XmlDocument> XmlDocument::parse(std::string_view bytes, std::string* error) {
  XmlDocument doc;
  // load_buffer copies the input, so the caller may release its bytes once this returns.
  pugi::xml_parse_result r = doc.doc_->load_buffer(bytes.data(), bytes.size(), kParseOptions);
  if (!r) {
    if (error) *error = std::string(r.description()) + " at byte " + std::to_string(r.offset);
    return std::nullopt;
  }
  int roots = 0;
  for (pugi::xml_node n = doc.doc_->first_child(); n; n = n.next_sibling()) {
    if (n.type() == pugi::node_element) ++roots;
  }
  // pugixml itself accepts several top-level elements: "<a/><b/>" loads but counts 2 here and is
  // refused.
  if (roots != 1) {
    if (error) *error = roots ? "more than one root element" : "no root element";
    return std::nullopt;
  }
  return doc;
}

std::optional<XmlDocument> XmlDocument::parse(std::string_view bytes, std::string_view name) {
  std::string error;
  auto doc = parse(bytes, &error);
  if (!doc) {
    // The precision argument bounds the read, as name may lack a terminating zero.
    LogPrintf("ERROR: XML document '%.*s' unreadable: %s\n", static_cast<int>(name.size()), name.data(),
              error.c_str());
  }
  return doc;
}

std::optional<XmlDocument> XmlDocument::parse(std::span<const std::uint8_t> bytes, std::string_view name) {
  return parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), name);
}

std::optional<XmlDocument> XmlDocument::load(const std::filesystem::path& path) {
  std::string error;
  auto bytes = readFileBytes(path, &error);
  if (!bytes) {
    LogPrintf("ERROR: XML document '%s' unreadable: %s\n", path.c_str(), error.c_str());
    // Returns before parsing, so a failed read is logged once.
    return std::nullopt;
  }
  return parse(std::span<const std::uint8_t>(*bytes), path.string());
}

XmlElement XmlDocument::root() const {
  return XmlElement(doc_->document_element());
}

}  // namespace zelo
