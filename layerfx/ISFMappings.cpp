/*
 * Turns the mapping dictionaries of an ISF effect into typed records and sets the renderer's
 * inputs from them. NormaliseISFMappings checks each entry once and drops a bad one with a log
 * line. ApplyISFMappings then tries up to three sources for each record, in this order: bytes of
 * the live data block, the record's own defaults, and the modifier parameters. The first source
 * that can serve the record ends the search, even if the renderer refuses the value.
 * AwaitingMappedData applies the same size rules to tell whether a record with a modifier still
 * has nothing to read.
 */
#include "layerfx/ISFMappings.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/LogPrintf.h"
#include "core/StringFormat.h"
#include "core/ValueNumbers.h"
#include "render/objects/ZeloISFRenderer.h"

namespace zelo {

namespace {

// Modifiers are numbered 0 to 9. A point reads i and i + 1, so it can start at 8 at the latest; a
// colour reads i to i + 3, so at 6. The messages in normalise spell these limits out and must
// change with them.
constexpr int kModifierCount = 10;
constexpr int kLastPointModifier = 8;  // x and y take two values
constexpr int kLastColorModifier = 6;  // r, g, b, a take four

std::string lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return text;
}

// Only type is lowered here, so the names in the list must be written in lower case to match.
bool oneOf(const std::string& type, std::initializer_list<const char*> names) {
  const std::string t = lower(type);
  for (const char* n : names)
    if (t == n) return true;
  return false;
}

// Casting a double outside the range of int is undefined, so the limits are tested first. The cast
// drops the fraction: 2.9 becomes 2 and -0.5 becomes 0.
int clampToInt(double d) {
  if (d >= double(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
  if (d <= double(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
  return static_cast<int>(d);
}

// The wording for the error message; it must agree with what ISFDataBytesValid accepts.
const char* expectedCounts(const std::string& type) {
  if (ISFTypeIsBool(type)) return "1";
  if (ISFTypeIsPoint2D(type)) return "2 or 4";
  if (ISFTypeIsColor(type)) return "4 or 8";
  return "1 or 2";
}

// "literal" (true), "scaled" (false); an empty or absent text is no choice.
// False with the message when the text is something else.
bool readMode(const ISFInputMapping& m, const Value& d, const char* key, int n, std::optional<bool>* out,
              std::string* why) {
  const std::string* text = d[key].asString();
  // out stays unset here, and the Applier reads an unset mode as scaled.
  if (!text || text->empty()) return true;
  const std::string t = lower(*text);
  if (t == "literal" || t == "scaled") {
    *out = t == "literal";
    return true;
  }
  *why = StringWithFormat("mapping %d InputName '%@' has invalid %s '%@'; expected literal or scaled", n,
                          m.inputName, key, *text);
  return false;
}

// Mapping n of the array; nothing with the reason in why.
std::optional<ISFInputMapping> normalise(const Value& entry, int n, std::string* why) {
  if (!entry.isDictionary()) {
    *why = StringWithFormat("mapping %d is not a dictionary", n);
    return std::nullopt;
  }
  ISFInputMapping m;
  const std::string* name = entry["InputName"].asString();
  if (!name || name->empty()) {
    *why = StringWithFormat("mapping %d has no valid InputName", n);
    return std::nullopt;
  }
  m.inputName = *name;
  const std::string* type = entry["Type"].asString();
  // A missing type means float. The kind is worked out here once, so that the Applier can switch
  // on it instead of comparing names.
  m.type = type && !type->empty() ? *type : "float";
  m.kind = ISFMappingTypeOf(m.type);
  if (!readMode(m, entry, "IntegerMode", n, &m.integerLiteral, why)) return std::nullopt;
  if (!readMode(m, entry, "InputDataMode", n, &m.dataLiteral, why)) return std::nullopt;

  // Min and Max end up with a value in every normalised record, 0 and 1 if not given, so lookups
  // that fall back to them find a number.
  m.min = ISFNumber(entry.find("Min")).value_or(0.0);
  m.max = ISFNumber(entry.find("Max")).value_or(1.0);
  for (const char* key : {"Default", "MinX", "MaxX", "MinY", "MaxY", "MinR", "MaxR", "MinG", "MaxG", "MinB",
                          "MaxB", "MinA", "MaxA", "Center", "CenterX", "CenterY", "CenterR", "CenterG",
                          "CenterB", "CenterA", "DefaultX", "DefaultY", "DefaultR", "DefaultG", "DefaultB",
                          "DefaultA"}) {
    // Only keys that hold a number are stored. Absence therefore means "not given", which differs
    // from 0: the centre and default lookups depend on that.
    if (auto v = ISFNumber(entry.find(key))) m.numbers.emplace_back(key, *v);
  }

  // A Modifier that is not a number counts as absent and the record is kept; a number out of range
  // rejects the whole record.
  if (auto v = ISFNumber(entry.find("Modifier"))) {
    const int modifier = clampToInt(*v);
    const bool color = ISFTypeIsColor(m.type), point = ISFTypeIsPoint2D(m.type);
    const int last = color ? kLastColorModifier : point ? kLastPointModifier : kModifierCount - 1;
    if (modifier < 0 || modifier > last) {
      if (color)
        *why = StringWithFormat("mapping %d InputName '%@' has invalid Modifier %d for color/vec4; expected 0-6",
                                n, m.inputName, modifier);
      else if (point)
        *why = StringWithFormat(
            "mapping %d InputName '%@' has invalid Modifier %d for point2D/vec2; expected 0-8", n, m.inputName,
            modifier);
      else
        *why = StringWithFormat("mapping %d InputName '%@' has invalid Modifier %d; expected 0-9", n,
                                m.inputName, modifier);
      return std::nullopt;
    }
    m.modifier = modifier;
  }

  if (auto v = ISFNumber(entry.find("InputDataOffset"))) {
    const int offset = clampToInt(*v);
    if (offset < 0) {
      *why = StringWithFormat("mapping %d InputName '%@' has invalid InputDataOffset %d", n, m.inputName, offset);
      return std::nullopt;
    }
    m.dataOffset = offset;
    // The given count is stored before byteCount is asked, so the check covers the record as it
    // will be used.
    if (auto b = ISFNumber(entry.find("InputDataBytes"))) m.dataBytes = clampToInt(*b);
    const int count = m.byteCount();
    if (!ISFDataBytesValid(m.type, count)) {
      *why = StringWithFormat("mapping %d InputName '%@' has invalid InputDataBytes %d for type '%@'; expected %s",
                              n, m.inputName, count, m.type, expectedCounts(m.type));
      return std::nullopt;
    }
  } else if (auto b = ISFNumber(entry.find("InputDataBytes"))) {
    // Without an offset the count is kept, not examined.
    m.dataBytes = clampToInt(*b);
  }
  return m;
}

// The type plays no part here: a float record with only DefaultX passes, and fromDefault then
// gives it Min, as it has no Default.
bool hasAnyDefault(const ISFInputMapping& m) {
  for (const char* key : {"Default", "DefaultX", "DefaultY", "DefaultR", "DefaultG", "DefaultB", "DefaultA"})
    if (m.number(key)) return true;
  return false;
}

// "MinR" / "MaxR" / "CenterR" and so on for component c ("X", "Y", "R" ...).
struct ComponentKeys {
  std::string min, max, centre, def;
  explicit ComponentKeys(const char* c)
      : min(std::string("Min") + c), max(std::string("Max") + c), centre(std::string("Center") + c),
        def(std::string("Default") + c) {}
};

// Serves one ApplyISFMappings call. The steps return true when the record is finished and false to
// let the next source try.
class Applier {
 public:
  Applier(const ISFMappingInputs& in, ZeloISFRenderer& r) : in_(in), r_(r) {}

  void apply(const ISFInputMapping& m) {
    if (m.inputName.empty()) return;
    // Defaults and modifiers do not compete: fromDefault declines a record that has a modifier.
    // When live bytes are missing, such a record goes on to fromModifier.
    if (fromLiveData(m)) return;
    if (fromDefault(m)) return;
    fromModifier(m);
  }

 private:
  void log(const std::string& line) {
    if (in_.log) in_.log(line);
  }
  // What a setter answered: a refusal is logged with its text.
  void check(bool ok, const char* what, const ISFInputMapping& m, const std::string& error) {
    // A refusal is only reported. The step still counts as done, so a later source does not
    // overwrite the input.
    if (ok) return;
    log(StringWithFormat("TnEffect ISF mapping: failed to set %s input='%s': %s\n", what, m.inputName.c_str(),
                         error.empty() ? "(nil)" : error.c_str()));
  }

  // A component's own limit wins over the common one: with MinX -1 and no MaxX, x runs from -1 to
  // Max.
  double range(const ISFInputMapping& m, const std::string& key, const char* fallback) const {
    return MappingNumber(m, key.c_str(), fallback, 0);
  }

  // Step 1; true when the record is done.
  bool fromLiveData(const ISFInputMapping& m) {
    const std::vector<uint8_t>* live = in_.liveData;
    // An empty block counts as no block, and the record moves on to its default or modifier.
    if (!m.dataOffset || !live || live->empty()) return false;
    const int count = m.byteCount();
    if (!ISFDataBytesValid(m.type, count)) {
      log(StringWithFormat("TnEffect ISF mapping: invalid inputData byte count %d for type='%s' input='%s'\n",
                           count, m.type.c_str(), m.inputName.c_str()));
      return false;
    }
    const std::span<const uint8_t> data(*live);
    const int offset = *m.dataOffset;
    std::string error;
    uint32_t raw = 0;
    switch (m.kind) {
      case ISFMappingType::Float: {
        // A block too short for this record is not an error: returning false hands it to the next
        // step.
        if (!ReadMappedValue(data, offset, count, &raw)) return false;
        const float v = MapDmxValue(raw, count == 2 ? 16 : 8, m, "Center", m.min, m.max);
        check(r_.setFloat(v, m.inputName, &error), "inputData float", m, error);
        return true;
      }
      case ISFMappingType::Bool: {
        // One byte is enough for a switch, and its top bit decides: 127 is off, 128 is on.
        if (!ReadMappedValue(data, offset, 1, &raw)) return false;
        check(r_.setBool((raw & 0x80) != 0, m.inputName, &error), "inputData bool", m, error);
        return true;
      }
      case ISFMappingType::Integer: {
        if (!ReadMappedValue(data, offset, count, &raw)) return false;
        const double full = count == 2 ? 65535.0 : 255.0;
        // Literal passes the raw number on, so 200 stays 200. Scaled, also used when no mode was
        // given, maps it to the range: 128 with Min 0 and Max 10 gives 5.02, rounded to 5.
        const int64_t v = m.dataLiteral.value_or(false) ? int64_t(raw)
                                                          : NearestInteger(m.min + (m.max - m.min) * raw / full);
        check(r_.setLong(v, m.inputName, &error), "inputData integer", m, error);
        return true;
      }
      case ISFMappingType::Point2D: {
        // Four bytes mean two for each axis, so y starts at offset + 2; with two bytes it starts
        // at offset + 1. Both axes must be readable before either is used.
        const int each = count == 4 ? 2 : 1;
        uint32_t x = 0, y = 0;
        if (!ReadMappedValue(data, offset, each, &x) || !ReadMappedValue(data, offset + each, each, &y))
          return false;
        const int bits = each == 2 ? 16 : 8;
        const ComponentKeys kx("X"), ky("Y");
        const float px =
            MapDmxValue(x, bits, m, "CenterX", range(m, kx.min, "Min"), range(m, kx.max, "Max"));
        const float py =
            MapDmxValue(y, bits, m, "CenterY", range(m, ky.min, "Min"), range(m, ky.max, "Max"));
        check(r_.setPoint2DWithX(px, py, m.inputName, &error), "inputData point2D", m, error);
        return true;
      }
      case ISFMappingType::Color: {
        float c[4];
        if (!ReadMappedColor(data, offset, count, c)) return false;
        const char* names[4] = {"R", "G", "B", "A"};
        for (int k = 0; k < 4; ++k) {
          const ComponentKeys key(names[k]);
          const double lo = range(m, key.min, "Min"), hi = range(m, key.max, "Max");
          // The components arrive as 0 to 1 and are stretched to their range: 0.5 between -1 and 1
          // gives 0.
          c[k] = float(c[k] * (hi - lo) + lo);
        }
        if (!r_.setColorWithRed(c[0], c[1], c[2], c[3], m.inputName, &error))
          log(StringWithFormat("TnEffect ISF mapping: failed to set color inputData input='%s': %s\n",
                               m.inputName.c_str(), error.empty() ? "(nil)" : error.c_str()));
        return true;
      }
      case ISFMappingType::Other:
        return false;
    }
    return false;
  }

  // Step 2.
  bool fromDefault(const ISFInputMapping& m) {
    // Defaults stand in only for a record that names a data offset and has no modifier; a Default
    // without an offset sets nothing here.
    if (!m.dataOffset || m.modifier || !hasAnyDefault(m)) return false;
    std::string error;
    const double def = MappingNumber(m, "Default", nullptr, m.min);
    switch (m.kind) {
      case ISFMappingType::Float:
        check(r_.setFloat(float(def), m.inputName, &error), "default float", m, error);
        break;
      case ISFMappingType::Bool:
        // A numeric default becomes a switch at the midpoint: 0.5 is on, 0.49 is off.
        check(r_.setBool(def >= 0.5, m.inputName, &error), "default bool", m, error);
        break;
      case ISFMappingType::Integer:
        check(r_.setLong(NearestInteger(def), m.inputName, &error), "default integer", m, error);
        break;
      case ISFMappingType::Point2D: {
        const ComponentKeys kx("X"), ky("Y");
        // Each axis is looked up by itself: with Default 0.5 and DefaultX 0.2 the point is (0.2,
        // 0.5).
        const float x = float(componentDefault(m, kx)), y = float(componentDefault(m, ky));
        check(r_.setPoint2DWithX(x, y, m.inputName, &error), "default point2D", m, error);
        break;
      }
      case ISFMappingType::Color: {
        const ComponentKeys r("R"), g("G"), b("B"), a("A");
        check(r_.setColorWithRed(float(componentDefault(m, r)), float(componentDefault(m, g)),
                                 float(componentDefault(m, b)), float(componentDefault(m, a)), m.inputName,
                                 &error),
              "default color", m, error);
        break;
      }
      case ISFMappingType::Other:
        break;
    }
    return true;
  }

  // "DefaultX" else "Default" else "MinX" else "Min".
  static double componentDefault(const ISFInputMapping& m, const ComponentKeys& k) {
    if (auto v = m.number(k.def.c_str())) return *v;
    if (auto v = m.number("Default")) return *v;
    return MappingNumber(m, k.min.c_str(), "Min", 0);
  }

  // Step 3.
  void fromModifier(const ISFInputMapping& m) {
    // Until DMX has arrived the parameters are not used and the input keeps what it has.
    if (!m.modifier || !in_.gotDmx || !in_.parameters) return;
    const int i = *m.modifier;
    if (i < 0 || i >= kModifierCount) return;
    const int32_t* v = in_.parameters;
    // Parameters are signed, so they are held to the range of a byte before the cast: -5 reads as
    // 0 instead of a huge unsigned number, and 300 as 255.
    auto byte = [&](int k) { return uint32_t(std::clamp<int32_t>(v[k], 0, 255)); };
    std::string error;
    switch (m.kind) {
      case ISFMappingType::Float:
        check(r_.setFloat(MapDmxValue(byte(i), 8, m, "Center", m.min, m.max), m.inputName, &error), "float", m,
              error);
        break;
      case ISFMappingType::Bool:
        check(r_.setBool((byte(i) & 0x80) != 0, m.inputName, &error), "bool", m, error);
        break;
      case ISFMappingType::Integer: {
        // This path follows IntegerMode, while live data follows InputDataMode, so one record may
        // be literal in one and scaled in the other.
        const int64_t value = m.integerLiteral.value_or(false)
                                  ? int64_t(byte(i))
                                  : NearestInteger(m.min + (m.max - m.min) * byte(i) / 255.0);
        check(r_.setLong(value, m.inputName, &error), "integer", m, error);
        break;
      }
      case ISFMappingType::Point2D: {
        // normalise rejects such a start too; the test here keeps byte(i + 1) inside the ten
        // parameters whatever filled the record.
        if (i > kLastPointModifier) {
          log(StringWithFormat(
              "TnEffect ISF mapping: point2D input='%s' modifier start %d exceeds available modifiers\n",
              m.inputName.c_str(), i));
          break;
        }
        const ComponentKeys kx("X"), ky("Y");
        const float x = MapDmxValue(byte(i), 8, m, "CenterX", range(m, kx.min, "Min"), range(m, kx.max, "Max"));
        const float y =
            MapDmxValue(byte(i + 1), 8, m, "CenterY", range(m, ky.min, "Min"), range(m, ky.max, "Max"));
        check(r_.setPoint2DWithX(x, y, m.inputName, &error), "point2D", m, error);
        break;
      }
      case ISFMappingType::Color: {
        if (i > kLastColorModifier) {
          log(StringWithFormat(
              "TnEffect ISF mapping: color input='%s' modifier start %d exceeds available modifiers\n",
              m.inputName.c_str(), i));
          break;
        }
        const char* names[4] = {"R", "G", "B", "A"};
        float c[4];
        for (int k = 0; k < 4; ++k) {
          const ComponentKeys key(names[k]);
          // Red, green, blue and alpha take four parameters in a row: a start at 6 uses 6, 7, 8
          // and 9, the last ones there are.
          c[k] = MapDmxValue(byte(i + k), 8, m, key.centre.c_str(), range(m, key.min, "Min"),
                             range(m, key.max, "Max"));
        }
        check(r_.setColorWithRed(c[0], c[1], c[2], c[3], m.inputName, &error), "color", m, error);
        break;
      }
      case ISFMappingType::Other:
        log(StringWithFormat("TnEffect ISF mapping: unsupported modifier type='%s' input='%s'\n", m.type.c_str(),
                             m.inputName.c_str()));
        break;
    }
  }

  // Both are references, so the inputs and the renderer must outlive the Applier.
  const ISFMappingInputs& in_;
  ZeloISFRenderer& r_;
};

}  // namespace

std::optional<double> ISFNumber(const Value* v) {
  if (!v) return std::nullopt;
  if (v->isNumber()) {
    const double d = v->doubleValue();
    // Infinity and NaN count as no number, so they do not get into the ranges and their
    // arithmetic.
    return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
  }
  if (const std::string* s = v->asString()) return TextDouble(*s);
  return std::nullopt;
}

ISFMappingType ISFMappingTypeOf(const std::string& type) {
  if (ISFTypeIsFloat(type)) return ISFMappingType::Float;
  if (ISFTypeIsBool(type)) return ISFMappingType::Bool;
  if (ISFTypeIsInteger(type)) return ISFMappingType::Integer;
  if (ISFTypeIsPoint2D(type)) return ISFMappingType::Point2D;
  if (ISFTypeIsColor(type)) return ISFMappingType::Color;
  return ISFMappingType::Other;
}
bool ISFTypeIsFloat(const std::string& type) {
  // An empty type is a float, in line with the default that normalise fills in.
  return type.empty() || oneOf(type, {"float", "number", "normal"});
}
bool ISFTypeIsBool(const std::string& type) {
  return oneOf(type, {"bool", "boolean"});
}
bool ISFTypeIsInteger(const std::string& type) {
  return oneOf(type, {"long", "int", "integer"});
}
bool ISFTypeIsPoint2D(const std::string& type) {
  return oneOf(type, {"point2d", "point", "vec2", "vector2"});
}
bool ISFTypeIsColor(const std::string& type) {
  return oneOf(type, {"color", "colour", "vec4", "vector4"});
}

// One byte for each component, the smallest count ISFDataBytesValid accepts for the type.
int ISFDefaultDataBytes(const std::string& type) {
  if (ISFTypeIsPoint2D(type)) return 2;
  if (ISFTypeIsColor(type)) return 4;
  return 1;
}

bool ISFDataBytesValid(const std::string& type, int count) {
  if (ISFTypeIsBool(type)) return count == 1;
  if (ISFTypeIsPoint2D(type)) return count == 2 || count == 4;
  if (ISFTypeIsColor(type)) return count == 4 || count == 8;
  // Unknown types land here as well, so they pass this check; the Applier sorts them out by kind.
  return count == 1 || count == 2;
}

std::optional<double> ISFInputMapping::number(const char* key) const {
  if (!key) return std::nullopt;
  const std::string_view k(key);
  // Min and Max live in their own fields, not in the list, and must be answered before the search.
  if (k == "Min") return min;
  if (k == "Max") return max;
  for (const auto& [name, value] : numbers)
    if (name == k) return value;
  return std::nullopt;
}

// The order of the entries is kept, but dropped ones close up, so an index in the result can
// differ from the one in the log, which counts the source array. Anything but an array gives an
// empty list.
std::vector<ISFInputMapping> NormaliseISFMappings(const Value& mappings) {
  std::vector<ISFInputMapping> out;
  const Array* entries = mappings.asArray();
  if (!entries) return out;
  for (size_t n = 0; n < entries->size(); ++n) {
    std::string why;
    if (auto m = normalise((*entries)[n], int(n), &why)) {
      out.push_back(std::move(*m));
    } else {
      LogPrintf("TnEffect ISF mapping: ignored invalid mapping %d: %s\n", int(n),
                why.empty() ? "(unknown)" : why.c_str());
    }
  }
  return out;
}

// second may be null, since number answers a null key with nothing; the fallback then applies.
double MappingNumber(const ISFInputMapping& record, const char* key, const char* second, double fallback) {
  if (auto v = record.number(key)) return *v;
  if (auto v = record.number(second)) return *v;
  return fallback;
}

float MapDmxValue(uint32_t raw, int bits, const ISFInputMapping& record, const char* centreKey, double lower,
                  double upper) {
  const bool wide = bits == 16;
  // The middle of the scale is 127, which leaves 127 steps below it and 128 above, together 255.
  // The 16-bit numbers split the same way: 32767 + 32768 = 65535.
  const double full = wide ? 65535.0 : 255.0, half = wide ? 32767.0 : 127.0, step = wide ? 32768.0 : 128.0;
  const double r = std::min(double(raw), full);
  std::optional<double> centre = record.number(centreKey);
  if (!centre) centre = record.number("Center");
  // Without a centre one straight line covers the range: between -1 and 1, raw 127 gives about
  // -0.004, not quite 0.
  if (!centre) return float(lower + (upper - lower) * r / full);
  const double c = *centre;
  // With a centre two lines meet at the middle value. For -1, 0 and 1, raw 0 gives -1, raw 127
  // gives exactly 0 and raw 255 gives 0 + 128 / 128 = 1.
  if (r <= half) return float(lower + (c - lower) * r / half);
  return float(c + (upper - c) * (r - half) / step);
}

bool ReadMappedValue(std::span<const uint8_t> data, int offset, int count, uint32_t* raw) {
  if (offset < 0 || (count != 1 && count != 2)) return false;
  // The sum is made in size_t, so a large offset cannot overflow int. On failure raw keeps its old
  // value.
  if (size_t(offset) + size_t(count) > data.size()) return false;
  const uint8_t* p = data.data() + offset;
  *raw = count == 2 ? uint32_t(p[0]) << 8 | p[1] : p[0];
  return true;
}

bool ReadMappedColor(std::span<const uint8_t> data, int offset, int count, float rgba[4]) {
  // Opaque black is set before the checks, so the array holds defined values even when the read
  // fails.
  rgba[0] = rgba[1] = rgba[2] = 0;
  rgba[3] = 1;
  if (offset < 0 || (count != 4 && count != 8)) return false;
  if (size_t(offset) + size_t(count) > data.size()) return false;
  const uint8_t* p = data.data() + offset;
  // With 8 bytes component k lies at 2k and 2k + 1, high byte first; with 4 bytes it lies at k.
  // Both scales end at 1.
  for (int k = 0; k < 4; ++k)
    rgba[k] = count == 8 ? float((uint32_t(p[2 * k]) << 8 | p[2 * k + 1]) / 65535.0) : float(p[k] / 255.0);
  return true;
}

int64_t NearestInteger(double value) {
  if (!std::isfinite(value)) return 0;
  // Halves round away from zero: 2.5 gives 3 and -2.5 gives -3, because the cast below cuts toward
  // zero.
  const double r = value >= 0 ? value + 0.5 : value - 0.5;
  // The bound lies just under the largest int64_t, so a value that passes both tests can be cast
  // without overflow.
  if (r >= 9.2e18) return std::numeric_limits<int64_t>::max();
  if (r <= -9.2e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(r);
}

void ApplyISFMappings(const std::vector<ISFInputMapping>& mappings, const ISFMappingInputs& inputs,
                      ZeloISFRenderer& renderer) {
  Applier applier(inputs, renderer);
  // Records run in list order, so when two name the same input the later one is set last.
  for (const ISFInputMapping& m : mappings) applier.apply(m);
}

bool AwaitingMappedData(const std::vector<ISFInputMapping>& mappings, const std::vector<uint8_t>* liveData,
                        bool gotDmx) {
  // Once DMX has arrived the modifiers can serve these records, so there is nothing to wait for.
  if (gotDmx || mappings.empty()) return false;
  const bool noBlock = !liveData || liveData->empty();
  for (const ISFInputMapping& m : mappings) {
    // A record without a modifier is not waited for; live data or its default serves it, if
    // anything does.
    if (!m.modifier) continue;
    if (noBlock || !m.dataOffset || *m.dataOffset < 0) return true;
    const int count = m.byteCount();
    if (!ISFDataBytesValid(m.type, count)) return true;
    // An offset of 6 with 2 bytes needs a block of 8; with 7 the record is still waiting, and one
    // such record is enough for true.
    if (size_t(*m.dataOffset) + size_t(count) > liveData->size()) return true;
  }
  return false;
}

}  // namespace zelo
