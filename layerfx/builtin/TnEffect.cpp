/*
 * Runs an effect or transition slot by handing the work to a backend when the slot has one, and
 * otherwise falls back to a built-in crossfade or to doing nothing. The backend is made at a
 * slot's first load by a maker held in a process-wide atomic pointer, so the maker has to be
 * registered before slots load. A load first clears the slot's identity, which the backend or the
 * fallback then fills in, and the image and 3D calls act on what that load left. The free
 * functions compute level curves for visual objects and pass plug-in types to the registered
 * hooks.
 */
#include "layerfx/builtin/TnEffect.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "layerfx/builtin/BuiltinFilters.h"

namespace {

constexpr int kFirstTransition = 1;
constexpr int kLastPluginTransition = 249;
constexpr uint32_t kLinearFadePlugin = 1;

// Readers copy the pointer into a local once and test that copy, so a change between the test and
// the call cannot make them call null.
std::atomic<TnEffectBackendMaker> gBackendMaker{nullptr};
std::atomic<decltype(TnTransitionPluginHooks::amount)> gPluginAmount{nullptr};
std::atomic<decltype(TnTransitionPluginHooks::draw)> gPluginDraw{nullptr};

}  // namespace

void SetTnEffectBackendMaker(TnEffectBackendMaker maker) {
  gBackendMaker.store(maker);
}

void SetTnTransitionPluginHooks(TnTransitionPluginHooks hooks) {
  gPluginAmount.store(hooks.amount);
  gPluginDraw.store(hooks.draw);
}

TnEffect::TnEffect() = default;
// The backend goes first: it gives up what it registered (audio consumers).
TnEffect::~TnEffect() {
  // backend_ is declared first, so plain member destruction would end it last; the reset lets it
  // clean up while the slot's other members still exist.
  backend_.reset();
}

bool TnEffect::SelectEffect(int number, bool flipped) {
  flipped_ = flipped;
  return Load(false, number, false);
}

bool TnEffect::SelectTransition(int number, bool flipped) {
  flipped_ = flipped;
  return Load(true, number, false);
}

bool TnEffect::Select3DEffect(int number) {
  return Load(false, number, true);
}

bool TnEffect::Load(bool transition, int number, bool only3D) {
  number_ = number;
  transition_ = transition;
  loaded_ = false;
  only3D_ = false;
  effect3DNumber_ = 0;
  effectNumber_ = -1;
  displayName_.fill(0);
  // A backend, once made, serves the slot's later loads too; a maker registered afterwards does
  // not replace it.
  if (!backend_) {
    if (TnEffectBackendMaker maker = gBackendMaker.load()) backend_ = maker(*this);
  }
  // The backend's answer is final: when it returns false, the crossfade below is not tried.
  if (backend_) return backend_->Load(transition, number, only3D);

  if (!transition || only3D || number < kFirstTransition || number > kLastPluginTransition) return false;
  // The filter is kept across loads, so loaded_, not this pointer, tells whether a transition is
  // active.
  if (!crossfade_) crossfade_ = std::make_unique<zelo::builtin::ZeloCrossfadeEffect>();
  loaded_ = true;
  effectNumber_ = number;
  SetDisplayName("Crossfade");
  return true;
}

void TnEffect::ApplyDmxBlock(const uint8_t* block) {
  if (!block) return;
  SetControlValues(block + 1, 5);
}

void TnEffect::SetControlValues(const uint8_t* bytes, int count) {
  count = std::clamp(count, 0, kEffectParameterValues);
  if (!bytes) count = 0;
  if (backend_) backend_->ControlValuesChanged(bytes, count);
  // This runs after the backend call, so a backend that reads parameterValues() inside
  // ControlValuesChanged still sees the previous values.
  for (int i = 0; i < kEffectParameterValues; ++i) parameterValues_[size_t(i)] = i < count ? bytes[i] : 0;
}

int TnEffect::GetParameterValue(int index) const {
  return index >= 0 && index < 5 ? parameterValues_[size_t(index)] : 0;
}

void TnEffect::SetParameterPair01(uint8_t first, uint8_t second) {
  parameterValues_[0] = first;
  parameterValues_[1] = second;
  if (backend_) backend_->ParameterPairChanged(0);
}

