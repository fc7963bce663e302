/*
 * Pairs each parameter of a destination profile with the source profile parameter that should feed
 * it, and keeps the result as converters looked up by destination parameter. Constructing a
 * specification does all the work: start() picks a strategy by whether the profiles are binary.
 * Otherwise it compares value range ids in rounds of falling score thresholds, and each match
 * removes both parameters from the id tables the rounds share. With a binary source it compares
 * DMX channel offsets instead.
 */
#include "profiles/VProfileConversion.h"

#include <algorithm>
#include <set>

#include "core/StringFormat.h"

namespace {

// A score of 1 both ways is what two parameters get when every id has one counterpart on the other
// side.
constexpr float kFirstThreshold = 1.0f;

std::string profileText(const RefPtr<VProfile>& p) {
  return p ? p->FixtureID() : std::string("(null)");
}

// Every synonym pair both ways, each once.
VProfileConversionSpec::SynonymTable bothWays(const VProfileConversionSpec::SynonymTable& table) {
  // Sets drop the duplicates that arise when the table already lists a pair from both ends: a to b
  // alone gives a to b and b to a.
  std::map<std::string, std::set<std::string>> sets;
  for (const auto& [id, synonyms] : table)
    for (const std::string& g : synonyms) {
      sets[id].insert(g);
      sets[g].insert(id);
    }
  VProfileConversionSpec::SynonymTable out;
  for (auto& [id, set] : sets) out[id].assign(set.begin(), set.end());
  return out;
}

}  // namespace

// ---- Converter ----

VProfileParamConverter::VProfileParamConverter(const VProfile& source, uint16_t sourceParam, const VProfile& dest,
                                               uint16_t destParam)
    : sourceParam(sourceParam) {
  // Intensity, like a parameter missing from either profile, keeps the default minimums and scale.
  if (destParam == kParamIntensity) return;
  ProfileParamEntry s, d;
  if (!source.FindParamEntry(uint8_t(sourceParam), s) || !dest.FindParamEntry(uint8_t(destParam), d)) return;
  destMin = d.mEncoderMinVal;
  sourceMin = s.mEncoderMinVal;
  // Source units per destination unit: a source range of 0 to 200 and a destination range of 0 to
  // 100 give 2.
  scaleFactor = static_cast<float>(double(s.mEncoderMaxVal - s.mEncoderMinVal) /
                                   double(d.mEncoderMaxVal - d.mEncoderMinVal));
}

VProfileParamConverter::VProfileParamConverter(uint16_t sourceParam, uint16_t sourcePart)
    : sourceParam(sourceParam), sourcePart(sourcePart) {}

std::string VProfileParamConverter::Description() const {
  return StringWithFormat(" sourceParam: %d  sourcePart: %d sourceMin: %d destMin: %d  scaleFactor: %f ",
                          int(sourceParam), int(sourcePart), int(sourceMin), int(destMin), double(scaleFactor));
}

// ---- Specification ----

VProfileConversionSpec::VProfileConversionSpec(VProfile* source, VProfile* dest)
    : sourceProfile(source), destProfile(dest) {
  start(nullptr);
}

VProfileConversionSpec::VProfileConversionSpec(VProfile* source, VProfile* dest, const SynonymTable& synonyms)
    : sourceProfile(source), destProfile(dest) {
  start(&synonyms);
}

void VProfileConversionSpec::start(const SynonymTable* synonyms) {
  if (!sourceProfile || !destProfile) return;
  sourceIDs = sourceProfile->DeviceInfo().ParamValueRangeIDs();
  destIDs = destProfile->DeviceInfo().ParamValueRangeIDs();
  // A binary destination gets no converters, whatever the source is.
  if (destProfile->IsBinaryProfile()) return;
  if (sourceProfile->IsBinaryProfile()) {
    FindLegacyConvertionInfo();
    return;
  }
  FindConvertionInfo(synonyms ? *synonyms : VProfileDeviceInfo::GetIDSynonyms().Synonyms());
}

// The pointer leads into this specification's own table, so it must not outlive it; null means
// nothing was matched.
const VProfileParamConverter* VProfileConversionSpec::GetParamConverterForParam(uint16_t destParam) const {
  auto it = converters.find(destParam);
  return it == converters.end() ? nullptr : &it->second;
}

