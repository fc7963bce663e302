#pragma once
// Profile conversion: which parameter of one console profile (the source)
// carries over to which parameter of another (the destination), and how its
// values scale. Parameters pair by the value-range IDs they offer, helped by
// the ID-synonym table, or, for a binary source profile, by equal DMX
// channel offsets. The profile store's diagnostic dump makes these; nothing
// applies them.
//
// Main thread, unlocked.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "console/RefPtr.h"
#include "profiles/VProfile.h"
#include "profiles/VProfileDeviceInfo.h"

// Which channel of the source parameter a converter reads.
constexpr uint16_t kConverterMainPart = 296;
constexpr uint16_t kConverterDynamicPart = 231;

class VProfileParamConverter {
 public:
  VProfileParamConverter() = default;
  // Scaled from the two parameters' limits (intensity keeps the defaults).
  VProfileParamConverter(const VProfile& source, uint16_t sourceParam, const VProfile& dest, uint16_t destParam);
  // Scale 1, both minima 0.
  VProfileParamConverter(uint16_t sourceParam, uint16_t sourcePart);

  // " sourceParam: %d  sourcePart: %d sourceMin: %d destMin: %d  scaleFactor: %f "
  std::string Description() const;

  uint16_t sourceParam = 0;
  uint16_t sourcePart = kConverterMainPart;
  float scaleFactor = 1.0f;  // source range / destination range
  uint16_t sourceMin = 0;
  uint16_t destMin = 0;
};

class VProfileConversionSpec {
 public:
  using IDTable = std::map<uint16_t, std::vector<std::string>>;  // parameter id -> value-range IDs
  using SynonymTable = VProfileIDSynonyms::Table;

  // Finds the converters, with the destination's ID synonyms.
  VProfileConversionSpec(VProfile* source, VProfile* dest);
  // The same with the given synonym table.
  VProfileConversionSpec(VProfile* source, VProfile* dest, const SynonymTable& synonyms);

  // The converter of a destination parameter id, or null.
  const VProfileParamConverter* GetParamConverterForParam(uint16_t destParam) const;

  // Pairs by value-range IDs at falling thresholds: each round tries plain
  // IDs, the synonyms, then the synonyms both ways, and the next round's
  // threshold is the best score that fell short.
  void FindConvertionInfo(const SynonymTable& synonyms);
  // Pairs by equal DMX channel offsets; intensity only with intensity.
  void FindLegacyConvertionInfo();
  float FindMatchesWithScore(float threshold);
  // Pairs every destination parameter whose best source scores at least the
  // threshold both ways; answers the best score that stayed below it.
  float FindMatchesWithScore(float threshold, const SynonymTable& synonyms);
  // The share of b's IDs found in a (directly or through a synonym); 0 for an empty b.
  static float FindIDScore(const std::vector<std::string>& a, const std::vector<std::string>& b,
                           const SynonymTable& synonyms);

  // "Profile Conversion Sepc.  Source Profile: %@\n     Dest Profile: %@\n"
  std::string Description() const;

  std::string name;
  std::map<uint16_t, VProfileParamConverter> converters;  // by destination parameter id
  IDTable sourceIDs;  // pairing removes entries
  IDTable destIDs;
  RefPtr<VProfile> sourceProfile;
  RefPtr<VProfile> destProfile;

 private:
  void start(const SynonymTable* synonyms);
};
