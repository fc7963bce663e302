#pragma once
// Shared helpers of the profile readers: the two-pass parse of profile and
// configuration XML, ASCII forms of labels, and the label rules that ranges,
// values, shortcuts and macros have in common.
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <pugixml.hpp>

#include "core/XmlDocument.h"

// A parsed profile document. The first pass keeps character data and white
// space as written; when it fails, the tree read up to the first error is
// used, as long as it has a root element. No DTD or external entity is ever
// loaded.
class ProfileXmlDocument {
 public:
  // Nothing (logged with `what`) when neither pass gives a root element.
  static std::unique_ptr<ProfileXmlDocument> Parse(std::span<const uint8_t> bytes, std::string_view what);
  zelo::XmlElement Root() const { return zelo::XmlElement(doc_.document_element()); }
  // Whether the first pass failed and the partial tree is in use.
  bool IsPartial() const { return partial_; }

 private:
  pugi::xml_document doc_;
  bool partial_ = false;
};

// The text with every character that has no ASCII form replaced by "?".
std::string AsciiText(std::string_view utf8);
// Copies at most size - 1 ASCII characters of the text and a 0 byte.
void CopyAsciiLabel(std::string_view utf8, char* buffer, size_t size);
// The part of an ID after its last "_" (the whole ID when it has none): the
// label of an object that was given none.
std::string LabelFromID(std::string_view id);
// "label", "label label2" or "label label2 label3": label3 counts only
// with a label2.
std::string MakeLongLabel(const std::string& label, const std::string& label2, const std::string& label3);
// `short_label`, or `label` when `short_label` is empty.
std::string ShortOrLongLabel(const zelo::XmlElement& e);
