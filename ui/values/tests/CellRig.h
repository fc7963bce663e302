// Layer cells for the panel tests: one profile parameter at a time and the
// cells of one server, kept alive beside the location list and lock they
// share, found by name through the cue model's hook.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/Value.h"
#include "show/DmxLocation.h"
#include "show/FixtureCell.h"
#include "ui/values/ValuePanelServices.h"

namespace zelo::values::paneltest {

inline Value Param(int id, const char* name, int type, Dictionary extra = {}) {
  Dictionary d{{"ID", id}, {"Name", name}, {"Type", type}};
  for (auto& [k, v] : extra) d[k] = v;
  return Value(std::move(d));
}

// Frame helpers for the in and out frames: status times in 1/256 s, DMX
// play-head values that are frame numbers, timecodes "TC<dmx>".
inline ValuePanelServices FrameServices() {
  ValuePanelServices s;
  s.statusTimeFromFrames = [](int64_t frames, float fps) { return static_cast<uint32_t>(frames * 256 / fps); };
  s.framesFromStatusTime = [](int64_t t, float fps) { return static_cast<int32_t>(t * fps / 256); };
  s.playheadFromDmx16 = [](int32_t dmx, const LayerProgress&) { return dmx; };
  s.playheadToDmx16 = [](int64_t frame, const LayerProgress&) { return static_cast<uint16_t>(frame); };
  s.formatLayerPlayheadTimecode = [](int32_t dmx, const LayerProgress&) { return "TC" + std::to_string(dmx); };
  return s;
}

struct CellRig {
  DmxLocationList locations;
  std::recursive_mutex lock;
  std::vector<std::unique_ptr<Value>> entries;
  std::map<std::string, std::shared_ptr<FixtureCell>> byName;

  // A cell on Art-Net universe 1 at `address`; with a parent it is that
  // server's child number `sibling`.
  std::shared_ptr<FixtureCell> make(const char* name, int fixId, int address, const char* parent, int sibling,
                                    Array params) {
    Dictionary e{
        {"Name", name},
        {"Location",
         Value(Dictionary{{"Protocol", "ArtNet"}, {"Universe", 1}, {"DmxAddressOneBased", address}})}};
    if (parent) {
      e["Parent"] = parent;
      e["Sibling"] = sibling;
    }
    const Value p(
        Dictionary{{"Type", "Layer"}, {"FixID", fixId}, {"Channels", 40}, {"Parameters", Value(params)}});
    entries.push_back(std::make_unique<Value>(Value(std::move(e))));
    auto cell = std::make_shared<FixtureCell>(entries.back().get(), p, &locations, &lock, std::nullopt);
    byName[name] = cell;
    return cell;
  }

  FixtureCell* find(const std::string& n) const {
    auto it = byName.find(n);
    return it == byName.end() ? nullptr : it->second.get();
  }
};

}  // namespace zelo::values::paneltest
