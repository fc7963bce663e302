#pragma once
// One effect or transition slot: four per layer deck, one transition slot per
// layer, two per output master and four object-effect slots per visual
// object. A slot is loaded by number from the effect or the transition table
// of the media scan and then runs every frame on its owner's image.
//
// The media library and the render core hold slots by value, below the
// layer effects; what a description makes (filters of the effects library,
// parameter controls, image and cube inputs, audio images, face tracking,
// object effects) is the layer effects' backend (layerfx/EffectSlot), which
// InstallLayerEffects() registers at start-up. A slot makes its backend at
// its first load. Without one a slot keeps its least behaviour: transition
// numbers 1..249 load the built-in crossfade, effect numbers load nothing.
//
// The parameter values, the identity (number, loaded, 3D-only) and the
// display name live here, where owners read them. Threads: a slot is used by
// one thread at a time (its owner's) and takes no lock.
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/imagefilter/Image.h"

namespace zelo::builtin {
class ZeloCrossfadeEffect;
}

class TnEffect;

// The full slot behaviour, made per slot by the layer effects.
class TnEffectBackend {
 public:
  virtual ~TnEffectBackend() = default;
  // The slot's identity is reset before this is called.
  virtual bool Load(bool transition, int number, bool only3D) = 0;
  // Every control takes the bytes (count 0..10).
  virtual void ControlValuesChanged(const uint8_t* bytes, int count) = 0;
  // Parameter values first and first + 1 changed by SetParameterPair.
  virtual void ParameterPairChanged(int first) = 0;
  virtual bool GetDisplayName(std::string* out) const = 0;
  virtual bool SupportsClear() const = 0;
  virtual void Clear() = 0;
  virtual zelo::ifx::Image ProcessImage(const zelo::ifx::Image& input, const void* player,
                                        const std::shared_ptr<void>& commandBuffer) = 0;
  virtual zelo::ifx::Image ProcessTransition(const zelo::ifx::Image& outgoing,
                                             const zelo::ifx::Image& incoming, float progress) = 0;
  virtual int Apply3DEffect(void* visualObject, float level) = 0;
  virtual int Draw3DEffect(void* visualObject, void* drawArguments) = 0;
};
using TnEffectBackendMaker = std::unique_ptr<TnEffectBackend> (*)(TnEffect& slot);
// Start-up, before frames run; null takes the backend away from slots that
// load after the call.
void SetTnEffectBackendMaker(TnEffectBackendMaker maker);

inline constexpr int kEffectParameterValues = 10;
inline constexpr int kEffectDisplayNameBytes = 64;

class TnEffect {
 public:
  TnEffect();
  ~TnEffect();
  TnEffect(const TnEffect&) = delete;
  TnEffect& operator=(const TnEffect&) = delete;

  // Loads number n (0..255) of the effect table; false when nothing loaded
  // (an object effect of the table loads false too: see is3DOnly()).
  bool SelectEffect(int number, bool flipped);
  // Number n of the transition table.
  bool SelectTransition(int number, bool flipped);
  // Number n of the effect table for a visual object: only object effects.
  bool Select3DEffect(int number);
  bool Load(bool transition, int number, bool only3D);

  // The five parameter bytes of a 6-byte block (effect number first); a
  // null block is ignored. Values 5..9 become 0.
  void ApplyDmxBlock(const uint8_t* block);
  // count (clamped to 0..10) bytes; the values past count become 0.
  void SetControlValues(const uint8_t* bytes, int count);
  // Values 0..4; 0 for any other index.
  int GetParameterValue(int index) const;
  // Parameters 0 and 1, or 2 and 3; the controls reading them are told.
  void SetParameterPair01(uint8_t first, uint8_t second);
  void SetParameterPair23(uint8_t first, uint8_t second);
  const std::array<int32_t, kEffectParameterValues>& parameterValues() const { return parameterValues_; }
  // The same values as the parameter block object-effect plug-ins receive.
  int32_t* parameterBlock() { return parameterValues_.data(); }
  // The first five values (the modifier bytes of the last block).
  std::array<uint8_t, 5> modifiers() const;

