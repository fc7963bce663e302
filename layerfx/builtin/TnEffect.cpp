#include "layerfx/builtin/TnEffect.h"

#include <algorithm>
#include <cmath>

#include "layerfx/builtin/BuiltinFilters.h"

namespace {
constexpr int kFirstTransition = 1;
constexpr int kLastPluginTransition = 249;
constexpr uint32_t kLinearFadePlugin = 1;
}  // namespace

TnEffect::TnEffect() = default;
TnEffect::~TnEffect() = default;

bool TnEffect::SelectEffect(int number, bool) {
  kind_ = Kind::kNone;
  number_ = number;
  return false;
}

bool TnEffect::Select3DEffect(int number) {
  kind_ = Kind::kNone;
  number_ = number;
  return false;
}

bool TnEffect::SelectTransition(int number, bool) {
  number_ = number;
  if (number < kFirstTransition || number > kLastPluginTransition) {
    kind_ = Kind::kNone;
    return false;
  }
  if (!crossfade_) crossfade_ = std::make_unique<zelo::builtin::ZeloCrossfadeEffect>();
  kind_ = Kind::kCrossfade;
  return true;
}

void TnEffect::ApplyDmxBlock(const uint8_t* block) {
  if (!block) return;
  std::copy(block + 1, block + 6, modifiers_.begin());
}

void TnEffect::SetControlValues(const uint8_t* values) {
  if (!values) return;
  std::copy(values, values + controlValues_.size(), controlValues_.begin());
}

zelo::ifx::Image TnEffect::ProcessImage(const zelo::ifx::Image& image) {
  return image;
}

zelo::ifx::Image TnEffect::ProcessTransition(const zelo::ifx::Image& outgoing,
                                             const zelo::ifx::Image& incoming, float progress) {
  if (kind_ != Kind::kCrossfade || !outgoing || !incoming) return {};
  const float amount = std::clamp(progress, 0.0f, 1.0f);
  // The incoming picture over the outgoing one's frame: A x amount + B x (1 - amount).
  return crossfade_->processFromImage(incoming, outgoing, amount);
}

int TnEffect::Apply3DEffect(void*, float) {
  return 0;
}

void TnEffect::Clear() {}

std::string TnEffect::GetDisplayName() const {
  return kind_ == Kind::kCrossfade ? "Crossfade" : "";
}

float GetTransitionAmount(uint32_t type, bool incoming, float c) {
  switch (type) {
    case kLinearFadePlugin:
      return incoming ? c : 1.0f - c;
    case 250:
      return std::pow(incoming ? c : 1.0f - c, 0.4545f);
    case 251:
      return incoming ? c : 1.0f;
    case 252:
      return std::min(incoming ? 4 * c : 4 - 4 * c, 1.0f);
    case 253:
      return std::min(incoming ? 2 * c : 2 - 2 * c, 1.0f);
    case 254: {
      // The factor is 3.1459 as the curve has always had it, not pi.
      const float x = incoming ? 1.0f - c : c;
      return std::cos(std::pow(x, 1.7f) * 3.1459f) * 0.5f + 0.5f;
    }
    case 255:
      return incoming ? c : 1.0f - c;
    default:
      return 1.0f;
  }
}
