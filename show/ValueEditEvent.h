#pragma once
// One edit of one parameter of one fixture cell, as the value editors, OSC
// controls and preset links send it: which attributes change, their new
// values or a relative step, and the mode of the change.
//
// The one-bit attributes sit in the first two bytes, bit 0 of byte 0 first:
// editValue, editDelay, editEaseInEaseOut, editTime, editLib, editFile,
// setPreEditFlags, presetAddParam; then presetDeleteParam, unlinkFromPreset,
// selectiveRecallPreset and aborted in bits 0-3 of byte 1.
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>

#include "show/CueRecord.h"

class VMsg;

class ValueEditEvent {
 public:
  enum Flag : int {
    kEditValue,
    kEditDelay,
    kEditEaseInEaseOut,
    kEditTime,
    kEditLib,
    kEditFile,
    kSetPreEditFlags,
    kPresetAddParam,
    kPresetDeleteParam,
    kUnlinkFromPreset,
    kSelectiveRecallPreset,
    kAborted,
    kFlagCount
  };
  // pbmode bits an edit sets.
  static constexpr uint32_t kModeRelative = 1u << 13;
  static constexpr uint32_t kModeDragStart = 1u << 14;

  // Every field 0, no message.
  static std::shared_ptr<ValueEditEvent> event() { return std::make_shared<ValueEditEvent>(); }
  ValueEditEvent() = default;
  ValueEditEvent(const ValueEditEvent& other);
  ValueEditEvent& operator=(const ValueEditEvent& other);

  bool flag(Flag f) const { return (flags_[f / 8] >> (f % 8)) & 1; }
  void setFlag(Flag f, bool on) {
    const uint8_t bit = static_cast<uint8_t>(1u << (f % 8));
    flags_[f / 8] = static_cast<uint8_t>(on ? flags_[f / 8] | bit : flags_[f / 8] & ~bit);
  }
  // The two flag bytes as they are laid out.
  const std::array<uint8_t, 2>& flagBytes() const { return flags_; }

  bool editValue() const { return flag(kEditValue); }
  void setEditValue(bool on) { setFlag(kEditValue, on); }
  bool editDelay() const { return flag(kEditDelay); }
  void setEditDelay(bool on) { setFlag(kEditDelay, on); }
  bool editEaseInEaseOut() const { return flag(kEditEaseInEaseOut); }
  void setEditEaseInEaseOut(bool on) { setFlag(kEditEaseInEaseOut, on); }
  bool editTime() const { return flag(kEditTime); }
  void setEditTime(bool on) { setFlag(kEditTime, on); }
  // Of a library and file pair; a library edit sets editValue as well.
  bool editLib() const { return flag(kEditLib); }
  void setEditLib(bool on) { setFlag(kEditLib, on); }
  bool editFile() const { return flag(kEditFile); }
  void setEditFile(bool on) { setFlag(kEditFile, on); }
  // The event sets the edit marks to preEditFlags (0 reverts the edit).
  bool setPreEditFlags() const { return flag(kSetPreEditFlags); }
  void setSetPreEditFlags(bool on) { setFlag(kSetPreEditFlags, on); }
  bool presetAddParam() const { return flag(kPresetAddParam); }
  void setPresetAddParam(bool on) { setFlag(kPresetAddParam, on); }
  bool presetDeleteParam() const { return flag(kPresetDeleteParam); }
  void setPresetDeleteParam(bool on) { setFlag(kPresetDeleteParam, on); }
  bool unlinkFromPreset() const { return flag(kUnlinkFromPreset); }
  void setUnlinkFromPreset(bool on) { setFlag(kUnlinkFromPreset, on); }
  // Part of a selective preset recall: does not break a preset link.
  bool selectiveRecallPreset() const { return flag(kSelectiveRecallPreset); }
  void setSelectiveRecallPreset(bool on) { setFlag(kSelectiveRecallPreset, on); }
  // For the editor's own use; the controller does not read it.
  bool aborted() const { return flag(kAborted); }
  void setAborted(bool on) { setFlag(kAborted, on); }

  uint32_t pbmode() const { return pbmode_; }
  void setPbmode(uint32_t mode) { pbmode_ = mode; }
  // For a library edit the library is in the high byte.
  float absoluteValue() const { return absoluteValue_; }
  void setAbsoluteValue(float v) { absoluteValue_ = v; }
  // Read and written as a whole.
  FadeTiming fadeTiming() const;
  void setFadeTiming(const FadeTiming& timing);
  float delta() const { return delta_; }
  void setDelta(float d) { delta_ = d; }
  // The step's multiplier for this cell when fanning across a selection.
  float fanFactor() const { return fanFactor_; }
  void setFanFactor(float f) { fanFactor_ = f; }
  uint32_t preEditFlags() const { return preEditFlags_; }
  void setPreEditFlags(uint32_t marks) { preEditFlags_ = marks; }
  uint16_t presetID() const { return presetID_; }
  void setPresetID(uint16_t id) { presetID_ = id; }
  int32_t zvFixId() const { return zvFixId_; }
  void setZvFixId(int32_t id) { zvFixId_ = id; }
  int32_t controlIdent() const { return controlIdent_; }
  void setControlIdent(int32_t ident) { controlIdent_ = ident; }
  // A console message carried instead of a value change; the sender keeps
  // it alive while the event is handled.
  VMsg* vmsg() const { return vmsg_; }
  void setVmsg(VMsg* message) { vmsg_ = message; }

 private:
  std::array<uint8_t, 2> flags_{};
  uint32_t pbmode_ = 0;
  float absoluteValue_ = 0;
  mutable std::mutex timingMutex_;
  FadeTiming fadeTiming_;
  float delta_ = 0;
  float fanFactor_ = 0;
  uint32_t preEditFlags_ = 0;
  uint16_t presetID_ = 0;
  int32_t zvFixId_ = 0;
  int32_t controlIdent_ = 0;
  VMsg* vmsg_ = nullptr;
};
