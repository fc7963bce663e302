/*
 * Turns a mix's numbers into the texts and flags that a row displays, without touching any widget.
 * The mastering line is assembled from callbacks, so its logic does not depend on where the patch
 * and sender data come from; DmxMasteringSources binds them to the running program. Out-of-range
 * and non-finite inputs are mapped to fixed fallbacks instead of being reported.
 */
#include "ui/outputs/RowFill.h"

#include <cmath>

#include "control/DmxInputStore.h"
#include "control/DmxProfiles.h"
#include "core/StringFormat.h"
#include "ui/toolkit/NumberFormatter.h"

namespace zelo {

std::string WindowScaleString(float factor) {
  const double f = (factor == 0 || !std::isfinite(factor)) ? 1.0 : static_cast<double>(factor);
  const std::string text = StringWithFormat("%0.2f", f * 100);
  const size_t whole = text.find(".00");
  if (whole == std::string::npos) return text;
  // The whole part of the text, not of the product: 0.29f is 28.99999... %,
  // shown "29.00", and reads 29.
  return text.substr(0, whole);
}

std::string TenthsText(double value) {
  if (!std::isfinite(value)) return "0";
  const double tenths = std::round(value * 10) / 10;
  // A value such as -0.04 rounds to negative zero, which compares equal to 0 and so reads "0"
  // without a sign.
  return tenths == 0 ? "0" : PlainNumberText(tenths);
}

std::string OffsetText(double value) { return StringWithFormat("%0.1f", std::isfinite(value) ? value : 0.0); }

MixPoint OriginShown(const MixPoint& firstWorldCorner, const MixPoint& worldOrigin) {
  if (firstWorldCorner == worldOrigin) return firstWorldCorner;
  return {std::round(firstWorldCorner.x), std::round(firstWorldCorner.y)};
}

RotationField RotationFieldFor(float rotation, std::optional<float> parentRotation) {
  RotationField field;
  if (parentRotation && *parentRotation != 0) {
    if (*parentRotation != rotation) {
      field.yellow = true;
    } else {
      // With a parent rotation of 30, a mix at 30 gets a disabled field and a mix at 45 a yellow
      // one; a parent rotation of 0 has no effect.
      field.enabled = false;
    }
  }
  field.text = StringWithFormat("%.2f%@", static_cast<double>(rotation), "\u00B0");
  return field;
}

bool MixOutputMasterUnpatched(bool isOutput, int64_t masterNum, int masterCount) {
  return isOutput && masterNum > 0 && masterNum > masterCount;
}

MasteringSources DmxMasteringSources() {
  MasteringSources s;
  s.masterAddress = [](int master, int* universe, int* address) {
    return OutputDmxAddress(master, universe, address) != 0;
  };
  s.universeSender = [](int universe) { return DmxInputSourceAddress(universe); };
  return s;
}

MasteringLine MasteringLineFor(bool isOutput, int64_t masterNum, bool parentMastered, int masterCount,
                               const MasteringSources& sources) {
  MasteringLine line;
  line.entries.push_back({0, parentMastered ? "<mastering uses parent>" : "<no mastering>"});
  for (int n = 1; n <= masterCount; ++n) {
    int universe = 0, address = 0;
    // Tags count masters from 1 and the source counts from 0. An unpatched master leaves both
    // numbers as they were set, so its entry reads universe 0 addr 0.
    if (sources.masterAddress) sources.masterAddress(n - 1, &universe, &address);
    line.entries.push_back({n, StringWithFormat("Output Master %d: universe %d addr %d", n, universe, address)});
  }
  // Tag 0 stands for no master, which negative numbers share; the cap keeps a 64-bit number within
  // the int tag.
  const int selected = masterNum > 0 ? static_cast<int>(std::min<int64_t>(masterNum, INT32_MAX)) : 0;
  line.selectedTag = selected;
  if (MixOutputMasterUnpatched(isOutput, masterNum, masterCount)) {
    line.unpatched = true;
    // The loop made no entry for this tag, so one is added for the selection to refer to: master 5
    // of 4 gets a sixth entry with tag 5.
    line.entries.push_back({selected, StringWithFormat("-1: <Output %d not patched!>", selected)});
    line.tone = StatusTone::kYellow;
    line.status =
        StringWithFormat("DMX Output Master %d\nnot patched! ( only %d master(s) )", selected, masterCount);
  } else if (masterNum < 1) {
    line.tone = StatusTone::kDefault;
  } else {
    int universe = 0, address = 0;
    const bool patched = sources.masterAddress && sources.masterAddress(selected - 1, &universe, &address);
    const uint32_t sender = patched && sources.universeSender ? sources.universeSender(universe) : 0;
    if (sender != 0) {
      line.tone = StatusTone::kDefault;
      line.status = StringWithFormat("control source IP %d.%d.%d.%d", (sender >> 24) & 0xFF, (sender >> 16) & 0xFF,
                                     (sender >> 8) & 0xFF, sender & 0xFF);
    } else {
      line.tone = StatusTone::kDim;
      line.status = "control universe not received";
    }
  }
  return line;
}

}  // namespace zelo
