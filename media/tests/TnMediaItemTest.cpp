// The layer media deck: the commands it posts, the sources it opens, its
// effect slots, its hand-over counts and the helpers of its image pipeline.
#include "media/TnMediaItem.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "media/MediaServices.h"
#include "media/Player.h"
#include "media/PlayerEngine.h"
#include "media/tests/MediaTestLibrary.h"

namespace {

using namespace zelo;
using namespace zelo::media;
using decktest::TestLibrary;

// A deck whose player is a record without its thread: the commands it
// posts stay in the ring for the test to read.
struct RecordedDeck {
  // The deck is declared before p because the record is built on the deck's own handle.
  TnMediaItem deck;
  qt_player* p = nullptr;
  // The handle is registered first and the record is then made for it, the same order a real
  // player would need. No thread reads the ring, so only take() moves the read index.
  RecordedDeck() {
    deck.RegisterHandle();
    p = MakePlayerRecord(deck.handle(), 64, 64);
  }
  // (code, value) of the commands queued since the last call.
  std::vector<std::pair<uint32_t, int32_t>> take() {
    std::vector<std::pair<uint32_t, int32_t>> out;
    // The write position is the low 16 bits of indexWord, so the upper bits are masked off before
    // it is compared with the read index.
    const uint32_t w = p->indexWord.load() & 0xFFFF;
    // The index wraps at the end of the ring: with the read index on the last slot and w at 1, the
    // loop visits the last slot and then slot 0. Equal positions mean an empty ring and give an
    // empty list.
    for (uint32_t r = p->readIndex.load(); r != w; r = (r + 1) % kCommandRingSize)
      out.emplace_back(p->commands[r].code, p->commands[r].value);
    // Moving the read index up to the write position empties the ring, so the next call returns
    // only commands posted after this one.
    p->readIndex.store(w);
    return out;
  }
  // Counting goes through take() and so drains every queued command, not just those with this
  // code. A test that needs two codes from one batch has to call take() once and look at the
  // result.
  size_t count(uint32_t code) {
    size_t n = 0;
    for (auto [c, v] : take()) n += c == code;
    return n;
  }
};

// Deck services for one test, emptied again at its end.
struct ScopedDeckServices {
  // The services are global to the program and their lambdas capture locals of the test by
  // reference. Declare this after those locals, so that the empty set is installed before they go
  // out of scope.
  explicit ScopedDeckServices(MediaDeckServices s) { SetMediaDeckServices(std::move(s)); }
  ~ScopedDeckServices() { SetMediaDeckServices({}); }
};

// The crop gives the solid colour an extent with its origin at (0, 0), which lets tests compare
// sizes and tell images apart by object.
ifx::Image Sized(double w, double h) {
  return ifx::Image::solid({1, 0, 0, 1}).cropped({0, 0, w, h});
}

// The layer index counts from 0 and the name from 1, so index 2 becomes "3". The second argument
// picks the letter: 0 gives b and 1 gives a.
TEST(TnMediaItem, SetLayerNamesTheDeckAndTellsThePlayer) {
  RecordedDeck d;
  EXPECT_TRUE(d.deck.SetLayer(2, 0));
  EXPECT_EQ(d.deck.name(), "3b");
  EXPECT_EQ(d.p->layerIndex.load(), 2);
  EXPECT_EQ(d.deck.layerBit(), 1u << 2);
  d.deck.SetLayer(2, 1);
  EXPECT_EQ(d.deck.name(), "3a");
}

TEST(TnMediaItem, ATimecodeIsSentOnceAndReSentOnlyWhenItNamesAStart) {
  TestLibrary lib;
  lib.add(0x0101, kTypeMovie);
  RecordedDeck d;
  EXPECT_TRUE(d.deck.SetTimecode(0x01020304));
  EXPECT_EQ(d.count(kCmdTimecode), 1u);
  // The same value again returns false and posts nothing, so the return value tells whether a
  // command went out.
  EXPECT_FALSE(d.deck.SetTimecode(0x01020304));
  EXPECT_EQ(d.count(kCmdTimecode), 0u);

  MediaSelection s;
  s.fileNumber = 0x0101;
  EXPECT_TRUE(d.deck.OpenMedia(s, {1, 2, 3, 4}, 5));
  auto queued = d.take();
  // Opening posts two commands, and their order matters: the open comes first, so that the
  // timecode after it reaches the newly opened clip.
  ASSERT_EQ(queued.size(), 2u);
  EXPECT_EQ(queued[0].first, kCmdOpen);
  EXPECT_EQ(queued[1], (std::pair<uint32_t, int32_t>{kCmdTimecode, 0x01020304}));
  EXPECT_EQ(d.deck.options().option[2], 3);
  EXPECT_EQ(d.deck.descriptor().stateWord, 1u);
  EXPECT_EQ(d.deck.folder(), 1);
  EXPECT_EQ(d.deck.file(), 1);

  // With these three values stored, an open posts no timecode after it, unlike 0x01020304 above.
  for (uint32_t tc : {0u, 0xFE000010u, 0xFF000020u}) {
    d.deck.SetTimecode(tc);
    // Drains whatever SetTimecode itself posted, so the count below sees only what OpenMedia adds.
    d.take();
    EXPECT_TRUE(d.deck.OpenMedia(s, {}, 5));
    EXPECT_EQ(d.count(kCmdTimecode), 0u) << std::hex << tc;
  }
}

// Each setter reports whether the player took the value, but stores it in the deck either way. A
// false result therefore does not mean that the setting was lost.
TEST(TnMediaItem, ADeckWithoutPlayerAnswersNoButKeepsItsSettings) {
  TnMediaItem deck;  // no player made
  EXPECT_FALSE(deck.SetLayer(0, 1));
  EXPECT_EQ(deck.name(), "1a");
  EXPECT_FALSE(deck.SetPlayMode(12));
  EXPECT_EQ(deck.playMode, 12);
  EXPECT_FALSE(deck.SetPlaySpeed(100));
  EXPECT_FALSE(deck.SetMediaOption3(7));
  EXPECT_EQ(deck.options().option[3], 7);
  EXPECT_FALSE(deck.SetInFrame(3));
  EXPECT_FALSE(deck.SetOutFrame(4));
  EXPECT_FALSE(deck.SetTimecode(5));
  EXPECT_EQ(deck.timecode(), 5u);
  EXPECT_FALSE(deck.SetActive(true));
  EXPECT_TRUE(deck.active());
  EXPECT_FALSE(deck.Close());
  EXPECT_FALSE(deck.PostCommand(kCmdRestart, 0, nullptr, 0));
}

TEST(TnMediaItem, RecordBytesReachTheirOptions) {
  // Every value equals the number of its record byte, which makes the crossing visible below: the
  // first argument counts from byte 19, and the bytes land swapped in pairs, 19 and 20 in options
  // 1 and 0, 21 and 22 in options 3 and 2.
  RecordedDeck d;
  d.deck.SetOption(0, 19);  // record byte 19: the sync group
  d.deck.SetOption(1, 20);  // byte 20: the timecode offset
  d.deck.SetOption(2, 21);  // byte 21: player command 9
  d.deck.SetOption(3, 22);  // byte 22: the frame-blend mode
  EXPECT_EQ(d.deck.options().option[0], 20);
  EXPECT_EQ(d.deck.options().option[1], 19);
  EXPECT_EQ(d.deck.options().option[2], 22);
  EXPECT_EQ(d.deck.options().option[3], 21);
  // Of the four bytes only byte 21 is posted to the player; the other three change the deck alone.
  EXPECT_EQ(d.take(), (std::vector<std::pair<uint32_t, int32_t>>{{kCmdMediaOption, 21}}));
}

TEST(TnMediaItem, EffectSlotsAndTheirExtensions) {
  TnMediaItem deck;
  const uint8_t a[6] = {7, 1, 2, 3, 4, 5};
  // Slot 4 lies past the last slot and the next call passes no data. Both are ignored, so all four
  // slots still read as zeros.
  deck.SetEffectSlot(a, 4);
  deck.SetEffectSlot(nullptr, 0);
  for (int s = 0; s < 4; ++s) EXPECT_EQ(deck.effectBlock(s), (std::array<uint8_t, 6>{})) << s;

  // 0xFF in slot 0 is kept but extends nothing.
  const uint8_t ext0[6] = {0xFF, 9, 9, 9, 9, 9};
  deck.SetEffectSlot(ext0, 0);
  EXPECT_EQ(deck.effectBlock(0)[0], 0xFF);
  EXPECT_EQ(deck.effect(0).parameterValues(), (std::array<int32_t, 10>{}));
  EXPECT_EQ(deck.effect(0).modifiers(), (std::array<uint8_t, 5>{}));

  // Slot 1 = 0xFF extends slot 0 with its five values, in either order of arrival.
  const uint8_t ext1[6] = {0xFF, 6, 7, 8, 9, 10};
  // Byte 0 of a slot is its effect number and bytes 1 to 5 are its modifiers, which also become
  // parameters 0 to 4.
  deck.SetEffectSlot(a, 0);
  EXPECT_EQ(deck.effect(0).modifiers(), (std::array<uint8_t, 5>{1, 2, 3, 4, 5}));
  // The five bytes after 0xFF fill parameters 5 to 9 of the slot before it, so slot 0 now has all
  // ten.
  deck.SetEffectSlot(ext1, 1);
  EXPECT_EQ(deck.effect(0).parameterValues(), (std::array<int32_t, 10>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  const uint8_t b[6] = {7, 11, 12, 13, 14, 15};
  // Slot 0 is rewritten while slot 1 still holds its extension: parameters 0 to 4 change to 11 to
  // 15, and 5 to 9 keep 6 to 10.
  deck.SetEffectSlot(b, 0);
  EXPECT_EQ(deck.effect(0).parameterValues(), (std::array<int32_t, 10>{11, 12, 13, 14, 15, 6, 7, 8, 9, 10}));
}

TEST(TnMediaItem, CopyLayerSources) {
  TestLibrary lib;
  lib.add(0xFF01, kTypeLayerCopy, 0, "", "Layer 1");                     // layer index 0
  lib.add(0xFF02, kTypeLayerCopy, 1 | kCopyComposedOrOpaque, "", "L2");  // layer 1, composed image
  lib.add(0xFF05, kTypeLayerCopy, 4);                                    // no such layer
  int source = 0;                                                        // stands for the source layer
  bool sourcePending = true;
  ifx::Image sourceImage;
  std::vector<int> asked;
  MediaDeckServices s;
  // Only layer indexes 0 and 1 resolve. The record with aux 4 gets null here, which is how the
  // deck learns that the layer does not exist.
  s.layerAt = [&](int i) -> void* { return i == 0 || i == 1 ? &source : nullptr; };
  s.layerImage = [&](void*, int which) {
    asked.push_back(which);
    return sourceImage;
  };
  s.layerSourcePending = [&](void*) { return sourcePending; };
  ScopedDeckServices services(s);

  TnMediaItem deck;
  deck.SetLayer(0, 0);
  MediaSelection sel;
  sel.fileNumber = 0xFF01;  // the deck's own layer
  // A layer cannot copy itself. The open fails and mediaKind stays 0, yet the deck counts as open
  // and stays pending, so isOpen() alone does not mean that there is a source.
  EXPECT_FALSE(deck.OpenMedia(sel, {}, 0));
  EXPECT_EQ(deck.mediaKind, 0);
  EXPECT_TRUE(deck.isOpen());
  EXPECT_TRUE(deck.pending);

  sel.fileNumber = 0xFF05;
  EXPECT_FALSE(deck.OpenMedia(sel, {}, 0));
  EXPECT_EQ(deck.mediaKind, 0);

  sel.fileNumber = 0xFF02;
  EXPECT_TRUE(deck.OpenMedia(sel, {}, 0));
  EXPECT_EQ(deck.mediaKind, kMediaKindCopyLayer);
  EXPECT_EQ(deck.copyLayerSource(), &source);
  EXPECT_TRUE(deck.UpdateFrameImages());
  // For a copied layer, pending follows the source: it stays set while layerSourcePending answers
  // true and clears at the first UpdateFrameImages after that changes.
  EXPECT_TRUE(deck.pending);
  EXPECT_FALSE(deck.GetOutputImage(true, true));  // the source has no image yet
  sourcePending = false;
  // The layerImage lambda captures sourceImage by reference, so this assignment is what the next
  // request returns.
  sourceImage = Sized(32, 16);
  deck.UpdateFrameImages();
  EXPECT_FALSE(deck.pending);
  const ifx::Image out = deck.GetOutputImage(true, true);
  ASSERT_TRUE(out);
  EXPECT_EQ(out.extent(), (ifx::Rect{0, 0, 32, 16}));
  EXPECT_EQ(asked.back(), 1);  // bit 0x200: the composed image
  EXPECT_FALSE(deck.IsOutputSuppressed());
}

TEST(TnMediaItem, CopyOutputSources) {
  TestLibrary lib;
  lib.add(0xFF10, kTypeOutputCopy, 1);                         // mix 2
  lib.add(0xFF11, kTypeOutputCopy, 2 | kCopyEffectsOrOpaque);  // mix 3, opaque
  lib.add(0xFF12, kTypeOutputCopy, 2 | kCopyComposedOrOpaque);
  std::vector<std::pair<int, bool>> asked;
  MediaDeckServices s;
  // The aux value counts mixes from 0 and the services from 1, so aux 1 asks for mix 2 and aux 2
  // for mix 3. Only mix 3 has a screen here, which is why the first open fails.
  s.screenForMix = [](int mix) { return mix == 3; };
  s.outputCopyValid = [](int) { return true; };
  s.outputCopyImage = [&](int mix, bool opaque) {
    asked.emplace_back(mix, opaque);
    return Sized(8, 8);
  };
  ScopedDeckServices services(s);

  TnMediaItem deck;
  MediaSelection sel;
  sel.fileNumber = 0xFF10;
  EXPECT_FALSE(deck.OpenMedia(sel, {}, 0));
  EXPECT_EQ(deck.mediaKind, 0);
  // The two records differ only in their flag, and either flag asks for the opaque image.
  for (uint16_t n : {0xFF11, 0xFF12}) {
    sel.fileNumber = n;
    EXPECT_TRUE(deck.OpenMedia(sel, {}, 0));
    EXPECT_EQ(deck.copyOutputMix(), 3);
    EXPECT_TRUE(deck.UpdateFrameImages());
    EXPECT_FALSE(deck.pending);
    EXPECT_TRUE(deck.GetOutputImage(true, true));
  }
  // Two passes leave exactly two requests, so one update and one output together fetch the image
  // once.
  EXPECT_EQ(asked, (std::vector<std::pair<int, bool>>{{3, true}, {3, true}}));
}

// Deck services of a copy-layer source that always has a picture.
MediaDeckServices CopySource(int* source) {
  // layerImage is left for the test to fill in. layerAt returns the same source for every index,
  // so layer index 8 resolves without a real layer there.
  MediaDeckServices s;
  s.layerAt = [source](int) -> void* { return source; };
  s.layerSourcePending = [](void*) { return false; };
  return s;
}

// A copy-layer deck of layer `index` showing layer 9 (services installed first).
struct CopyDeck {
  TnMediaItem deck;
  explicit CopyDeck(int index) {
    // The decks use index 0 or 1 while the record names index 8, so the refusal to copy the deck's
    // own layer does not apply.
    deck.SetLayer(index, 0);
    MediaSelection sel;
    sel.fileNumber = 0xFF09;
    // An ASSERT macro returns from its function, which a constructor does not allow, so a failed
    // open is only recorded here.
    EXPECT_TRUE(deck.OpenMedia(sel, {}, 0));
  }
};

TEST(TnMediaItem, YuvAndInterlacedFramesAreConverted) {
  TestLibrary lib;
  lib.add(0xFF09, kTypeLayerCopy, 8 | kCopyEffectsOrOpaque);
  int source = 0;
  ifx::Image image;
  MediaDeckServices s = CopySource(&source);
  s.layerImage = [&](void*, int) { return image; };
  ScopedDeckServices services(s);
  CopyDeck d(0);
  // The values of the properties decide, not their presence: a nonzero is_yuv or a true
  // deinterlace brings a conversion, while the last case carries both keys switched off and passes
  // through.
  struct Case {
    ifx::Properties properties;
    bool converted;
  } cases[] = {
      {{}, false},
      {{{"is_yuv", std::int64_t{1}}, {"cspace", std::int64_t{0x52373039}}}, true},
      {{{"deinterlace", true}}, true},
      {{{"is_yuv", std::int64_t{0}}, {"deinterlace", false}}, false},
  };
  for (const Case& c : cases) {
    // The layerImage lambda reads this variable by reference, so each case feeds its own image
    // through the one open deck.
    image = Sized(16, 8).withProperties(c.properties);
    const ifx::Image out = d.deck.GetOutputImage(true, true);
    ASSERT_TRUE(out);
    // The frame image stays the unconverted source object; the conversion appears only in the
    // output, as an Apply node at its root.
    EXPECT_TRUE(d.deck.FrameImage(1).sameObject(image));
    EXPECT_EQ(out.node()->kind == ifx::ImageNode::Kind::Apply, c.converted) << c.properties.size();
  }
}

TEST(TnMediaItem, BurnInFollowsTheGlobalMastersControlChannel) {
  int source = 0;
  // The pair is the control value and a layer choice. 228 switches the burn-in on and 227 leaves
  // it off; choice 0 means both layers, and 2 means the second layer, whose index is 1.
  std::pair<int, int> control{228, 0};
  const ifx::Image plain = Sized(320, 200);
  TestLibrary lib;
  lib.add(0xFF09, kTypeLayerCopy, 8 | kCopyEffectsOrOpaque);
  MediaDeckServices s = CopySource(&source);
  s.layerImage = [&](void*, int) { return plain; };
  s.globalControl = [&] { return control; };
  ScopedDeckServices services(s);
  // The decks open their source while being constructed, so the services must already be
  // installed.
  CopyDeck layer1(0), layer2(1);
  struct Case {
    std::pair<int, int> control;
    bool first, second;
  } cases[] = {{{228, 0}, true, true}, {{228, 2}, false, true}, {{227, 0}, false, false}};
  for (const Case& c : cases) {
    control = c.control;
    const ifx::Image out1 = layer1.deck.GetOutputImage(true, true);
    const ifx::Image out2 = layer2.deck.GetOutputImage(true, true);
    ASSERT_TRUE(out1 && out2);
    // Without a burn-in the deck hands back the very object it was given, so comparing objects is
    // enough to detect the drawing.
    EXPECT_EQ(!out1.sameObject(plain), c.first) << c.control.first << " " << c.control.second;
    EXPECT_EQ(!out2.sameObject(plain), c.second) << c.control.first << " " << c.control.second;
  }
  ASSERT_TRUE(layer2.deck.burnIn());
  EXPECT_GE(layer2.deck.burnIn()->draws(), 3);  // the three lines
}

uint64_t gSecond = 1000;
// Reads a global, so a test moves the time by assigning to gSecond.
uint64_t TestSecond() {
  return gSecond;
}

TEST(TnMediaItem, HandOverCountsMoveWithinTheirSecond) {
  SetWallClockSecondSource(TestSecond);
  TnMediaItem deck;
  deck.SetHandoverCount(5);
  EXPECT_EQ(deck.frameCount(), 5);
  EXPECT_EQ(deck.handoverSecond(), 1000u);
  // A count of 0 does not overwrite the 5 set before it, so the earlier hand-over can still be
  // taken.
  deck.SetHandoverCount(0);
  EXPECT_EQ(deck.frameCount(), 5);
  EXPECT_EQ(deck.handoverSecond(), 1000u);
  // The clock still reads 1000, the second in which the count was set, so the whole count is
  // handed over and the deck is marked as changed.
  EXPECT_EQ(deck.TakeHandoverCount(), 5);
  EXPECT_TRUE(deck.activeChanged());
  deck.SetHandoverCount(4);
  // The count of 4 was set in second 1000 and is taken in 1001. It has expired, so the take
  // returns 0 and clears the stored count as well.
  gSecond = 1001;
  EXPECT_EQ(deck.TakeHandoverCount(), 0);
  EXPECT_EQ(deck.frameCount(), 0);
  // The clock source outlives this test, so the test's own function has to be taken out again.
  SetWallClockSecondSource(nullptr);
}

TEST(TnMediaItem, ResumeAndRestartOnlyForMoviesWorthIt) {
  TestLibrary lib;
  lib.add(0x0101, kTypeMovie);
  RecordedDeck d;
  MediaSelection sel;
  sel.fileNumber = 0x0101;
  ASSERT_TRUE(d.deck.OpenMedia(sel, {}, 0));
  // Removes the open command, so the later checks see only what resume and suspend post.
  d.take();
  d.deck.pending = false;
  // One frame has nothing to play on to: the resume is refused, pending stays clear and no command
  // is queued. Two frames are the smallest clip that resumes.
  d.p->timing.frameCount = 1;
  EXPECT_FALSE(d.deck.ResumePlayback());
  EXPECT_FALSE(d.deck.pending);
  EXPECT_TRUE(d.take().empty());
  d.p->timing.frameCount = 2;
  d.p->state.store(kStatePlaying);  // a player that is not playing drops a resume
  EXPECT_TRUE(d.deck.ResumePlayback());
  EXPECT_TRUE(d.deck.pending);
  EXPECT_TRUE(d.deck.SuspendPlayback());
  EXPECT_EQ(d.take(), (std::vector<std::pair<uint32_t, int32_t>>{{kCmdResume, 0}, {kCmdSuspend, 0}}));
  // With the clip closed there is no movie left to act on, so both calls return false.
  d.deck.Close();
  EXPECT_FALSE(d.deck.SuspendPlayback());
  EXPECT_FALSE(d.deck.Restart());
}

TEST(FrameBlend, AmountByMode) {
  constexpr double hz60 = 1.0 / 60;
  // An amount of 1 or more means no blend. Modes between the extremes scale the fraction by 255 /
  // mode, so mode 127 turns 0.3 into about 0.602 and 0.6 into about 1.205. Mode 255 compares frame
  // periods: equal to the output's it gives 1, and in the other rows with a period it gives the
  // plain fraction.
  struct Case {
    int mode;
    double f, framePeriod;
    double amount;
  } cases[] = {
      {0, 0.3, hz60, 1},                  // never blends
      {254, 0.3, hz60, 0.3},              // the lookup fraction
      {127, 0.3, hz60, 0.3 * 255 / 127},  // blends while below 1
      {127, 0.6, hz60, 0.6 * 255 / 127},  // at or above 1: no blend
      {255, 0.3, hz60, 1},                // 60 fps on 60 Hz
      {255, 0.3, 1.0 / 50, 0.3},          // 50 fps
      {255, 0.3, 1.0 / 100, 0.3},         // 100 fps
      {255, 0.3, 1.0 / 30, 0.3},          // half the output rate
      {255, 0.3, 1.0 / 24, 0.3},          // below half
      {255, 0.3, 0, 1},                   // no frame duration
  };
  for (const Case& c : cases)
    EXPECT_NEAR(FrameBlendAmount(c.mode, c.f, c.framePeriod, hz60), c.amount, 1e-4)
        << c.mode << " " << c.framePeriod;
  // The scaled amount is not cut off at 1, so callers must test for 1 or more rather than for
  // equality.
  EXPECT_GE(FrameBlendAmount(127, 0.6, hz60, hz60), 1.0);
  // Unscaled, -0.5 would become -1.275 in mode 100; a negative fraction is held at 0.
  EXPECT_EQ(FrameBlendAmount(100, -0.5, hz60, hz60), 0.0);
}

TEST(FrameBlend, BurnInTimecodes) {
  // The first case is 3723.04 s: 1 h, 2 min and 3 s, with 0.04 s x 25 = frame 1. In the second,
  // 0.999 s x 30 = 29.97 rounds to frame 30, which does not exist at that rate and so becomes the
  // next second.
  struct Case {
    uint64_t ns;
    double fps;
    const char* text;
  } cases[] = {
      {3'723'040'000'000, 25, "01:02:03:01"},
      {999'000'000, 30, "00:00:01:00"},        // carries into the next second
      {3'599'999'000'000, 30, "01:00:00:00"},  // and on into the hour
      {1'500'000'000, 0, "00:00:01:00"},       // a live input has no rate
      {1'500'000'000, 2000, "00:00:01:00"},    // nor one of frames shorter than a millisecond
  };
  for (const Case& c : cases) {
    const auto text = FormatBurnInTimecode(c.ns, c.fps);
    EXPECT_STREQ(text.data(), c.text) << c.ns << " at " << c.fps;
    // The text hh:mm:ss:ff has 11 characters, so its terminator sits at index 11.
    EXPECT_EQ(text[11], 0);
  }
}

TEST(FrameBlend, CropRectangles) {
  const ifx::Image frame = Sized(1920, 1080);
  // With no value above 1 the numbers are fractions of the frame: 0.25 x 1920 = 480 and 0.5 x 1920
  // = 960.
  EXPECT_EQ(CropFrameImage(frame, 0.25, 0, 0.5, 1).extent(), (ifx::Rect{480, 0, 960, 1080}));
  // A width or height of 0 means no crop, and the same image object comes back.
  EXPECT_TRUE(CropFrameImage(frame, 0.1, 0.1, 0, 1).sameObject(frame));
  EXPECT_TRUE(CropFrameImage(frame, 0.1, 0.1, 0.5, 0).sameObject(frame));
  // Any value above 1: pixels, y from the top of the picture.
  EXPECT_EQ(CropFrameImage(frame, 100, 80, 640, 360).extent(), (ifx::Rect{100, 640, 640, 360}));
}

uint64_t gCleanupNow = 0;
uint64_t CleanupClock() {
  return gCleanupNow;
}

TEST(FrameBlend, LiveWrappersGoInBatchesTwoGenerationsLate) {
  // The cleanup queue is shared by the whole program, so it is emptied before its sizes are
  // checked.
  ResetPixelBufferCleanup();
  SetPixelBufferCleanupClock(CleanupClock);
  gCleanupNow = 1'000'000'000;
  std::vector<std::weak_ptr<void>> first;
  // The lambda drops its own reference on return. From then on only the queue keeps the wrapper
  // alive, and the weak pointers show when it lets go.
  auto file = [&](std::vector<std::weak_ptr<void>>* keep) {
    auto w = std::make_shared<int>(1);
    if (keep) keep->emplace_back(w);
    ZeloPixelBufferCleanup(w);
  };
  for (int i = 0; i < 128; ++i) file(&first);
  EXPECT_EQ(PixelBufferCleanupSizes().recent, 128u);
  // One nanosecond more than 3 s. A generation closes when something is filed after that age, not
  // by the passing of time alone.
  gCleanupNow += 3'000'000'001;
  file(nullptr);  // the first generation closes
  EXPECT_EQ(PixelBufferCleanupSizes().older, 128u);
  for (const auto& w : first) EXPECT_FALSE(w.expired());
  // Together with the wrapper that closed the first generation, this makes 128 in the second.
  for (int i = 0; i < 127; ++i) file(nullptr);
  gCleanupNow += 1'000'000'000;  // not yet 3 s into the second generation
  // The second generation has its 128 wrappers but is only 1 s old, so it stays open and the first
  // one is still held.
  file(nullptr);
  for (const auto& w : first) EXPECT_FALSE(w.expired());
  // The second generation is now 3,000,000,001 ns old. The next filing closes it and frees the
  // first, which has by then waited through two closings.
  gCleanupNow += 2'000'000'001;
  auto again = std::make_shared<int>(2);
  std::weak_ptr<void> againWeak = again;
  ZeloPixelBufferCleanup(again);
  for (const auto& w : first) EXPECT_TRUE(w.expired());
  again.reset();
  EXPECT_FALSE(againWeak.expired());  // the one filed now is kept
  // Both the clock and the queue are global, so they are put back for the tests that follow.
  SetPixelBufferCleanupClock(nullptr);
  ResetPixelBufferCleanup();
}

}  // namespace
