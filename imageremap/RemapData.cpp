/*
 * Turns stored values into numbers and back into text, and checks, numbers and creates the remap
 * tree. The readers share NumberAt, which moves a caller's position past a number only when it
 * reads one, so scanners can step over punctuation and go on. A value of the wrong kind ends up as
 * zeros, false or an unusable vertex, not as an error. The shape check is the strict side: it
 * walks from the top level through configurations to screens and stops at the first entry of the
 * wrong kind. UIDs depend on array positions alone, so they need assigning again after entries are
 * added, removed or moved.
 */
#include "imageremap/RemapData.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>

namespace zelo {

namespace {

// Spelled out by hand so the result does not depend on the locale, and a negative char is
// harmless, which it would not be for isspace.
bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// A real number at text[at] (a sign, digits, a point, an exponent); the
// position after it, or nothing when no number starts there.
std::optional<double> NumberAt(std::string_view text, size_t& at) {
  // Works on a copy of the position, so a failed read leaves the caller's at where it was and
  // RemapNumbersIn can advance it by one itself.
  size_t p = at;
  const bool negative = p < text.size() && text[p] == '-';
  // The sign is taken here because from_chars accepts a leading minus but no leading plus.
  if (p < text.size() && (text[p] == '+' || text[p] == '-')) ++p;
  if (p >= text.size()) return std::nullopt;
  const bool digit = text[p] >= '0' && text[p] <= '9';
  const bool point = text[p] == '.' && p + 1 < text.size() && text[p + 1] >= '0' && text[p + 1] <= '9';
  // Requiring a digit, or a point followed by a digit, keeps from_chars from accepting words such
  // as "inf" and "nan".
  if (!digit && !point) return std::nullopt;
  double v = 0;
  const char* begin = text.data() + p;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(begin, end, v, std::chars_format::general);
  if (ec != std::errc() && ec != std::errc::result_out_of_range) return std::nullopt;
  at = static_cast<size_t>(ptr - text.data());
  // A number too large or too small for a double still counts as read: "1e999" gives 0 and the
  // position moves behind it, so the numbers after it keep their places.
  if (ec == std::errc::result_out_of_range || !std::isfinite(v)) return 0.0;
  return negative ? -v : v;
}

// An integer as "%d" reads it (leading blanks, a sign), clamped; the
// position after it, or nothing.
std::optional<int> IntAt(std::string_view text, size_t& at) {
  while (at < text.size() && IsBlank(text[at])) ++at;
  // Blanks stay skipped even if no integer follows; the sign and digits are passed only on
  // success.
  size_t p = at;
  const bool negative = p < text.size() && text[p] == '-';
  if (p < text.size() && (text[p] == '-' || text[p] == '+')) ++p;
  if (p >= text.size() || text[p] < '0' || text[p] > '9') return std::nullopt;
  long long n = 0;
  // The cap keeps the sum from overflowing on long digit runs, yet every digit is still consumed,
  // so the caller finds the character after the whole number.
  for (; p < text.size() && text[p] >= '0' && text[p] <= '9'; ++p) n = std::min(n * 10 + (text[p] - '0'), 1LL << 40);
  at = p;
  return static_cast<int>(std::clamp(negative ? -n : n, -(1LL << 31), (1LL << 31) - 1));
}

// Results hold at most 127 characters, and snprintf cuts anything longer. The arguments must match
// the format's types exactly, as with any printf call.
std::string Format(const char* format, auto... args) {
  char buffer[128];
  std::snprintf(buffer, sizeof buffer, format, args...);
  return buffer;
}

// Lets a check report and return false in one statement; why may be null when the caller needs
// only the result.
bool Fail(std::string* why, std::string text) {
  if (why) *why = std::move(text);
  return false;
}

// Stops at the first wrong entry and names its zero-based index. An empty array passes.
bool ArrayOfDictionaries(const Value& v, const char* key, std::string* why) {
  if (!v.isArray()) return Fail(why, std::string("\"") + key + "\" is no array");
  for (size_t i = 0; i < v.size(); ++i)
    if (!v[i].isDictionary()) return Fail(why, Format("\"%s\" entry %zu is no dictionary", key, i));
  return true;
}

}  // namespace

// ---- Reading ----

int32_t RemapInt(const Value& v) {
  // Strings are scanned by hand up to the first character that is no digit, so "12abc" gives 12
  // and "abc" gives 0.
  if (const std::string* s = v.asString()) {
    size_t at = 0;
    while (at < s->size() && IsBlank((*s)[at])) ++at;
    bool negative = false;
    if (at < s->size() && ((*s)[at] == '+' || (*s)[at] == '-')) negative = (*s)[at++] == '-';
    int64_t n = 0;
    while (at < s->size() && (*s)[at] >= '0' && (*s)[at] <= '9') {
      n = n * 10 + ((*s)[at++] - '0');
      // Stopping just past the 32-bit range keeps n far from overflow. "-2147483648" leaves the
      // loop at 2147483648, and the negated value is exactly INT32_MIN, so the clamp does not
      // alter it.
      if (n > INT32_MAX) break;
    }
    if (negative) n = -n;
    return static_cast<int32_t>(std::clamp<int64_t>(n, INT32_MIN, INT32_MAX));
  }
  if (v.isNumber() || v.isBool()) {
    if (v.isReal()) {
      const double d = v.doubleValue();
      if (!std::isfinite(d)) return 0;
      // Clamped before the cast, since converting a double outside the int range is undefined. The
      // cast drops the fraction: 2.9 gives 2 and -2.9 gives -2.
      return static_cast<int32_t>(std::clamp(d, double(INT32_MIN), double(INT32_MAX)));
    }
    return static_cast<int32_t>(std::clamp<int64_t>(v.intValue(), INT32_MIN, INT32_MAX));
  }
  return 0;
}

double RemapReal(const Value& v) {
  if (const std::string* s = v.asString()) {
    size_t at = 0;
    while (at < s->size() && IsBlank((*s)[at])) ++at;
    // Only a number right after the blanks counts: "x7" gives 0 here, while RemapNumbersIn would
    // find the 7.
    return NumberAt(*s, at).value_or(0);
  }
  if (v.isNumber() || v.isBool()) {
    const double d = v.doubleValue();
    return std::isfinite(d) ? d : 0;
  }
  return 0;
}

bool RemapBool(const Value& v) {
  if (const std::string* s = v.asString()) {
    size_t at = 0;
    while (at < s->size() && IsBlank((*s)[at])) ++at;
    // The sign and leading zeros decide nothing, so "+007" is true through its 7 and "-0" is
    // false. The string "0.5" is false, because the point follows the zero, although the number
    // 0.5 is true.
    if (at < s->size() && ((*s)[at] == '+' || (*s)[at] == '-')) ++at;
    while (at < s->size() && (*s)[at] == '0') ++at;
    if (at >= s->size()) return false;
    const char c = (*s)[at];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
  }
  if (v.isBool()) return v.boolValue();
  if (v.isNumber()) return v.doubleValue() != 0;
  return false;
}

std::vector<double> RemapNumbersIn(std::string_view text, size_t max) {
  std::vector<double> out;
  size_t at = 0;
  // Each round moves forward, either past a number or by one character, so the loop ends on any
  // text. Commas need not separate the numbers: "1-2" gives 1 and -2.
  while (at < text.size() && out.size() < max) {
    if (std::optional<double> n = NumberAt(text, at)) {
      out.push_back(*n);
    } else {
      ++at;
    }
  }
  return out;
}

RemapSize RemapSizeOf(const Value& v) {
  const std::string* s = v.asString();
  if (!s) return {};
  const std::vector<double> n = RemapNumbersIn(*s, 2);
  // A text with one number fills the width alone: "720" gives 720 by 0.
  return {n.size() > 0 ? n[0] : 0, n.size() > 1 ? n[1] : 0};
}

RemapPoint RemapPointOf(const Value& v) {
  const std::string* s = v.asString();
  if (!s) return {};
  const std::vector<double> n = RemapNumbersIn(*s, 2);
  return {n.size() > 0 ? n[0] : 0, n.size() > 1 ? n[1] : 0};
}

RemapRect RemapRectOf(const Value& v) {
  const std::string* s = v.asString();
  if (!s) return {};
  const std::vector<double> n = RemapNumbersIn(*s, 4);
  RemapRect r;
  double* fields[4] = {&r.x, &r.y, &r.width, &r.height};
  // The limit of 4 passed to RemapNumbersIn keeps i inside fields; numbers that are missing leave
  // their members at 0.
  for (size_t i = 0; i < n.size(); ++i) *fields[i] = n[i];
  return r;
}

RemapVertexSpec RemapVertexOf(const Value& v) {
  // "{%f,%f,%f,%f,%f}" as a scanner reads it: the brace and the commas must
  // come exactly where the pattern has them, blanks only before a number.
  RemapVertexSpec spec;
  const std::string* s = v.asString();
  if (!s || s->empty() || (*s)[0] != '{') return spec;
  double n[5] = {0, 0, 0, 0, 0};
  size_t at = 1;
  for (int i = 0; i < 5; ++i) {
    while (at < s->size() && IsBlank((*s)[at])) ++at;
    // Unlike RemapNumbersIn, this gives up at the first mismatch: "{1,2,x" ends with a count of 2,
    // and "{1 ,2}" with 1 because of the blank before the comma.
    const std::optional<double> value = NumberAt(*s, at);
    if (!value) break;
    n[spec.count++] = *value;
    // No comma is asked for after the fifth number, and neither the closing brace nor anything
    // after it is examined.
    if (i < 4) {
      if (at >= s->size() || (*s)[at] != ',') break;
      ++at;
    }
  }
  spec.x = n[0];
  spec.y = n[1];
  // "{10,20,5}" has a count of 3 and gives z 5 with u 10 and v 20, so the position doubles as the
  // texture point. With 1 or 4 numbers x and y are set, but usable() turns the vertex down.
  switch (spec.count) {
    case 5:
      spec.z = n[2];
      spec.u = n[3];
      spec.v = n[4];
      break;
    case 3:
      spec.z = n[2];
      spec.u = n[0];
      spec.v = n[1];
      break;
    case 2:
      spec.u = n[0];
      spec.v = n[1];
      break;
    default:
      break;
  }
  return spec;
}

std::pair<int, int> RemapKeyNumbers(std::string_view key) {
  size_t at = 0;
  const std::optional<int> c = IntAt(key, at);
  // The comma must follow the first number directly: "2, 5" gives 2 and 5, while "2 ,5" gives -1
  // and -1. Text after the second number is ignored.
  if (!c || at >= key.size() || key[at] != ',') return {-1, -1};
  ++at;
  const std::optional<int> s = IntAt(key, at);
  if (!s) return {-1, -1};
  return {*c, *s};
}

// ---- Writing ----

std::string RemapIntText(int value) {
  return Format("%i", value);
}

std::string RemapRealText(double value) {
  return Format("%f", value);
}

std::string RemapSizeText(int width, int height) {
  return Format("{%i, %i}", width, height);
}

std::string RemapRectText(int x, int y, int width, int height) {
  return Format("{{%i, %i}, {%i, %i}}", x, y, width, height);
}

std::string RemapPointText(double x, double y) {
  return Format("{%g, %g}", x, y);
}

std::string RemapVertexText(double x, double y, double z, double u, double v) {
  return Format("{%f,%f,%f,%f,%f}", x, y, z, u, v);
}

// ---- Tables ----

int RemapFormatChannels(int32_t format) {
  // ChannelsRead uses this count to bound the bytes read from a universe, so it must cover what
  // Decode reads for the same format.
  switch (format) {
    case kRemapFormat32Signed: return 4;
    case kRemapFormat16Offset:
    case kRemapFormat16Unsigned: return 2;
    case kRemapFormat8Unsigned:
    case kRemapFormat8Minus128:
    case kRemapFormat8Minus127: return 1;
    default: return 0;
  }
}

int32_t RemapFormatNoDataValue(int32_t format) {
  // EvaluateControl takes this as the raw value itself, without passing it through Decode; the
  // control's scale and offset are then applied to it.
  switch (format) {
    case kRemapFormat16Offset: return 32512;
    case kRemapFormat8Minus128: return 128;
    case kRemapFormat8Minus127: return 127;
    default: return 0;
  }
}

const std::vector<std::string>& ImageRemapScreenDictKeys() {
  static const std::vector<std::string> keys = {"name",    "activeRect", "texRect", "tcentre",
                                                "pcentre", "tmode",      "vertices"};
  return keys;
}

const std::vector<std::string>& ImageRemapScreenImportKeys() {
  static const std::vector<std::string> keys = {
      "name",  "active_x", "active_y",  "active_w",  "active_h",  "tex_x",  "tex_y",   "tex_w",
      "tex_h", "tcenter_x", "tcenter_y", "pcenter_x", "pcenter_y", "tmode", "vertices"};
  return keys;
}

const std::vector<std::string>& ImageRemapControlDictKeys() {
  static const std::vector<std::string> keys = {"name",  "universe",    "address", "parameter", "format",
                                                "scale", "layerstride", "offset",  "min_max"};
  return keys;
}

const std::vector<std::string>& ImageRemapControlImportKeys() {
  // These columns do not line up by index with the dictionary keys: min_max is split into two
  // columns and universe goes by univ_idx.
  static const std::vector<std::string> keys = {"name",  "univ_idx",    "address", "parameter", "format",
                                                "scale", "layerstride", "offset",  "min",       "max"};
  return keys;
}

const std::vector<std::string>& ImageRemapFormatOptions() {
  static const std::vector<std::string> options = {"32_s", "16_o", "8_u", "8_128", "8_127", "16_u"};
  return options;
}

const std::vector<std::string>& ImageRemapParameterOptions() {
  static const std::vector<std::string> options = [] {
    // Starts as 44 empty strings, and the named entries are placed by number, so gaps such as 6 to
    // 9 stay empty. A number of kRemapParameterCount or above would write past the end, so the
    // count has to grow along with the table.
    std::vector<std::string> o(kRemapParameterCount);
    const std::pair<int, const char*> named[] = {
        {0, "Texture_X"},    {1, "Texture_Y"},   {2, "Position_X"},   {3, "Position_Y"},  {4, "Dimmer"},
        {5, "Opacity"},      {10, "Rotate_90"},  {11, "Flip"},        {12, "Enable"},     {14, "Abort"},
        {16, "TexGain"},     {17, "ActGain"},    {18, "TexRotate"},   {19, "Rotate_X"},   {20, "Rotate_Y"},
        {21, "Rotate_Z"},    {22, "TexScale"},   {24, "RptCount"},    {25, "Repeat_X"},   {26, "Repeat_Y"},
        {27, "Repeat_tX"},   {28, "Repeat_tY"},  {29, "Repeat_XtX"},  {30, "Repeat_YtY"}, {31, "Red"},
        {32, "Green"},       {33, "Blue"},       {34, "RGBW"},        {35, "RGB"},        {40, "GlblOpacity"},
        {41, "OriginX"},     {42, "OriginY"},    {43, "Expand"},
    };
    for (const auto& [n, name] : named) o[static_cast<size_t>(n)] = name;
    return o;
  }();
  return options;
}

// ---- UIDs ----

bool AssignRemapUIDs(Value& data) {
  bool changed = false;
  // Entries that are no dictionary get no UID but still use up their position, so the entries
  // after them keep matching their array index. An unchanged UID is not written again, which keeps
  // the result false when nothing had to move.
  auto give = [&changed](Value& item, std::string uid) {
    if (!item.isDictionary()) return;
    const Value* old = item.find("UID");
    if (old && old->asString() && *old->asString() == uid) return;
    item.set("UID", Value(std::move(uid)));
    changed = true;
  };
  Value* configurations = data.find("configurations");
  Array* configs = configurations ? configurations->asArray() : nullptr;
  if (!configs) return false;
  for (size_t c = 0; c < configs->size(); ++c) {
    Value& configuration = (*configs)[c];
    // The UID is set before the child array is looked up, so no pointer into this dictionary is
    // held while a key may be added to it. The third screen of the first configuration gets
    // "[0.2]".
    give(configuration, Format("[%d]", static_cast<int>(c)));
    Value* screensValue = configuration.find("screens");
    Array* screens = screensValue ? screensValue->asArray() : nullptr;
    if (!screens) continue;
    for (size_t s = 0; s < screens->size(); ++s) {
      Value& screen = (*screens)[s];
      give(screen, Format("[%d.%d]", static_cast<int>(c), static_cast<int>(s)));
      Value* controlsValue = screen.find("controls");
      Array* controls = controlsValue ? controlsValue->asArray() : nullptr;
      if (!controls) continue;
      for (size_t k = 0; k < controls->size(); ++k)
        give((*controls)[k], Format("[%d.%d.%d]", static_cast<int>(c), static_cast<int>(s), static_cast<int>(k)));
    }
  }
  return changed;
}

// ---- Defaults ----

Value NewRemapEditorData() {
  return Value::dictionary({{"scale3D", 1.0},
                            {"posnGain", 1.0},
                            {"texGain", 1.0},
                            {"universes", Value::array({"0"})},
                            {"configurations", Value::array()}});
}

Value DefaultRemapData() {
  Value data = NewRemapEditorData();
  // Replaces the empty array that NewRemapEditorData put there. The sizes are plain "720,480"
  // without braces, which RemapSizeOf reads just as well.
  data.set("configurations", Value::array({Value::dictionary(
                                 {{"texSize", "720,480"}, {"displaySize", "720,480"}, {"name", "No Name"}})}));
  return data;
}

// ---- Shape ----

bool CheckRemapEntry(RemapLevel level, std::string_view key, const Value& value, std::string* why) {
  switch (level) {
    case RemapLevel::kTop:
      if (key == "configurations") {
        // The entries are confirmed to be dictionaries before the check goes down into them, so
        // the message names the index of a wrong one.
        if (!ArrayOfDictionaries(value, "configurations", why)) return false;
        for (size_t i = 0; i < value.size(); ++i)
          if (!CheckRemapConfiguration(value[i], why)) return false;
        return true;
      }
      if (key == "universes" && !value.isArray()) return Fail(why, "\"universes\" is no array");
      return true;
    case RemapLevel::kConfiguration:
      if (key == "screens") {
        if (!ArrayOfDictionaries(value, "screens", why)) return false;
        // Each screen goes back through CheckDictionary one level lower, which is how a single
        // call at the top reaches the controls.
        for (size_t i = 0; i < value.size(); ++i)
          if (!CheckRemapScreen(value[i], why)) return false;
      }
      return true;
    case RemapLevel::kScreen:
      // Controls are checked only for being dictionaries; their members may be of any kind, since
      // the readers turn a wrong one into 0.
      if (key == "controls") return ArrayOfDictionaries(value, "controls", why);
      if (key == "vertices" && !value.isArray()) return Fail(why, "\"vertices\" is no array");
      return true;
    case RemapLevel::kControl:
      return true;
  }
  return true;
}

namespace {

bool CheckDictionary(RemapLevel level, const Value& dict, const char* what, std::string* why) {
  const Dictionary* d = dict.asDictionary();
  if (!d) return Fail(why, std::string(what) + " is no dictionary");
  // Only keys that are present are looked at, so a missing "screens" or "vertices" is accepted.
  // The level decides what a key means: "controls" has a required shape in a screen and none
  // elsewhere.
  for (const auto& [key, value] : *d)
    if (!CheckRemapEntry(level, key, value, why)) return false;
  return true;
}

}  // namespace

bool CheckRemapData(const Value& data, std::string* why) {
  return CheckDictionary(RemapLevel::kTop, data, "the data", why);
}

bool CheckRemapConfiguration(const Value& configuration, std::string* why) {
  return CheckDictionary(RemapLevel::kConfiguration, configuration, "a configuration", why);
}

bool CheckRemapScreen(const Value& screen, std::string* why) {
  return CheckDictionary(RemapLevel::kScreen, screen, "a screen", why);
}

}  // namespace zelo
