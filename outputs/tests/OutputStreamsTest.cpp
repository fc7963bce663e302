// The capture-card and network-video helpers of the output screens: the
// standard sizes of the card modes, the sender's stream name and its period.
#include <gtest/gtest.h>

#include "outputs/streams/CaptureCardOutputs.h"
#include "outputs/streams/NetworkVideoOutputs.h"

namespace {

using namespace zelo;

// Checks the helpers behind capture-card and network-video outputs as plain calls, with no screen
// or device set up. Card modes go in as four-character codes packed with the first character in
// the highest byte, and come back as a frame size or as text. The network-video half checks how a
// stream name is filtered and cut, and how display rate, setting and division give a frame period.
constexpr uint32_t Code(const char (&s)[5]) {
  return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) | (uint32_t(uint8_t(s[2])) << 8) |
         uint32_t(uint8_t(s[3]));
}

TEST(CaptureCardOutputs, DefaultSizesByMode) {
  struct Case {
    const char* mode;
    int w, h;
  };
  const Case cases[] = {
      {"pal ", 720, 576},  {"hp59", 1280, 720},  {"Hp30", 1920, 1080}, {"24ps", 1920, 1080},
      {"2d23", 2048, 1080}, {"2d26", 720, 486},  {"2d29", 2048, 1080}, {"2d60", 2048, 1080},
      {"2k25", 2048, 1556}, {"4k25", 3840, 2160}, {"4k26", 720, 486},  {"4k30", 3840, 2160},
      {"4d24", 4096, 2160}, {"8k59", 7680, 4320}, {"8d23", 8192, 4320}, {"8d27", 720, 486},
      {"xxxx", 720, 486},
  };
  for (const Case& c : cases) {
    // Code accepts only an array of five chars, so the mode is copied out of its pointer and given
    // a terminator.
    char m[5] = {c.mode[0], c.mode[1], c.mode[2], c.mode[3], 0};
    const DeckLinkSize s = DefaultDeckLinkSize(Code(m));
    EXPECT_EQ(s.width, c.w) << c.mode;
    EXPECT_EQ(s.height, c.h) << c.mode;
  }
  EXPECT_EQ(FourCCText(Code("Hp30")), "Hp30");
}

TEST(CaptureCardOutputs, NoBackendMeansNoDeviceAndNoInterfaces) {
  std::string name = "untouched";
  EXPECT_EQ(FindDeckLinkOutputByID(42, &name), nullptr);
  EXPECT_TRUE(ListDeckLinkInterfaces(1).isArray());
  EXPECT_EQ(ListDeckLinkInterfaces(1).size(), 0u);
}

TEST(NetworkVideoOutputs, StreamNamesKeepPermittedCharactersAndAtMost25) {
  EXPECT_EQ(NdiStreamName("Zelo Player stage-left.local"), "Zelo Player stage-left.lo");
  // The umlaut and the slash are dropped, not replaced.
  EXPECT_EQ(NdiStreamName("Zelo Player büro/1"), "Zelo Player bro1");
  EXPECT_EQ(NdiStreamName(std::string(40, 'a')).size(), kMaxNdiStreamNameLength);
  EXPECT_EQ(NdiStreamName("short"), "short");
}

TEST(NetworkVideoOutputs, FramePeriods) {
  struct Case {
    double displayHz;
    int pref, division;
    uint64_t period;
  };
  // Doubling the truncated 16'666'666 would give 33'333'332, so the expected 33'333'333 needs the
  // division applied before the fraction is cut.
  const Case cases[] = {
      {120, 0, 2, 33'333'333},  // 120 Hz halves to 60, times a division of 2
      {120, 0, 1, 16'666'666},  {0, 0, 3, 33'333'333},  // no refresh: 30 Hz, not divided
      {60, 3, 2, 40'000'000},                            // 25 Hz from the setting
      {60, 8, 2, 33'333'333},   {60, 1, 1, 41'708'333},  {60, 9, 1, 16'666'666},
  };
  for (const Case& c : cases)
    EXPECT_EQ(NdiFramePeriodNs(c.displayHz, c.pref, c.division), c.period)
        << c.displayHz << " " << c.pref << " " << c.division;
}

}  // namespace
