/*
 * Reads settings from an element's attributes or child elements into strings, fixed buffers and
 * numbers. The text readers look at attributes only, while the number readers fall back to a child
 * element. The Pascal-string reader builds on the C-string one and converts its result in place.
 */
#include "core/XmlHelpers.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "core/VString.h"

namespace zelo {

namespace {
constexpr size_t kPascalMax = 255;

// The text the number is read from: the attribute, else the first child element's.
std::optional<std::string> numberText(const XmlElement& e, std::string_view name) {
  // An attribute that is present but empty still wins over a child; the number readers then give
  // 0, not the fallback.
  if (auto a = e.attribute(name)) return std::string(*a);
  if (XmlElement c = e.child(name)) return c.text();
  return std::nullopt;
}
}  // namespace

std::string ChildString(const XmlElement& e, std::string_view name) {
  return std::string(e.attributeOr(name, ""));
}

void ChildStringToCString(const XmlElement& e, std::string_view name, char* buffer, size_t size) {
  if (!buffer || size == 0) return;
  std::string text = ChildString(e, name);
  for (unsigned char c : text)
    if (c > 0x7F) {
      // One non-ASCII byte empties the whole result, so no partial text is delivered.
      text.clear();
      break;
    }
  const size_t n = std::min(text.size(), size - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = 0;
}

void ChildStringToPString(const XmlElement& e, std::string_view name, uint8_t* buffer, size_t size) {
  if (!buffer || size == 0) return;
  // The limit counts the terminating zero, so a 300-byte buffer takes at most 254 characters. The
  // length byte needs no more room than that zero did.
  const size_t n = std::min(size, kPascalMax);
  ChildStringToCString(e, name, reinterpret_cast<char*>(buffer), n);
  ConvertCToPascalString(reinterpret_cast<char*>(buffer));
}

int ChildIntValue(const XmlElement& e, std::string_view name, int fallback) {
  auto text = numberText(e, name);
  if (!text) return fallback;
  const long long v = std::strtoll(text->c_str(), nullptr, 10);
  // strtoll saturates at the long long range, so oversized numbers still clamp to the right end
  // here.
  return static_cast<int>(std::clamp<long long>(v, INT32_MIN, INT32_MAX));
}

float ChildFloatValue(const XmlElement& e, std::string_view name, float fallback) {
  auto text = numberText(e, name);
  if (!text) return fallback;
  return std::strtof(text->c_str(), nullptr);
}

bool ElementExists(const XmlElement& e, std::string_view name) {
  return e.hasChild(name);
}
bool AttributeExists(const XmlElement& e, std::string_view name) {
  return e.hasAttribute(name);
}
XmlElement ElementForName(const XmlElement& e, std::string_view name) {
  return e.child(name);
}

}  // namespace zelo
