#include "media/TnMediaItem.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace zelo {

void TnMediaItem::SetupPlayer(int, int) {}

void TnMediaItem::SetLayer(int layerIndex, int deck) {
  char text[32];
  std::snprintf(text, sizeof text, "%d%s", layerIndex + 1, deck == 0 ? "a" : "b");
  name_ = text;
}

bool TnMediaItem::OpenMedia(const MediaSelection&, const std::array<uint8_t, 4>&, uint64_t) {
  open_ = false;
  return false;
}

void TnMediaItem::Close() {
  open_ = false;
  pending = false;
}

void TnMediaItem::SetPlayMode(int mode) {
  playMode = mode;
}
void TnMediaItem::SetPlaySpeed(int speed) {
  playSpeed_ = speed;
}
void TnMediaItem::SetInFrame(int frame) {
  inFrame_ = frame;
}
void TnMediaItem::SetOutFrame(int frame) {
  outFrame_ = frame;
}
void TnMediaItem::SetTimecode(uint32_t packed) {
  timecode_ = packed;
}

void TnMediaItem::SetEffectSlot(const uint8_t* block, int index) {
  if (!block || index < 0 || index >= static_cast<int>(effects_.size())) return;
  std::copy(block, block + 6, effects_[index].begin());
}

void TnMediaItem::SetOption(int which, int value) {
  if (which >= 0 && which < static_cast<int>(options_.size())) options_[which] = value;
}

void TnMediaItem::SetActive(bool shown) {
  active_ = shown;
}
void TnMediaItem::SetAudioFadeLevel(float level) {
  audioFade_ = std::clamp(level, 0.0f, 1.0f);
}
void TnMediaItem::UpdateFrameImages() {}
zelo::ifx::Image TnMediaItem::GetOutputImage(bool, bool) {
  return {};
}
zelo::ifx::Image TnMediaItem::FrameImage(int) {
  return {};
}
bool TnMediaItem::HasFrame() const {
  return false;
}
bool TnMediaItem::IsAwaitingFrame() const {
  return false;
}
bool TnMediaItem::IsOutputSuppressed() const {
  return false;
}
void TnMediaItem::SuspendPlayback() {}
void TnMediaItem::ResumePlayback() {}
int TnMediaItem::TakeHandoverCount() {
  const int n = handover_;
  handover_ = 0;
  return n;
}
void TnMediaItem::SetHandoverCount(int count) {
  handover_ = count;
}
void TnMediaItem::CollectStats(int) {}
void TnMediaItem::ClearStats(int) {}
void TnMediaItem::FillLayerDetail(uint8_t* status, size_t size) const {
  if (status) std::memset(status, 0, size);
}
PlaybackStatus TnMediaItem::GetPlaybackStatus() const {
  return {};
}
bool TnMediaItem::IsPlaying() const {
  return false;
}
double TnMediaItem::GetPlaySpeedFactor(int) const {
  return 1.0;
}

}  // namespace zelo
