#pragma once
// The input mappings of an ISF effect: which shader input takes which value,
// from bytes of the slot's live DMX data block, a default, or one of the
// slot's ten parameter values (the modifiers). An effect description gives
// them as its "ISFInputMappings" array; they are checked and normalised once
// at load (a bad entry is dropped with one log line) and applied to the
// slot's renderer before every render.
//
// Descriptions come from media folders other servers may fill: every key is
// type-checked, numbers may be numbers or numeric texts, and live data of
// any length is read within bounds.
//
// Threads: the slot's (its owner's), one at a time.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/Value.h"

namespace zelo {

class ZeloISFRenderer;

enum class ISFMappingType { Float, Bool, Integer, Point2D, Color, Other };

// A finite number of a description, given as a number or a numeric text.
std::optional<double> ISFNumber(const Value* v);

// "float" (also "number", "normal", or empty), "bool" ("boolean"), "long"
// ("int", "integer"), "point2D" ("point", "vec2", "vector2"), "color"
// ("colour", "vec4", "vector4"), compared without regard to case.
ISFMappingType ISFMappingTypeOf(const std::string& type);
bool ISFTypeIsFloat(const std::string& type);
bool ISFTypeIsBool(const std::string& type);
bool ISFTypeIsInteger(const std::string& type);
bool ISFTypeIsPoint2D(const std::string& type);
bool ISFTypeIsColor(const std::string& type);
// Live-data bytes a type reads by default (bool, float, long 1; point2D 2;
// colour 4) and the counts it accepts (bool 1; point2D 2 or 4; colour 4 or
// 8; the others 1 or 2).
int ISFDefaultDataBytes(const std::string& type);
bool ISFDataBytesValid(const std::string& type, int count);

// One mapping as normalised at load. "Min" and "Max" are always present;
// the other keys only when the description gave them with a valid value.
struct ISFInputMapping {
  std::string inputName;
  std::string type;  // as written; "float" when missing or empty
  ISFMappingType kind = ISFMappingType::Float;
  double min = 0, max = 1;
  // Range, centre and default keys by name ("MinX", "CenterR", "Default" ...).
  std::vector<std::pair<std::string, double>> numbers;
  std::optional<int> modifier;
  std::optional<int> dataOffset;
  std::optional<int> dataBytes;
  std::optional<bool> integerLiteral;  // "IntegerMode"
  std::optional<bool> dataLiteral;     // "InputDataMode"

  std::optional<double> number(const char* key) const;
  // The byte count live data is read with.
  int byteCount() const { return dataBytes.value_or(ISFDefaultDataBytes(type)); }
};

// The normalised mappings of an "ISFInputMappings" value; an entry that
// fails a check is left out with "TnEffect ISF mapping: ignored invalid
// mapping %d: %s\n".
std::vector<ISFInputMapping> NormaliseISFMappings(const Value& mappings);

// The first of key, then second (when given), read from the record; else fallback.
double MappingNumber(const ISFInputMapping& record, const char* key, const char* second, double fallback);

// A raw value of bits (8 or 16) between lower and upper, through the centre
// (centreKey, else "Center") at the middle raw value when the record has one.
float MapDmxValue(uint32_t raw, int bits, const ISFInputMapping& record, const char* centreKey, double lower,
                  double upper);
// count (1 or 2) bytes at offset, big-endian; false when data is too short
// or the offset negative.
bool ReadMappedValue(std::span<const uint8_t> data, int offset, int count, uint32_t* raw);
// Four components in 0..1 from 4 bytes (/ 255) or 8 (big-endian 16-bit /
// 65535); the outputs start as (0, 0, 0, 1). False when too short.
bool ReadMappedColor(std::span<const uint8_t> data, int offset, int count, float rgba[4]);
// Halves go away from zero.
int64_t NearestInteger(double value);

// What the mappings read of their slot.
struct ISFMappingInputs {
  // The live-data block, or none.
  const std::vector<uint8_t>* liveData = nullptr;
  // Whether the slot received DMX values since it loaded, and the values.
  bool gotDmx = false;
  const int32_t* parameters = nullptr;  // ten values
  // Where failure lines go (the slot's latch decides whether they are
  // written); null: nowhere.
  std::function<void(const std::string& line)> log;
};

// Sets every mapped input on the renderer: live data first, else a
// default, else a modifier; an input none of them serves keeps its value.
void ApplyISFMappings(const std::vector<ISFInputMapping>& mappings, const ISFMappingInputs& inputs,
                      ZeloISFRenderer& renderer);

// True when a slot that has had no DMX since its load should not render
// yet: some mapping driven by a modifier cannot be served from live data.
bool AwaitingMappedData(const std::vector<ISFInputMapping>& mappings, const std::vector<uint8_t>* liveData,
                        bool gotDmx);

}  // namespace zelo
