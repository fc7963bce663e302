#pragma once
// What a fixture cell takes from the subsystems above it, as interfaces the
// cell calls: the network status object of a patched server (its layer
// counts, layer progress and thumbnails), the cell's control panel in the
// value editors, and the labels of redirected effect controls.
//
// The server model and the value editors implement these; a cell without
// them (no server object, no panel hook) shows a cleared server state and
// no panel.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/ImageLoading.h"
#include "core/Value.h"
#include "show/LayerProgress.h"

class DScene;

namespace zelo {

struct ServerChanges {
  int32_t address = 0, state = 0, image = 0, prefsDict = 0, server = 0, generalStatusMajorChangeIncrement = 0,
          network = 0, name = 0;
  uint8_t waitingForGeneralStatus = 0;
  bool operator==(const ServerChanges&) const = default;
};

struct ZvReqV4 {
  uint16_t type = 0x4000, num = 0, optionBits = 0;
  bool operator==(const ZvReqV4&) const = default;
};

// A patched server as its status messages describe it.
class ServerStatusSource {
 public:
  virtual ~ServerStatusSource() = default;
  virtual ServerChanges changes() const = 0;
  virtual int32_t layerCount() const = 0;
  virtual int32_t dmxMasterCount() const = 0;
  virtual uint8_t generalStatusProfile() const = 0;
  virtual std::optional<std::string> name() const = 0;
  virtual std::optional<std::string> ethIfName() const = 0;
  // Wall-clock seconds since 1970 of the last general status; 0 before one.
  virtual double generalStatusArrived() const = 0;
  // Fills the thumbnail request of a layer.
  virtual void imageRequestV4(ZvReqV4& request, int layer, int outputMaster, int mix, int64_t universe) = 0;
  virtual std::shared_ptr<const RgbaImage> imageWithRequest(const ZvReqV4& request) = 0;
  virtual std::shared_ptr<const RgbaImage> imageWithRequest2(const ZvReqV4& request) = 0;
  // 0 with the layer's progress (index 0 ... 2) once the server has reported
  // it; otherwise the record is zeroed and the answer is -1.
  virtual int layerProgressInfo(LayerProgress& out, int layerIndex) = 0;
  // Every profile type shows one output here.
  virtual int numberOfOutputsForProfileV3(int /*profileType*/) const { return 1; }
};

class FixtureCell;

// The control panel of a cell in the value editors. The cell makes it on
// first use, shows it, then builds its controls from the fixture's data and
// profile reference; later it only shows it.
class FixtureControlPanel {
 public:
  virtual ~FixtureControlPanel() = default;
  // floating: false for a panel embedded in the player window; superview:
  // the container (a QWidget), none for the value editors' own holder.
  virtual void show(bool floating, void* superview) = 0;
  virtual void finishInitWithControls(const Value& fixtureData, const Value& profileRef, FixtureCell& source) = 0;
  virtual void cleanup() = 0;
  virtual void updateLayerProgress(const LayerProgress& now, const LayerProgress& old) = 0;
  // 0 refreshes every value.
  virtual void updateValues(int what) = 0;
  // A scene was selected for the cell's deck (none: no scene): its clip's
  // length, rate and file, its fade codes and its thumbnail.
  virtual void sceneSelected(DScene* scene, bool isPreview, bool isStillImage) = 0;
};

// The label an effect parameter shows for its redirected controls.
struct EffectControlLabel {
  std::string text;
  std::string colour;  // "warning" (the theme's warning colour) or "green"
  bool operator==(const EffectControlLabel&) const = default;
};

}  // namespace zelo
