#pragma once
// Reading attributes and child elements of XML elements with defaults, as
// the profile library does.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/XmlDocument.h"

namespace zelo {

// The attribute's text; "" when there is none (child elements do not count).
std::string ChildString(const XmlElement& e, std::string_view name);
// The attribute as ASCII: at most size - 1 bytes and a 0; "" when it is not ASCII.
void ChildStringToCString(const XmlElement& e, std::string_view name, char* buffer, size_t size);
// The same cut to min(size, 255) - 1 characters, as a length-prefixed string.
void ChildStringToPString(const XmlElement& e, std::string_view name, uint8_t* buffer, size_t size);
// The attribute's number, else the first child element's; the default when
// neither exists.
int ChildIntValue(const XmlElement& e, std::string_view name, int fallback);
float ChildFloatValue(const XmlElement& e, std::string_view name, float fallback);
bool ElementExists(const XmlElement& e, std::string_view name);
bool AttributeExists(const XmlElement& e, std::string_view name);
XmlElement ElementForName(const XmlElement& e, std::string_view name);

}  // namespace zelo
