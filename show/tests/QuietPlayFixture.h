/*
 * Gives PlayFixture's calls empty bodies and neutral results, so that code driving a cell can run
 * with no engine behind it. The one call with logic is layerForNum, which looks into the public
 * layers list that a test fills before use.
 */
#pragma once
// A fixture cell for tests and benchmarks that answers every call by doing
// nothing, with its layers by number; a test overrides what it watches.
#include <memory>
#include <string>
#include <vector>

#include "show/PlayFixture.h"

class QuietPlayFixture : public PlayFixture {
 public:
  std::string fixtureName() const override { return "cell"; }
  void runFixture(const TCVal&, uint32_t) override {}
  void executeCueAtPlayhead(const TCVal&, uint32_t) override {}
  void forceDmxOutput() override {}
  std::span<const uint8_t> dmxBuffer() const override { return {}; }
  void prepareForApplyEdits(bool, const std::shared_ptr<DScene>&, bool) override {}
  void keyframeApplyEditsDataChanged() override {}
  // Layers count from 1: n = 1 is layers[0], and 0, a negative number or one past the end gives
  // null. The size is cast to int so that a negative n compares correctly.
  std::shared_ptr<PlayFixture> layerForNum(int n) const override {
    return n >= 1 && n <= static_cast<int>(layers.size()) ? layers[n - 1] : nullptr;
  }
  void recallScene(const std::string&, uint32_t) override {}
  std::shared_ptr<const CueBytes> sceneDataForKey(const std::string&) const override { return nullptr; }
  void executeProgramScene(int32_t, const std::shared_ptr<ZvCueData>&, uint32_t, float) override {}
  void executeData(const std::shared_ptr<ZvCueData>&, bool, uint32_t) override {}
  void fullOpacityAndVolumeIfNeeded() override {}
  void snapToZeroThenFadeIn(float) override {}
  float smartFadeOutIfNeeded(int) override { return 0; }
  void stackSubmDeselect(int, bool) override {}
  TCVal getSceneDuration(const std::string&) const override { return TCValFromSeconds(0); }
  std::shared_ptr<ZvCueData> autoreleasedCopyScene(const std::string&) const override { return nullptr; }
  bool hasManualUndo() const override { return false; }
  ParamIdentSet preCheckUpdateSubmaster(uint64_t) const override { return {}; }
  void cleanupForRemoval() override {}

  // Empty at first, so layerForNum answers null until a test adds layers.
  std::vector<std::shared_ptr<PlayFixture>> layers;
};
