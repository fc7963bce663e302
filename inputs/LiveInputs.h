#pragma once
// What every live source shares (video inputs, network-video streams,
// shared-texture slots): the live-input lock, the shared all-zero frame that
// a source without frames answers, and the count of frame objects the
// inputs hold for the layers.
//
// Lock order: GlobalMediaLock (media/MediaServices.h) before LiveInputLock,
// always.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

struct video_texture;

namespace zelo {

// Guards the shared-texture slots' frames; recursive, made before main.
std::recursive_mutex& LiveInputLock();
// GlobalMediaLock, then LiveInputLock; released in the same order.
void LockLiveInputs();
void UnlockLiveInputs();

// Under both locks: keeps (lets go of) one reference to a frame object for
// the layers and counts it among the input-held buffers and the GPU objects.
// Nothing for a null object; the tag is not used.
void RetainLiveInputBuffer(const std::shared_ptr<void>& frame, const char* tag);
void ReleaseLiveInputBuffer(const std::shared_ptr<void>& frame, const char* tag);
// The same by the frame object's address (the media wrappers hold only
// that); an address not held is logged.
void ReleaseLiveInputBufferAt(const void* frame, const char* tag);
int64_t LiveInputBufferCount();

// The 128 x 128 all-zero RGBA frame ("ZeroTexture", serial -1, pixel-format
// field 70), made on first use and never freed. Its texture is null when
// the process has no GPU device.
inline constexpr int kZeroTextureSize = 128;
inline constexpr uint32_t kZeroTextureFormat = 70;  // the GPU's number of 8-bit RGBA, not a FourCC
const std::shared_ptr<video_texture>& GetZeroVideoTexture();

// The local time of day as "HH:MM:SS.mmm". The calendar fields are worked
// out at most once an hour; in between the monotonic seconds elapsed are
// added (so a clock step shows within the hour). Any thread.
std::string LocalTimeText();

}  // namespace zelo
