#pragma once
// XML documents (profile libraries, synonym tables, exported settings) read
// through pugixml.
//
// Parsing is safe on hostile input: pugixml never loads external entities or
// DTDs, and the document type declaration is skipped, not processed, so
// neither a "billion laughs" entity nor a SYSTEM entity expands. Only the
// predefined and numeric character references are replaced; any other
// entity reference stays in the text as written.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

namespace zelo {

// A view of one element of an XmlDocument; valid while the document lives.
// A null element (from a lookup that found nothing) answers every question
// with an empty result.
class XmlElement {
 public:
  XmlElement() = default;
  explicit XmlElement(pugi::xml_node node)
      : node_(node.type() == pugi::node_element ? node : pugi::xml_node()) {}

  explicit operator bool() const { return !node_.empty(); }
  std::string_view name() const { return node_.name(); }

  bool hasAttribute(std::string_view name) const;
  // The attribute's text, or nullopt when it is missing.
  std::optional<std::string_view> attribute(std::string_view name) const;
  // The attribute's text, or fallback when it is missing.
  std::string_view attributeOr(std::string_view name, std::string_view fallback = {}) const;

  // The first child element of that name (any name when empty), or a null element.
  XmlElement child(std::string_view name = {}) const;
  bool hasChild(std::string_view name) const { return bool(child(name)); }
  // The child elements of that name in document order (all when empty).
  std::vector<XmlElement> children(std::string_view name = {}) const;
  XmlElement nextSibling(std::string_view name = {}) const;
  XmlElement parent() const { return XmlElement(node_.parent()); }

  // The element's own text: its text and CDATA children joined, not those of
  // nested elements.
  std::string text() const;

  pugi::xml_node native() const { return node_; }
  bool operator==(const XmlElement& o) const { return node_ == o.node_; }

 private:
  pugi::xml_node node_;
};

class XmlDocument {
 public:
  // Log "ERROR: XML document '<name>' unreadable: <reason> at byte <n>" and
  // give nullopt on failure (also when there is no root element).
  static std::optional<XmlDocument> parse(std::string_view bytes, std::string_view name = "text");
  static std::optional<XmlDocument> parse(std::span<const std::uint8_t> bytes,
                                          std::string_view name = "data");
  static std::optional<XmlDocument> load(const std::filesystem::path& path);
  // Without logging.
  static std::optional<XmlDocument> parse(std::string_view bytes, std::string* error);

  XmlElement root() const;
  pugi::xml_document& native() { return *doc_; }
  const pugi::xml_document& native() const { return *doc_; }

 private:
  XmlDocument() : doc_(std::make_unique<pugi::xml_document>()) {}
  std::unique_ptr<pugi::xml_document> doc_;
};

}  // namespace zelo