  // The filter's display name; false without a filter.
  bool GetDisplayName(std::string* out) const;
  // The stored display name (object effects: the plug-in's name).
  const char* DisplayName() const { return displayName_.data(); }
  void SetDisplayName(const std::string& name);

  // Whether the loaded effect keeps frames it can be told to forget.
  bool SupportsClear() const;
  void Clear();

  // The slot's image, or null when it yields none (the owner keeps its
  // image). player: the deck's player handle, or null.
  zelo::ifx::Image ProcessImage(const zelo::ifx::Image& input, const void* player = nullptr,
                                const std::shared_ptr<void>& commandBuffer = {});
  // Outgoing to incoming by progress 0..1; null when no transition is
  // loaded or an image is missing.
  zelo::ifx::Image ProcessTransition(const zelo::ifx::Image& outgoing, const zelo::ifx::Image& incoming,
                                     float progress);
  // The object effect's answer (1: a strobing background hides); 0 when the
  // slot holds no object effect.
  int Apply3DEffect(void* visualObject, float level);
  int Draw3DEffect(void* visualObject, void* drawArguments);

  bool loaded() const { return loaded_; }
  bool is3DOnly() const { return only3D_; }
  int effect3DNumber() const { return effect3DNumber_; }
  bool isTransition() const { return transition_; }
  // The number of the loaded effect for error images, -1 when none.
  int effectNumber() const { return effectNumber_; }
  // The number last selected, whatever it loaded.
  int number() const { return number_; }
  bool flipped() const { return flipped_; }
  // The owner's layer (-1 until set): log lines, and a layer never feeds itself.
  void setLayerIndex(int index) { layerIndex_ = index; }
  int layerIndex() const { return layerIndex_; }

  // For the backend.
  void setLoaded(bool loaded) { loaded_ = loaded; }
  void setObjectEffect(int number) {
    only3D_ = true;
    effect3DNumber_ = number;
  }
  void setEffectNumber(int number) { effectNumber_ = number; }
  TnEffectBackend* backend() const { return backend_.get(); }

 private:
  std::unique_ptr<TnEffectBackend> backend_;
  std::array<int32_t, kEffectParameterValues> parameterValues_{};
  std::array<char, kEffectDisplayNameBytes> displayName_{};
  bool loaded_ = false;
  bool only3D_ = false;
  bool transition_ = false;
  bool flipped_ = false;
  int effect3DNumber_ = 0;
  int effectNumber_ = -1;
  int number_ = 0;
  int layerIndex_ = -1;
  // The least behaviour: the built-in crossfade.
  std::unique_ptr<zelo::builtin::ZeloCrossfadeEffect> crossfade_;
};

// The fade of a visual object's level by transition type, incoming flag and
// progress c (0..1): the built-in curves 250..255 and, for 1..249, the
// transition plug-in of the type (without the plug-in table: the linear fade
// of plug-in 1); 1 for type 0 and every type without a plug-in.
float GetTransitionAmount(uint32_t type, bool incoming, float progress);

// The plug-in tables are the layer effects'; they register these.
struct TnTransitionPluginHooks {
  // The amount of transition plug-in `type` (1..249); false when it has none.
  bool (*amount)(uint32_t type, bool incoming, float progress, float* amount) = nullptr;
  // Runs the draw query of the plug-in of `type` (plug-in 1 for unknown types).
  void (*draw)(uint32_t type, uint32_t parameter, void* visualObject, bool incoming,
               void* drawArguments) = nullptr;
};
void SetTnTransitionPluginHooks(TnTransitionPluginHooks hooks);
// Visual objects: a 3D model in a transition draws through its plug-in.
void TnDrawTransitionPlugin(uint32_t type, uint32_t parameter, void* visualObject, bool incoming,
                            void* drawArguments);
