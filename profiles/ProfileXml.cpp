/*
 * Parses profile XML into a tree that may be cut short by damage, and derives ASCII and display
 * labels from its texts and IDs.
 */
#include "profiles/ProfileXml.h"

#include <cstring>

#include "core/LogPrintf.h"
#include "core/TextUtil.h"
#include "core/XmlHelpers.h"

namespace {
// pugixml's defaults (which skip a document type declaration and load
// nothing external) plus the white space of character data.
constexpr unsigned kFirstPass = pugi::parse_default | pugi::parse_ws_pcdata;
}  // namespace

// The document owns the tree behind the elements that Root() gives out, so it has to outlive them.
std::unique_ptr<ProfileXmlDocument> ProfileXmlDocument::Parse(std::span<const uint8_t> bytes,
                                                              std::string_view what) {
  auto doc = std::make_unique<ProfileXmlDocument>();
  pugi::xml_parse_result r = doc->doc_.load_buffer(bytes.data(), bytes.size(), kFirstPass);
  if (r && doc->doc_.document_element()) return doc;
  // The second pass: whatever was read before the first error.
  if (!r && doc->doc_.document_element()) {
    LogPrintf("XML of %.*s is damaged (%s at byte %lld); reading what comes before\n", int(what.size()),
              what.data(), r.description(), static_cast<long long>(r.offset));
    // The buffer is not parsed again: pugixml leaves the nodes it built before the error in the
    // document. The flag tells callers that later parts may be missing.
    doc->partial_ = true;
    return doc;
  }
  LogPrintf("ERROR: XML of %.*s unreadable: %s at byte %lld\n", int(what.size()), what.data(),
            r ? "no root element" : r.description(), static_cast<long long>(r.offset));
  return nullptr;
}

std::string AsciiText(std::string_view utf8) {
  std::string out;
  // Works on decoded characters, not bytes, so a two-byte "é" becomes a single "?".
  for (char32_t c : zelo::DecodeText(utf8)) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

void CopyAsciiLabel(std::string_view utf8, char* buffer, size_t size) {
  if (!buffer || size == 0) return;
  std::string ascii = AsciiText(utf8);
  // One byte stays reserved for the terminator: with size 4, "Spot" is cut to "Spo". Since the
  // text is ASCII by now, the cut cannot split a character.
  const size_t n = std::min(ascii.size(), size - 1);
  std::memcpy(buffer, ascii.data(), n);
  // Clears the whole rest of the buffer, so no old bytes remain behind the label.
  std::memset(buffer + n, 0, size - n);
}

std::string LabelFromID(std::string_view id) {
  // "wheel_slot_3" gives "3"; an ID that ends in "_" gives an empty label.
  size_t underscore = id.rfind('_');
  return std::string(underscore == std::string_view::npos ? id : id.substr(underscore + 1));
}

std::string MakeLongLabel(const std::string& label, const std::string& label2, const std::string& label3) {
  if (!label2.empty() && !label3.empty()) return label + " " + label2 + " " + label3;
  if (!label2.empty()) return label + " " + label2;
  return label;
}

std::string ShortOrLongLabel(const zelo::XmlElement& e) {
  std::string label = zelo::ChildString(e, "short_label");
  if (label.empty()) label = zelo::ChildString(e, "label");
  return label;
}
