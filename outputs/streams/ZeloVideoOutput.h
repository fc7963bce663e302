#pragma once
// One video output stream of an output screen: a capture-card output or a
// network-video send stream.
//
// The screen hands it its finished image once a frame. The stream converts
// the image on the GPU into the wire's pixel format in a shared surface
// (through a video texture), and once the GPU is done it sends the surface
// to the card or the network from the serial queue
// "com.zelo.decklink.output". It paces itself to its own frame period, keeps
// at most one frame in flight and never blocks the caller: a frame offered
// while one is in flight is dropped and counted.
//
// Ownership: the screen holds the output; every conversion in flight holds
// it too, so deleting an output whose conversion never completes returns
// after 500 ms and the late completion, if it comes, frees it.
//
// Threads: creation and deletion on the main thread, submission on the
// thread that ends the screen's frame, conversion on the shared worker pool,
// completions on the serial queue. Each statistic has one writer and is an
// atomic; the getters read them from any thread.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/SharedSurface.h"
#include "platform/capturecard/CaptureCard.h"
#include "platform/gpu/Metal.h"

namespace zelo {

inline constexpr int32_t kDeckLinkStream = 2;
inline constexpr int32_t kNDIStream = 3;

inline constexpr uint32_t kVideoOutputPixelFormat2vuy = 0x32767579;  // first character in the top byte
inline constexpr uint32_t kVideoOutputNdiUYVY = 0x59565955;          // first character in the lowest byte
inline constexpr uint32_t kVideoOutputNdiRGBA = 0x41424752;

inline constexpr uint64_t kVideoOutputResyncGapNs = 500'000'000;
inline constexpr auto kVideoOutputDeleteWait = std::chrono::milliseconds(500);
inline constexpr uint32_t kVideoOutputMaxBuffers = 2;

// 2 for '2vuy' and NDI UYVY, 4 for NDI RGBA, 0 for any other code.
uint32_t VideoOutputBytesPerPixel(uint32_t pixelFormat);

struct ZeloVideoOutput;
using ZeloVideoOutputPtr = std::shared_ptr<ZeloVideoOutput>;

// A capture-card output (kind 2: device, mode as `modeOrPeriod`) or a
// network-video stream (kind 3: no device, the frame period in ns). Null
// (logged) when the card offers no output or no sender can be made.
ZeloVideoOutputPtr createZeloVideoOutput(int32_t kind, const card::DevicePtr& device, const std::string& name,
                                         uint32_t width, uint32_t height, uint32_t pixelFormat,
                                         uint64_t modeOrPeriod, uint32_t bufferCount, uint32_t groupID,
                                         uint32_t requiredCount);
// Offers one finished frame (its texture) with its frame time; never waits.
void SubmitVideoOutputFrame(const ZeloVideoOutputPtr& output, const gpu::TexturePtr& image, uint64_t frameTimeNs);
// Sends nothing more: a frame in flight completes without reaching the card
// or the network (waited for at most 500 ms), and no new frame is taken. The
// screen stops an output so before disabling the card under it.
void StopZeloVideoOutput(const ZeloVideoOutputPtr& output);
// Waits at most 500 ms for the frame in flight, then lets the output go.
void DeleteZeloVideoOutput(ZeloVideoOutputPtr& output);

// ---- Sync groups and genlock (capture-card outputs only) ----
void setVideoOutputSyncGroupInfo(const ZeloVideoOutputPtr& output, bool grouped, uint32_t groupID,
                                 uint32_t requiredCount);
void SetVideoOutputLockToMaster(const ZeloVideoOutputPtr& output, bool on);
void SetVideoOutputGenlockMaster(const ZeloVideoOutputPtr& output, bool on);
void SetVideoOutputSyncSlot(const ZeloVideoOutputPtr& output, uint32_t slot);
void SetVideoOutputVerbose(const ZeloVideoOutputPtr& output, bool on);
void ResetVideoOutputScheduledPlayback(const ZeloVideoOutputPtr& output, const char* reason);
void ResetSyncGroupStartup(uint32_t groupID, const char* reason);
// The card's stream time at the output's time scale; false with zeros for a
// network stream, no device or no frame rate.
bool VideoOutputStreamTime(const ZeloVideoOutputPtr& output, int64_t* streamTime, int64_t* frameDuration,
                           int64_t* timeScale);

// ---- Statistics (a null output reads 0) ----
int32_t VideoOutputKind(const ZeloVideoOutputPtr& output);
uint32_t VideoOutputPixelFormat(const ZeloVideoOutputPtr& output);
int32_t VideoOutputDroppedSubmissions(const ZeloVideoOutputPtr& output);
int32_t VideoOutputDropsPerSecond(const ZeloVideoOutputPtr& output);
int32_t VideoOutputFrameErrors(const ZeloVideoOutputPtr& output);
int32_t VideoOutputErrorsPerSecond(const ZeloVideoOutputPtr& output);
int32_t VideoOutputCompletionRate(const ZeloVideoOutputPtr& output);
uint64_t VideoOutputFramesSubmitted(const ZeloVideoOutputPtr& output);
uint64_t VideoOutputCompletions(const ZeloVideoOutputPtr& output);
uint64_t VideoOutputFramesSent(const ZeloVideoOutputPtr& output);
uint64_t VideoOutputLastSubmitNs(const ZeloVideoOutputPtr& output);
uint64_t VideoOutputLastCompletionNs(const ZeloVideoOutputPtr& output);
uint64_t VideoOutputLastLatencyNs(const ZeloVideoOutputPtr& output);
uint64_t VideoOutputMaxLatencyNs(const ZeloVideoOutputPtr& output);
uint64_t VideoOutputFramePeriodNs(const ZeloVideoOutputPtr& output);
bool VideoOutputClockStarted(const ZeloVideoOutputPtr& output);
bool VideoOutputRateCompatible(const ZeloVideoOutputPtr& output);
uint32_t VideoOutputSyncSlot(const ZeloVideoOutputPtr& output);
bool VideoOutputGrouped(const ZeloVideoOutputPtr& output);
uint32_t VideoOutputGroupID(const ZeloVideoOutputPtr& output);
uint32_t VideoOutputRequiredCount(const ZeloVideoOutputPtr& output);
bool VideoOutputLockToMaster(const ZeloVideoOutputPtr& output);
bool VideoOutputGenlockMaster(const ZeloVideoOutputPtr& output);
bool VideoOutputCopyMode(const ZeloVideoOutputPtr& output);
// The card's reference status has its locked bit (capture-card outputs).
bool VideoOutputReferenceLocked(const ZeloVideoOutputPtr& output);
uint32_t VideoOutputBufferCount(const ZeloVideoOutputPtr& output);
// The send instance of a network stream.
void* VideoOutputStream(const ZeloVideoOutputPtr& output);
// The six timing values of the output-timing overlay: last submission,
// last completion, last and largest latency, frames submitted, completions.
void VideoOutputTimingValues(const ZeloVideoOutputPtr& output, uint64_t values[6]);

// The copy of a converted surface into a card frame (the completion's copy
// mode): `rows` rows of the shorter of the two strides, after both sizes are
// checked. Null reason: copied; else the reason it was not.
const char* CopySurfaceToCardFrame(const SharedSurfaceRef& surface, const card::VideoFramePtr& frame, uint32_t rows);

}  // namespace zelo