float VProfileConversionSpec::FindIDScore(const std::vector<std::string>& a, const std::vector<std::string>& b,
                                          const SynonymTable& synonyms) {
  // Avoids dividing by zero; a parameter without ids can't match, since the rounds only use
  // thresholds above zero.
  if (b.empty()) return 0.0f;
  auto inA = [&](const std::string& id) { return std::find(a.begin(), a.end(), id) != a.end(); };
  int count = 0;
  for (const std::string& id : b) {
    if (inA(id)) {
      ++count;
      continue;
    }
    auto it = synonyms.find(id);
    if (it == synonyms.end()) continue;
    // Each synonym present in a counts, so one id can add more than 1 and the score can exceed 1.
    for (const std::string& g : it->second)
      if (inA(g)) ++count;
  }
  return float(count) / float(b.size());
}

float VProfileConversionSpec::FindMatchesWithScore(float threshold) {
  return FindMatchesWithScore(threshold, SynonymTable{});
}

// Takes, for each destination in ascending order, the first source that reaches the threshold in
// both directions, not the best one. Returns the highest score that fell short, or 0 when none
// did.
float VProfileConversionSpec::FindMatchesWithScore(float threshold, const SynonymTable& synonyms) {
  float best = 0.0f;
  for (uint16_t a = 1; a <= kProfileParamIDs; ++a) {
    auto dest = destIDs.find(a);
    if (dest == destIDs.end()) continue;
    for (auto k = sourceIDs.begin(); k != sourceIDs.end(); ++k) {
      const float e = FindIDScore(k->second, dest->second, synonyms);
      if (e < threshold) {
        best = std::max(best, e);
        continue;
      }
      const float h = FindIDScore(dest->second, k->second, synonyms);
      if (h < threshold) {
        best = std::max(best, h);
        continue;
      }
      // The converter reads k, so it is built before the erases; these invalidate both iterators,
      // hence the break.
      converters[a] = VProfileParamConverter(*sourceProfile, k->first, *destProfile, a);
      destIDs.erase(dest);
      sourceIDs.erase(k);
      break;
    }
  }
  return best;
}

void VProfileConversionSpec::FindConvertionInfo(const SynonymTable& synonyms) {
  const SynonymTable reversed = bothWays(synonyms);
  // Each round's threshold is a score that fell short in the one before, so
  // it falls strictly over a finite set of scores and the rounds end.
  float threshold = kFirstThreshold;
  while (threshold > 0.0f) {
    // Identical ids claim their partners before synonyms may at the same threshold. Only the last
    // pass sets the next threshold, because it sees just the parameters still unmatched: if its
    // best failing score is 0.5, the next round accepts 0.5.
    FindMatchesWithScore(threshold);
    FindMatchesWithScore(threshold, synonyms);
    threshold = FindMatchesWithScore(threshold, reversed);
  }
}

void VProfileConversionSpec::FindLegacyConvertionInfo() {
  for (int i = 1; i <= kProfileParamIDs; ++i) {
    ProfileParamEntry p;
    if (!destProfile->FindParamEntry(uint8_t(i), p)) continue;
    for (int j = 1; j <= kProfileParamIDs; ++j) {
      // Intensity pairs only with intensity, and does so even when the channel offsets differ.
      if ((i == kParamIntensity) != (j == kParamIntensity)) continue;
      ProfileParamEntry q;
      if (!sourceProfile->FindParamEntry(uint8_t(j), q)) continue;
      uint16_t part;
      if (p.mDmxChannelOffset == q.mDmxChannelOffset || (i == kParamIntensity && j == kParamIntensity))
        part = kConverterMainPart;
      else if (p.mDmxChannelOffset != 0 && p.mDmxChannelOffset == q.mDynamicDmxChannelOffset)
        part = kConverterDynamicPart;
      else
        continue;
      converters[uint16_t(i)] = VProfileParamConverter(uint16_t(j), part);
      // The lowest matching source number wins, and one source may serve several destinations.
      break;
    }
  }
}

std::string VProfileConversionSpec::Description() const {
  return "Profile Conversion Sepc.  Source Profile: " + profileText(sourceProfile) +
         "\n     Dest Profile: " + profileText(destProfile) + "\n";
}
