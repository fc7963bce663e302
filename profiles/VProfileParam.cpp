/*
 * Turns one param element into a VProfileParam with its console table entry, labels and value
 * ranges. The steps build on each other: the bit width sets default limits, explicit limits
 * replace them, the ranges are then read against that entry, and their combined span finally
 * replaces the limits again. VProfile::ImportMappings calls this for each param element and
 * collects the entries into the console table. The profile's label record is written on the way,
 * so importing has an effect beyond the returned object.
 */
#include "profiles/VProfileParam.h"

#include <algorithm>

#include "core/StringFormat.h"
#include "core/TextUtil.h"
#include "core/XmlHelpers.h"
#include "profiles/ProfileXml.h"
#include "profiles/VProfile.h"
#include "profiles/VProfileDeviceInfo.h"

namespace {
// Keeps the low eight bits and reads them as signed: 5 stays 5, 255 becomes -1 and 200 becomes
// -56.
int8_t lowByteSigned(int v) {
  return static_cast<int8_t>(static_cast<uint8_t>(v & 0xFF));
}
}  // namespace

std::shared_ptr<VProfileParam> VProfileParam::ImportWithInfo(VProfileDeviceInfo& info,
                                                             const zelo::XmlElement& e) {
  if (!e) return nullptr;
  const std::string name = zelo::ChildString(e, "param_name");
  const int id = zelo::ParamIDForString(name);
  // Rejected before anything is written. The check also makes id - 1 a valid index for the label
  // records below.
  if (id < 1 || id > kProfileParamIDs) return nullptr;

  auto p = std::make_shared<VProfileParam>();
  ProfileParamEntry& entry = p->info_;
  entry.mParamID = static_cast<uint8_t>(id);
  p->name = name;

  p->longLabel = zelo::ChildString(e, "label");
  p->encoderLabel = zelo::ChildString(e, "short_label");
  // Either label stands in for the other, so both are empty only when the element has neither.
  if (p->encoderLabel.empty()) p->encoderLabel = p->longLabel;
  if (p->longLabel.empty()) p->longLabel = p->encoderLabel;

  entry.mEncoderMaxVal = k8BitMax;
  entry.mEncoderSensitivity = k8BitSensitivity;
  // Any width other than 16 is treated as 8 bits.
  if (zelo::ChildIntValue(e, "bits", 8) == 16) {
    if (id == kParamIntensity) {
      // A 16-bit intensity keeps 8-bit limits; its output manager writes the fine byte.
      entry.mMoreDataFlags |= kParamMore16BitIntensity;
    } else {
      p->is16Bit = true;
      entry.mParamFlags |= kParamFlag16Bit;
      entry.mEncoderMaxVal = k16BitMax;
      entry.mEncoderSensitivity = k16BitSensitivity;
    }
  }

  // From counting from 1 to an offset from 0. A missing channel gives -1, which
  // VProfile::CheckChannels passes over.
  entry.mDmxChannelOffset = static_cast<int8_t>(lowByteSigned(zelo::ChildIntValue(e, "dmx_channel", 0)) - 1);
  const int8_t fine = lowByteSigned(zelo::ChildIntValue(e, "fine_16_bit_dmx_channel", -1));
  // Only a positive channel is shifted, so a missing one stays -1, which VProfile::CheckChannels
  // reads as the channel after the coarse one.
  entry.mExtraDMXAddressOffset = fine > 0 ? static_cast<int8_t>(fine - 1) : fine;

  entry.mEncoderMinVal = static_cast<uint16_t>(zelo::ChildIntValue(e, "l_lim", entry.mEncoderMinVal));
  entry.mEncoderMaxVal = static_cast<uint16_t>(zelo::ChildIntValue(e, "h_lim", entry.mEncoderMaxVal));
  entry.mHomeVal = static_cast<uint16_t>(zelo::ChildIntValue(e, "home_value", 0));

  // The timing channel and the filter share mExtraValue, so a timing channel wins and the filter
  // is then not read. Timing channel 12 is stored as 11.
  const uint8_t timing = static_cast<uint8_t>(zelo::ChildIntValue(e, "timing_channel", 0));
  if (timing != 0) {
    entry.mExtraCode = kParamExtraTimingChannel;
    entry.mExtraValue = static_cast<uint8_t>(timing - 1);
  } else {
    const uint8_t filter = static_cast<uint8_t>(zelo::ChildIntValue(e, "misc_filter_ref", 0));
    entry.mExtraValue = filter;
    if (filter != 0) entry.mExtraCode = kParamExtraMiscFilter;
  }

  if (zelo::AttributeExists(e, "param_priority")) entry.mParamFlags |= kParamFlagPriority;
  if (zelo::ElementExists(e, "do_not_break")) entry.mMoreDataFlags |= kParamMoreDoNotBreak;
  if (zelo::ElementExists(e, "snap")) entry.mParamFlags |= kParamFlagSnap;
  if (zelo::ElementExists(e, "in_beam")) entry.mParamFlags |= kParamFlagInBeam;
  if (zelo::ElementExists(e, "in_color")) entry.mParamFlags |= kParamFlagInColor;

  if (info.profile) {
    char* encoderName = info.profile->mProfileLabels[id - 1].encoderName;
    CopyAsciiLabel(zelo::ChildString(e, "short_label"), encoderName, kLabelBytes);
    // Tests the copied label, not the XML text, so the next choice is also used when the copy came
    // out empty.
    if (!encoderName[0]) CopyAsciiLabel(zelo::ChildString(e, "label"), encoderName, kLabelBytes);
    if (!encoderName[0]) CopyAsciiLabel(name, encoderName, kLabelBytes);
  }

  // The ranges take their default limits and 16-bit scaling from the entry as set so far.
  p->valueRanges = VProfileValueRange::ImportWithInfo(info, e, p.get());

  std::shared_ptr<VProfileValueRange> defaultRange;
  std::vector<std::string> otherIDs;
  // Starts inverted, so without ranges lowest stays above highest and the limits are kept. Ranges
  // 0 to 127 and 128 to 255 give limits of 0 and 255.
  uint16_t lowest = 65535, highest = 0;
  for (const auto& range : p->valueRanges) {
    if (range->isParamDefaultRange)
      defaultRange = range;
    else
      otherIDs.push_back(range->globalID);
    lowest = std::min(lowest, range->lowLimit);
    highest = std::max(highest, range->highLimit);
  }
  if (lowest < highest) {
    entry.mEncoderMinVal = lowest;
    entry.mEncoderMaxVal = highest;
  }
  // The default range learns the IDs of all ranges not marked as default. If several are marked,
  // the last one gets the list.
  if (defaultRange) defaultRange->exclusionaryValueIDs = std::move(otherIDs);
  return p;
}

std::string VProfileParam::Description() const {
  return StringWithFormat("VProfileParam id: %d  name: %@  rangeCount: %d longLabel:%@ dmx:%d",
                          int(info_.mParamID), name, int(valueRanges.size()), longLabel,
                          int(info_.mDmxChannelOffset));
}