void TnEffect::SetParameterPair23(uint8_t first, uint8_t second) {
  parameterValues_[2] = first;
  parameterValues_[3] = second;
  if (backend_) backend_->ParameterPairChanged(2);
}

std::array<uint8_t, 5> TnEffect::modifiers() const {
  std::array<uint8_t, 5> m{};
  // parameterBlock() hands out the 32-bit values for writing, so a value may exceed a byte; the
  // low 8 bits are kept, and 256 would read as 0.
  for (size_t i = 0; i < m.size(); ++i) m[i] = static_cast<uint8_t>(parameterValues_[i]);
  return m;
}

bool TnEffect::GetDisplayName(std::string* out) const {
  if (backend_) return backend_->GetDisplayName(out);
  if (!crossfade_ || !loaded_) return false;
  if (out) *out = DisplayName();
  return true;
}

void TnEffect::SetDisplayName(const std::string& name) {
  // The zero fill supplies the terminator: a name of 70 characters copies 63 and leaves the last
  // byte 0.
  displayName_.fill(0);
  // At most 63 characters, always terminated.
  std::memcpy(displayName_.data(), name.data(), std::min(name.size(), displayName_.size() - 1));
}

bool TnEffect::SupportsClear() const {
  return backend_ && backend_->SupportsClear();
}

void TnEffect::Clear() {
  if (backend_) backend_->Clear();
}

zelo::ifx::Image TnEffect::ProcessImage(const zelo::ifx::Image& input, const void* player,
                                        const std::shared_ptr<void>& commandBuffer) {
  if (backend_) return backend_->ProcessImage(input, player, commandBuffer);
  return {};
}

zelo::ifx::Image TnEffect::ProcessTransition(const zelo::ifx::Image& outgoing,
                                             const zelo::ifx::Image& incoming, float progress) {
  if (backend_) return backend_->ProcessTransition(outgoing, incoming, progress);
  if (!loaded_ || !crossfade_ || !outgoing || !incoming) return {};
  const float amount = std::clamp(progress, 0.0f, 1.0f);
  // The incoming picture over the outgoing one's frame: A x amount + B x (1 - amount).
  return crossfade_->processFromImage(incoming, outgoing, amount);
}

int TnEffect::Apply3DEffect(void* visualObject, float level) {
  return backend_ ? backend_->Apply3DEffect(visualObject, level) : 0;
}

int TnEffect::Draw3DEffect(void* visualObject, void* drawArguments) {
  return backend_ ? backend_->Draw3DEffect(visualObject, drawArguments) : 0;
}

float GetTransitionAmount(uint32_t type, bool incoming, float c) {
  if (type >= kFirstTransition && type <= kLastPluginTransition) {
    if (auto amount = gPluginAmount.load()) {
      float a = 1.0f;
      // A plug-in that returns false gives the full level, even if it wrote to a.
      return amount(type, incoming, c, &a) ? a : 1.0f;
    }
    return type == kLinearFadePlugin ? (incoming ? c : 1.0f - c) : 1.0f;
  }
  switch (type) {
    case 250:
      return std::pow(incoming ? c : 1.0f - c, 0.4545f);
    case 251:
      return incoming ? c : 1.0f;
    case 252:
      // The two fades overlap: incoming is full from c = 0.25 on, and outgoing starts to fall at c
      // = 0.75.
      return std::min(incoming ? 4 * c : 4 - 4 * c, 1.0f);
    case 253:
      return std::min(incoming ? 2 * c : 2 - 2 * c, 1.0f);
    case 254: {
      // The factor is 3.1459 as the curve has always had it, not pi.
      const float x = incoming ? 1.0f - c : c;
      // x = 0 gives 1 and x = 1 gives almost 0; at c = 0.5 both sides are about 0.78, so the two
      // levels do not add up to 1.
      return std::cos(std::pow(x, 1.7f) * 3.1459f) * 0.5f + 0.5f;
    }
    case 255:
      return incoming ? c : 1.0f - c;
    default:
      return 1.0f;
  }
}

void TnDrawTransitionPlugin(uint32_t type, uint32_t parameter, void* visualObject, bool incoming,
                            void* drawArguments) {
  if (auto draw = gPluginDraw.load()) draw(type, parameter, visualObject, incoming, drawArguments);
}
