#pragma once
// The capture-card source of one video input. This build has no card
// interface under it yet: every set-up fails with the card's status text,
// which the input shows, and the card counts as having no signal.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "core/Value.h"

namespace zelo {

class videoInput;

// Raised by the capture-card discovery whenever a card arrives or leaves;
// the inputs of kind 1 look at their cards again when it changes.
std::atomic<int32_t>& DeckLinkDeviceListGeneration();

class DeckLinkInput {
 public:
  DeckLinkInput() = default;
  virtual ~DeckLinkInput() = default;

  // Opens or re-opens the card input for the settings (flag 1: reopen the
  // card, flag 2: settings from the preferences), with both preference
  // locks of the input held. Answers whether the input is usable.
  virtual bool Setup(const Value& settings, videoInput* input, int flags);
  // After a change of the card list: whether the input must be reconfigured.
  virtual bool CheckDevice(const Value& settings);
  // Rebuilds the status text; answers whether the card has no signal.
  virtual bool RefreshStatus();
  virtual bool HasNoInputSource() const { return noSignal_.load(); }
  virtual bool IsOpen() const { return false; }
  virtual void Stop();

 protected:
  std::atomic<bool> noSignal_{true};
  uint32_t displayMode_ = 0;
  int deviceNumber_ = 0;
  std::string nameText_;
};
using DeckLinkInputPtr = std::shared_ptr<DeckLinkInput>;

}  // namespace zelo
