// Layer progress and status time: the flat progress record of a layer and
// the conversions between status time, frames, DMX playheads and timecode.
#include <gtest/gtest.h>

#include <cstring>

#include "control/LayerProgress.h"
#include "control/ZeloObject.h"

namespace {

using namespace zelo;
using namespace zelo::control;

// Packed fields are read by value (a reference to one would be misaligned).
template <typename T>
T V(T v) {
  return v;
}

// Times are in 1/256 second: the default length 2560 is 10 s, the playhead 512 is at 2 s, and the
// in and out points are at 1 s and 9 s. Rates use the same scale, so 0x1E00 = 7680 is 30 fps.
// Multi-byte fields are stored big-endian, and codec has no terminating zero.
LayerDetail Detail(uint16_t fileRate, uint32_t length = 2560, uint8_t level = 255) {
  LayerDetail d;
  d.level = level;
  d.texlib = 3;
  d.texnum = 7;
  d.objlib = 1;
  d.objnum = 2;
  std::memcpy(d.codec, "Hap1", 4);
  std::strcpy(d.texname, "clip.mov");
  PutStatusBE16(d.width, 1920);
  PutStatusBE16(d.height, 1080);
  PutStatusBE32(d.length, length);
  PutStatusBE32(d.posn, 512);
  PutStatusBE32(d.in_pt, 256);
  PutStatusBE32(d.out_pt, 2304);
  PutStatusBE16(d.file_fps, fileRate);
  return d;
}

TEST(LayerProgress, FrameRatesByTheirCodes) {
  struct Case {
    uint16_t code;
    float fps;
  };
  // Codes near a nominal rate give that rate, not the bare quotient: 0x17F9 is 6137 / 256 = 23.973
  // but must read 23.976, and 0x180C is 24.05 but must read 24. The raw code is kept beside it in
  // fileFPS.
  for (const Case c : {Case{0x1DF8, 29.97f}, {0x1E00, 30}, {0x1800, 24}, {0x0F00, 15}, {0x17F9, 23.976f},
                       {0x180C, 24}, {0x3BF0, 59.94f}, {0x3C00, 60}, {0x1900, 25}}) {
    LayerProgressInfo p{};
    DecodeLayerStatus(&p, nullptr, Detail(c.code), true);
    EXPECT_FLOAT_EQ(V(p.fileFPS_float), c.fps) << std::hex << c.code;
    EXPECT_EQ(V(p.fileFPS), c.code);
  }
}

TEST(LayerProgress, DecodesEntryAndDetail) {
  LayerMediaStatus e;
  e.level = 51;
  e.allegiance = 4;
  e.media_folder = 9;
  e.media_file = 8;
  e.object_folder = 5;
  e.object_file = 6;
  e.flags = 0x03;
  LayerDetail d = Detail(0x1E00);
  d.tex_error_code = 0x10;
  LayerProgressInfo p{};
  DecodeLayerStatus(&p, &e, d, false);
  // The entry's flags and the detail's error code are merged into one word, together with 0x100,
  // which is also set when there is no entry.
  EXPECT_EQ(V(p.flags), 0x03 | 0x100 | 0x10);
  EXPECT_EQ(V(p.allegiance), 4);
  EXPECT_EQ(V(p.media), 9 * 256 + 8);
  EXPECT_EQ(V(p.object), 5 * 256 + 6);
  EXPECT_FLOAT_EQ(V(p.opacity), 51 / 255.0f);
  EXPECT_EQ(std::string(p.codec, 4), "Hap1");
  EXPECT_STREQ(p.texname, "clip.mov");
  EXPECT_EQ(V(p.trustFileFPS), 1);
  EXPECT_EQ(V(p.length), 2560u);
  EXPECT_EQ(V(p.inPoint), 256u);
  EXPECT_EQ(V(p.outPoint), 2304u);
  EXPECT_EQ(V(p.playHead), 512u);
  EXPECT_TRUE(V(p.validProgTimes));
  EXPECT_EQ(V(p.isRunning), 0);
  // Frame numbers follow from the times and the rate: 2560 / 256 * 30 = 300, the in point 256
  // gives 30 and the playhead 512 gives 60.
  EXPECT_EQ(V(p.fileFrameCount), 300u);
  EXPECT_EQ(V(p.fileInFrame), 30u);
  EXPECT_EQ(V(p.filePlayHead), 60u);
  EXPECT_EQ(V(p.width), 1920);
  EXPECT_EQ(V(p.height), 1080);

  // Without an entry: the detail's numbers, the allegiance left alone.
  p.allegiance = 77;
  // The record is reused, so this also shows that flags are written afresh: the 0x03 from the
  // earlier entry is gone below.
  DecodeLayerStatus(&p, nullptr, d, true);
  EXPECT_EQ(V(p.allegiance), 77);
  EXPECT_EQ(V(p.media), 3 * 256 + 7);
  EXPECT_EQ(V(p.object), 1 * 256 + 2);
  EXPECT_EQ(V(p.flags), 0x100 | 0x10);
}

TEST(LayerProgress, TimingIsValidOnlyWithoutErrorsWithARateAndALevel) {
  LayerProgressInfo p{};
  LayerMediaStatus e;
  e.flags = 0x80;  // never valid
  DecodeLayerStatus(&p, &e, Detail(0x1E00), true);
  EXPECT_FALSE(V(p.validProgTimes));
  EXPECT_EQ(V(p.fileFPS_float), 0);
  EXPECT_EQ(V(p.isRunning), 1);
  // Error codes 1 and 2 invalidate the timing and set flag 0x40, unlike the code 0x10 in the test
  // above, which left it valid.
  for (uint8_t error : {uint8_t{1}, uint8_t{2}}) {
    LayerDetail d = Detail(0x1E00);
    d.tex_error_code = error;
    DecodeLayerStatus(&p, nullptr, d, true);
    EXPECT_FALSE(V(p.validProgTimes)) << int(error);
    EXPECT_TRUE(V(p.flags) & 0x40);
  }
  DecodeLayerStatus(&p, nullptr, Detail(0x1E00, 2560, 0), true);
  EXPECT_FALSE(V(p.validProgTimes)) << "level 0";
  DecodeLayerStatus(&p, nullptr, Detail(0), true);
  EXPECT_FALSE(V(p.validProgTimes)) << "no rate";
  // A playing rate alone makes the timing valid, but no frames are counted.
  LayerDetail d = Detail(0);
  PutStatusBE16(d.play_fps, 0x1E00);
  DecodeLayerStatus(&p, nullptr, d, true);
  EXPECT_TRUE(V(p.validProgTimes));
  EXPECT_EQ(V(p.fileFPS_float), 0);
  EXPECT_EQ(V(p.fileFrameCount), 0u);
}

TEST(LayerProgress, FramesAndStatusTime) {
  // One is added to the time before scaling: (255 + 1) * 25 / 256 = 25, where 255 alone would give
  // 24.9.
  EXPECT_EQ(FramesFromStatusTime(255, 25), 25) << "u = 256, one whole second";
  EXPECT_EQ(FramesFromStatusTime(512, 30), 60);
  EXPECT_EQ(FramesFromStatusTime(512, 0), 0);
  EXPECT_EQ(FramesFromStatusTime(512, -5), 0);
  EXPECT_EQ(FramesFromStatusTime(-512, 30), -60) << "a difference of two times";
  // The largest status time does not wrap to 0 when one is added.
  EXPECT_EQ(FramesFromStatusTime(0xFFFFFFFFll, 1), 16777216);
  // A fraction above 0.99 counts as a whole frame.
  EXPECT_EQ(FramesFromStatusTime(253, 1), 1) << "0.992 of a frame";
  EXPECT_EQ(FramesFromStatusTime(252, 1), 0) << "0.988 of a frame";
  EXPECT_EQ(StatusTimeFromFrames(30, 30), 256u);
  // 256 / 3 = 85.3 is cut to 85. The added one brings it back to the same frame: 86 * 3 / 256 =
  // 1.008, so frame 1.
  EXPECT_EQ(StatusTimeFromFrames(1, 3), 85u);
  EXPECT_EQ(StatusTimeFromFrames(10, 0), 0u);
}

TEST(LayerProgress, DmxPlayheads) {
  LayerProgressInfo p{};
  DecodeLayerStatus(&p, nullptr, Detail(0x1E00), true);  // 300 frames
  EXPECT_EQ(PlayheadToDmx16(300, p), 65535) << "the last frame";
  EXPECT_EQ(PlayheadToDmx16(0, p), 0);
  EXPECT_EQ(PlayheadToDmx16(-5, p), 0);
  EXPECT_EQ(PlayheadToDmx16(400, p), 65535);
  EXPECT_EQ(PlayheadToDmx16(150, p), 32769) << "32768, plus one above 0.5";
  EXPECT_EQ(PlayheadFromDmx16(32768, p), 150);
  EXPECT_EQ(PlayheadFromDmx16(0, p), 0);
  LayerProgressInfo slow{};
  // Code 128 is 128 / 256 = 0.5 fps. Ten seconds would hold 5 frames, so the zero for frame 1 does
  // not come from rounding: such a slow rate yields no playhead.
  DecodeLayerStatus(&slow, nullptr, Detail(128), true);  // 0.5 fps
  EXPECT_EQ(PlayheadToDmx16(1, slow), 0);
  EXPECT_EQ(PlayheadFromDmx16(100, slow), 0);
  LayerProgressInfo one{};
  // 8 is just short of a frame at 30 fps; with the added one, 9 * 30 / 256 = 1.05 counts as one.
  DecodeLayerStatus(&one, nullptr, Detail(0x1E00, 8), true);  // one frame
  EXPECT_EQ(PlayheadFromDmx16(100, one), 0);
}

TEST(LayerProgress, TimecodeTexts) {
  EXPECT_EQ(FormatStatusTimecode(0, false, 0), "00:00:00:00");
  // 921600 is 3600 * 256, one hour. The extra 128 below is half a second: 129 * 25 / 256 = 12.6,
  // shown as frame 12.
  EXPECT_EQ(FormatStatusTimecode(921600, false, 25), "01:00:00:00");
  EXPECT_EQ(FormatStatusTimecode(921600 + 128, false, 25), "01:00:00:12");
  EXPECT_EQ(FormatStatusTimecode(256, true, 25), "-00:00:01:00");
  // The sign of the DMX value becomes the sign of the text. Full scale is all 250 frames, 10 s at
  // 25 fps; 32768 is half of them, frame 125 or 5 s.
  EXPECT_EQ(FormatPlayheadTimecode(-65535, 250, 25), "-00:00:10:00");
  EXPECT_EQ(FormatPlayheadTimecode(32768, 250, 25), "00:00:05:00");
  EXPECT_EQ(FormatPlayheadTimecode(100, 0, 25), "00:00:00:00");
  // A direct call without a rate: nothing to divide by.
  EXPECT_EQ(FormatPlayheadTimecode(100, 250, 0), "00:00:00:00");
  EXPECT_EQ(FormatPlayheadTimecode(100, 250, -1), "00:00:00:00");

  LayerProgressInfo p{};
  DecodeLayerStatus(&p, nullptr, Detail(0x1900), true);  // 25 fps, 10 s
  EXPECT_EQ(FormatLayerTime(256, p, false), "00:00:01:00");
  // The frame display is a global switch that turns times into an eight-digit frame count. It is
  // switched back at once because the checks after it expect timecode.
  SetFrameDisplay(true);
  EXPECT_EQ(FormatLayerTime(256, p, false), "00000025");
  SetFrameDisplay(false);
  EXPECT_EQ(FormatLayerPlayheadTimecode(65535, p), "00:00:10:00");
  LayerProgressInfo none{};
  EXPECT_EQ(FormatLayerPlayheadTimecode(65535, none), "00:00:00:00");
}

TEST(LayerProgress, ServerObjectGivesLayersZeroToTwoAfterAStatus) {
  ZeloObject server("Zelo test");
  ServerStatusRecord r{};
  r.layercount = 4;
  LayerProgressInfo p;
  // The 0xAB fill makes bytes that a call leaves untouched visible.
  std::memset(&p, 0xAB, sizeof p);
  EXPECT_EQ(server.layerProgressInfo(&p, 0), -1) << "no status yet";
  server.setGeneralStatus(r);
  server.setGeneralStatusArrived(1000);
  server.setLayerDetailStatus(Detail(0x1E00), 0);
  EXPECT_EQ(server.layerProgressInfo(&p, 0), 0);
  EXPECT_EQ(V(p.media), 3 * 256 + 7);
  std::memset(&p, 0xAB, sizeof p);
  // Layer 3 is refused although the status reports four layers. The loop below checks that a
  // refused call still clears the whole record, so a caller never sees stale values.
  EXPECT_EQ(server.layerProgressInfo(&p, 3), -1);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&p);
  for (size_t i = 0; i < sizeof p; ++i) ASSERT_EQ(bytes[i], 0) << i;
}

}  // namespace
