#pragma once
// Value macros of a profile's value ranges: a named menu entry that sends a
// sequence of values with waits in between. The profile reader builds them,
// the value controllers run them, and the lamp and reset scripts of a
// console profile are made from three of them. They are archived with the
// value ranges, so their class names and keys are a stored format.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/ArchivableObject.h"
#include "core/XmlDocument.h"
#include "profiles/VProfileObject.h"

// The longest wait a script word can hold: above it the delay would spill
// into the count and speed codes of the tagged time.
constexpr uint16_t kMaxMacroDelaySeconds = 0x1FFF;
constexpr uint16_t kTaggedSecondsBit = 0x8000;

// One step of a macro.
class VProfileMacroPart : public zelo::ArchivableObject {
 public:
  virtual void Cleanup(const VProfileDeviceInfo&) {}
};

// Sends `value` on the parameter's channel.
class VProfileMacroStep final : public VProfileMacroPart {
 public:
  static std::shared_ptr<VProfileMacroStep> StepWithInfo(const VProfileDeviceInfo& info,
                                                         const zelo::XmlElement& e);
  // The channel again, from the finished parameter table.
  void Cleanup(const VProfileDeviceInfo& info) override;

  uint16_t paramID = 0;
  uint16_t dmxChannel = 0;  // 1-based channel of the fixture; 0 when the profile has none
  float value = 0;

  std::string archiveClassName() const override { return "VProfileMacroStep"; }
  zelo::Dictionary encodeKeys() const override;
  bool isEqual(const zelo::ArchivableObject& other) const override;
  static std::shared_ptr<const zelo::ArchivableObject> Decode(const zelo::Dictionary& keys);
};

// Waits `delay` whole seconds.
class VProfileMacroDelay final : public VProfileMacroPart {
 public:
  static std::shared_ptr<VProfileMacroDelay> DelayFromElement(const zelo::XmlElement& e);
  // The delay as a script word: whole seconds with bit 15 set, at most 8191 s.
  uint16_t FixtureDelay() const;

  uint16_t delay = 0;

  std::string archiveClassName() const override { return "VProfileMacroDelay"; }
  zelo::Dictionary encodeKeys() const override;
  bool isEqual(const zelo::ArchivableObject& other) const override;
  static std::shared_ptr<const zelo::ArchivableObject> Decode(const zelo::Dictionary& keys);
};

// A named action; the value controllers skip it.
class VProfileMacroAction final : public VProfileMacroPart {
 public:
  static std::shared_ptr<VProfileMacroAction> ActionFromElement(const zelo::XmlElement& e);

  std::string action;

  std::string archiveClassName() const override { return "VProfileMacroAction"; }
  zelo::Dictionary encodeKeys() const override;
  bool isEqual(const zelo::ArchivableObject& other) const override;
  static std::shared_ptr<const zelo::ArchivableObject> Decode(const zelo::Dictionary& keys);
};

class VProfileValueMacro final : public VProfileObject, public zelo::ArchivableObject {
 public:
  // A macro from a `macro_value` element; registers itself under its ID.
  static std::shared_ptr<VProfileValueMacro> InitWithInfo(VProfileDeviceInfo& info, const zelo::XmlElement& e,
                                                          int prevPosition);
  void MakeLongLabel();
  void Cleanup(const VProfileDeviceInfo& info) override;

  const std::string& GlobalID() const { return globalID_; }
  const std::string& Label() const { return label_; }
  const std::string& Label2() const { return label2_; }
  const std::string& Label3() const { return label3_; }
  const std::string& LongLabel() const { return longLabel_; }
  uint16_t Position() const { return position_; }
  const std::vector<std::shared_ptr<VProfileMacroPart>>& Steps() const { return steps_; }

  std::string archiveClassName() const override { return "VProfileValueMacro"; }
  zelo::Dictionary encodeKeys() const override;
  bool isEqual(const zelo::ArchivableObject& other) const override;
  static std::shared_ptr<const zelo::ArchivableObject> Decode(const zelo::Dictionary& keys);

 private:
  std::string globalID_, label_, label2_, label3_, longLabel_;
  uint16_t position_ = 0;
  std::vector<std::shared_ptr<VProfileMacroPart>> steps_;
};
