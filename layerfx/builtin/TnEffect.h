#pragma once
// The effect and transition slot of a layer, a master or a visual object, and
// the transition curves visual objects fade their level by.
//
// Until the effect table exists a slot knows one transition, the built-in
// crossfade, which every transition number 1..249 loads; effect numbers load
// nothing, so a slot with an effect number draws its image unchanged.
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/imagefilter/Image.h"

namespace zelo::builtin {
class ZeloCrossfadeEffect;
}

class TnEffect {
 public:
  TnEffect();
  ~TnEffect();
  TnEffect(const TnEffect&) = delete;
  TnEffect& operator=(const TnEffect&) = delete;

  // True when effect n was loaded (none is known yet: always false, and the
  // slot is emptied).
  bool SelectEffect(int number, bool flipped);
  bool Select3DEffect(int number);
  // Transitions 1..249 load the crossfade; 0 and the built-in curves 250..255
  // (which fade the object, not the image) load nothing.
  bool SelectTransition(int number, bool flipped);
  // The five modifier bytes of a 6-byte block; a null block is ignored.
  void ApplyDmxBlock(const uint8_t* block);
  // Ten control values: the slot's five parameters and those of the next
  // slot, which extends it (effect number 0xFF there).
  void SetControlValues(const uint8_t* values);
  const std::array<uint8_t, 10>& controlValues() const { return controlValues_; }
  // Whether the loaded effect keeps frames it can be told to forget.
  bool SupportsClear() const { return false; }
  // The slot's image: the input itself while no effect is loaded.
  zelo::ifx::Image ProcessImage(const zelo::ifx::Image& image);
  // Outgoing to incoming by progress 0..1; null when no transition is loaded
  // or an image is missing.
  zelo::ifx::Image ProcessTransition(const zelo::ifx::Image& outgoing, const zelo::ifx::Image& incoming,
                                     float progress);
  // 1 when the effect drew the object itself.
  int Apply3DEffect(void* visualObject, float factor);
  void Clear();
  std::string GetDisplayName() const;

  bool loaded() const { return kind_ != Kind::kNone; }
  int number() const { return number_; }
  // The slot's layer (a layer's transition slot).
  void setLayerIndex(int index) { layerIndex_ = index; }
  int layerIndex() const { return layerIndex_; }
  const std::array<uint8_t, 5>& modifiers() const { return modifiers_; }

 private:
  enum class Kind { kNone, kCrossfade };
  Kind kind_ = Kind::kNone;
  int number_ = 0;
  int layerIndex_ = -1;
  std::array<uint8_t, 5> modifiers_{};
  std::array<uint8_t, 10> controlValues_{};
  std::unique_ptr<zelo::builtin::ZeloCrossfadeEffect> crossfade_;
};

// The fade of a visual object's level by transition type, incoming flag and
// progress c (0..1): the built-in curves 250..255 and the linear fade of
// plug-in 1; 1 for type 0 and every type without a plug-in.
float GetTransitionAmount(uint32_t type, bool incoming, float progress);
