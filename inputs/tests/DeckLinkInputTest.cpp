// The capture-card source of a video input on the stand-in card: opening by
// position and by id, the failures and their status texts, frames reaching
// the input, loss of signal, format and colour changes, the card going and
// coming back; and the software conversions and row copies of the path.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <thread>
#include <tuple>

#include "app/AppServices.h"
#include "core/UserDefaults.h"
#include "inputs/DeckLinkInput.h"
#include "inputs/tests/VideoInputTestSupport.h"
#include "platform/capturecard/CardQueries.h"
#include "platform/capturecard/StandInCard.h"
#include "testkit/TempDir.h"

namespace {

namespace fs = std::filesystem;
using namespace zelo;
using namespace vinputtest;

constexpr uint64_t kSecondCardID = card::kStandInPersistentIdBase + 2;

// Every value is a string, numbers included. A uid of "0" leaves the choice of card to sourceID, a
// position counted from zero; another uid is looked up in the card history. Colour "0" gives
// '2vuy', "1" 10-bit RGB and "2" 10-bit YUV.
Value CardSettings(const std::string& sourceID, const std::string& format, const std::string& uid = "0",
                   const std::string& colour = "0") {
  return Value::dictionary({{"SourceType", "Blackmagic"},
                            {"SourceID", sourceID},
                            {"DeckLinkUID", uid},
                            {"SourceFormat", format},
                            {"ColorFormat", colour}});
}

class DeckLinkInputs : public GpuTest {
 protected:
  static void SetUpTestSuite() {
    GpuTest::SetUpTestSuite();
    MainQueue::setMainThread();
    home_ = new testkit::TempHome;
  }
  void SetUp() override {
    GpuTest::SetUp();
    card_ = card::StandInCard::create(card::StandInCard::DefaultSpec());
    card::SetCaptureCardApi(card_);
    UserDefaults::standard().remove("decklinkInputs");
    SetAutoFormatDisable(0);
    SetAutoResetCameras(0);
    input_ = MakeInput();
    input_->keepAlive.store(1'000'000);
  }
  // The order matters: the input is switched to "Disabled" while its card is still registered,
  // then dropped, and the card goes last. The inner block lets go of the locks first, because they
  // are members of the input that reset may destroy.
  void TearDown() override {
    {
      std::scoped_lock locks(input_->prefLockA, input_->prefLockB);
      input_->Configure(Value::dictionary({{"SourceType", "Disabled"}}), 0);
    }
    input_.reset();
    card::SetCaptureCardApi(nullptr);
    card_.reset();
  }
  // Configure is called with both preference locks held. A scoped_lock takes the two together
  // without risk of deadlock, whatever order another thread uses. Tests that call Configure
  // directly must take them as well.
  void configure(const Value& settings, int flags = kConfigureFromPrefs) {
    std::scoped_lock locks(input_->prefLockA, input_->prefLockB);
    input_->Configure(settings, flags);
  }
  // Valid only after a configure that created deckLinkInput, as the pointer is not checked. The
  // method shares its name with the namespace, but lookup before :: ignores functions, so
  // card::kOk still means the namespace.
  DeckLinkInput& card() { return *input_->deckLinkInput; }
  // Polls, because the name also depends on whether frames with a signal have arrived; gives false
  // if the name has not turned up when the wait ends.
  bool waitForName(const std::string& name) {
    return testkit::WaitFor([&] { return input_->GetSourceName() == name; });
  }

  static inline testkit::TempHome* home_ = nullptr;
  std::shared_ptr<card::StandInCard> card_;
  InputPtr input_;
};

// Position "1" is the second card, yet the label and the name count from one and say 2. The signal
// is taken away before opening, so that the state without a picture can be seen first.
TEST_F(DeckLinkInputs, SourceIdOneOpensTheSecondCardAndStreamsItsFramesToTheInput) {
  card_->setInputSignal(1, false);
  configure(CardSettings("1", "Hp60"));
  ASSERT_TRUE(input_->deckLinkInput);
  EXPECT_TRUE(card().IsOpen());
  EXPECT_EQ(card().deviceID(), kSecondCardID);
  EXPECT_EQ(card().displayName(), "Zelo Stand-in Card (2)");
  EXPECT_TRUE(card().formatDetection());
  EXPECT_EQ(input_->GetLabelLine1(), "Blackmagic #2");
  EXPECT_EQ(input_->GetLabelLine2(), "Hp60: 1920 x 1080");
  // No frame with signal yet.
  EXPECT_TRUE(waitForName("? DLink 2: 1920x1080 'Hp60'")) << input_->GetSourceName();
  EXPECT_TRUE(testkit::WaitFor([&] { return input_->GetErrorText() == "(No Video Input)"; }));

  card_->setInputSignal(1, true);
  // The three escaped bytes are the UTF-8 form of the square root sign, which replaces the
  // question mark once a signal is there. The space after them also ends the last escape, which
  // would otherwise swallow the D as a further hex digit.
  EXPECT_TRUE(waitForName("\xE2\x88\x9A DLink 2: 1920x1080 'Hp60'")) << input_->GetSourceName();
  ASSERT_TRUE(testkit::WaitFor([&] { return input_->texWidth.load() == 1920 && input_->frameCounter.load() > 2; }));
  EXPECT_EQ(input_->texFourCC.load(), card::kPixelFormat2vuy);
  EXPECT_EQ(input_->GetErrorText(), "");
  EXPECT_TRUE(input_->active.load());
  EXPECT_EQ(card_->inputFramesDelivered(0), 0u);  // the first card stays closed
  // 'Hp60' runs the input at the half rate's duration.
  EXPECT_EQ(input_->frameDurationNs.load(), 33'333'333u);
}

// The card's screen preview draws every received frame with a signal,
// until it is taken away.
TEST_F(DeckLinkInputs, TheScreenPreviewGetsTheFramesWithASignal) {
  // The counters are atomic because the frames are drawn during delivery while the test thread
  // reads them.
  struct Preview final : card::ScreenPreviewCallback {
    std::atomic<int> frames{0};
    std::atomic<int32_t> width{0};
    card::Result drawFrame(const card::VideoFramePtr& frame) override {
      width.store(frame->width());
      frames.fetch_add(1);
      return card::kOk;
    }
  };
  auto preview = std::make_shared<Preview>();
  card_->setInputSignal(0, false);
  configure(CardSettings("0", "Hp60"));
  ASSERT_TRUE(input_->deckLinkInput);
  card().SetScreenPreviewCallback(preview);
  EXPECT_TRUE(testkit::WaitFor([&] { return input_->GetErrorText() == "(No Video Input)"; }));
  EXPECT_EQ(preview->frames.load(), 0) << "no picture without a signal";
  card_->setInputSignal(0, true);
  ASSERT_TRUE(testkit::WaitFor([&] { return preview->frames.load() > 2; }));
  EXPECT_EQ(preview->width.load(), 1920);
  // Taking the preview away must not stop the input. More than three further input frames are
  // awaited before the preview's count is compared, so a count that stands still means the preview
  // was left out and not that the card went quiet.
  card().SetScreenPreviewCallback(nullptr);
  const int seen = preview->frames.load();
  const auto counted = input_->frameCounter.load();
  ASSERT_TRUE(testkit::WaitFor([&] { return input_->frameCounter.load() > counted + 3; }));
  EXPECT_LE(preview->frames.load(), seen + 1);  // at most the one being drawn
}

// Looks up modes directly by code, then checks that an opened input takes over the duration. The
// 59.94 and 60 Hz modes are listed at half their rate: 'Hp59' has 1001/30000 s, not 1001/60000.
// The unknown code 'zzzz' falls back to progressive 1920 x 1080 at 1000/30000.
TEST_F(DeckLinkInputs, ModesGiveTheirSizeScanColourAndFrameDuration) {
  struct Case {
    const char* code;
    int w, h;
    bool interlaced, hd;
    uint64_t duration, scale;
  };
  const Case cases[] = {{"Hp59", 1920, 1080, false, true, 1001, 30000}, {"Hp60", 1920, 1080, false, true, 1000, 30000},
                        {"ntsc", 720, 486, true, false, 1001, 30000},   {"pal ", 720, 576, true, false, 1000, 25000},
                        {"Hi50", 1920, 1080, true, true, 1000, 25000},  {"23ps", 1920, 1080, false, true, 1001, 24000},
                        {"hp50", 1280, 720, false, true, 1000, 25000},  {"2k24", 2048, 1556, false, true, 1000, 24000},
                        {"4d47", 4096, 2160, false, true, 1001, 24000}, {"8k48", 7680, 4320, false, true, 1000, 24000},
                        {"zzzz", 1920, 1080, false, true, 1000, 30000}};
  for (const Case& c : cases) {
    // Packs the four characters with the first in the top byte: "Hp60" becomes 0x48703630. The
    // cast through uint8_t keeps a negative char from spreading its sign over the higher bytes.
    const uint32_t code = static_cast<uint32_t>(static_cast<uint8_t>(c.code[0])) << 24 |
                          static_cast<uint32_t>(static_cast<uint8_t>(c.code[1])) << 16 |
                          static_cast<uint32_t>(static_cast<uint8_t>(c.code[2])) << 8 |
                          static_cast<uint32_t>(static_cast<uint8_t>(c.code[3]));
    const DeckLinkModeInfo m = DeckLinkModeInfoFor(code);
    EXPECT_EQ(m.width, c.w) << c.code;
    EXPECT_EQ(m.height, c.h) << c.code;
    EXPECT_EQ(m.interlaced, c.interlaced) << c.code;
    EXPECT_EQ(m.hdColour, c.hd) << c.code;
    // Compares whole nanoseconds and not the two fields, so an equal fraction written with other
    // numbers passes too. For 1001 over 30000 both sides give 33366666.
    EXPECT_EQ(m.duration * 1'000'000'000ull / m.timeScale, c.duration * 1'000'000'000ull / c.scale) << c.code;
  }
  configure(CardSettings("0", "Hp59"));
  EXPECT_EQ(input_->frameDurationNs.load(), 1001ull * 1'000'000'000ull / 30000);
}

// The id "5000" is listed as offline, so the setup fails although position 0 holds a working card:
// an id that is set is not replaced by the position. The no-signal count stands at 200 straight
// after configure, without waiting for frames to be counted.
TEST_F(DeckLinkInputs, AnOfflineCardOfTheHistoryFailsAtOnceAndShowsTheSubstitute) {
  UserDefaults::standard().set(
      "decklinkHistory", Value(Array{Value::dictionary({{"DeckLinkUID", "5000"}, {"online", "0"}})}));
  configure(CardSettings("0", "Hp30", "5000"));
  EXPECT_FALSE(card().IsOpen());
  EXPECT_EQ(input_->GetErrorText(), "(Device Not Found)");
  EXPECT_EQ(input_->GetSourceName(), "(Device Not Found)");
  EXPECT_TRUE(input_->substituteShowing.load());
  EXPECT_EQ(card().noSignalCount(), 200);
  // SetUp clears "decklinkInputs" but not the history, so the test removes its entry itself;
  // otherwise later tests would start with it.
  UserDefaults::standard().remove("decklinkHistory");
}

// The settings contradict each other on purpose: position "0" is the first card, the id is that of
// the second. The second one opens, so the id wins over the position.
TEST_F(DeckLinkInputs, AnOnlineCardOfTheHistoryIsFoundByItsId) {
  UserDefaults::standard().set("decklinkHistory",
                               Value(Array{Value::dictionary({{"DeckLinkUID", std::to_string(kSecondCardID)},
                                                              {"online", "1"}})}));
  configure(CardSettings("0", "Hp30", std::to_string(kSecondCardID)));
  EXPECT_TRUE(card().IsOpen());
  EXPECT_EQ(card().deviceID(), kSecondCardID);
  UserDefaults::standard().remove("decklinkHistory");
}

// The card is found here and then refuses the mode, so the failure comes after a device was
// chosen. A device id of 0 afterwards shows that it was let go again.
TEST_F(DeckLinkInputs, AModeTheCardDoesNotTakeReleasesTheCard) {
  CaptureStdout log;
  configure(CardSettings("0", "XXXX"));
  EXPECT_FALSE(card().IsOpen());
  EXPECT_EQ(card().deviceID(), 0u);
  EXPECT_EQ(input_->GetErrorText(), "(Format Not Supported)");
  EXPECT_EQ(input_->GetSourceName(), "(Format Not Supported)");
  EXPECT_NE(log.text().find("### Blackmagic input setup failed 3, 0\n"), std::string::npos) << log.text();
  // 10-bit YUV is not a format of this card either.
  configure(CardSettings("0", "Hp30", "0", "2"));
  // This time the mode is a valid one and the pixel format is refused; both cases end in the same
  // status text.
  EXPECT_EQ(input_->GetErrorText(), "(Format Not Supported)");
}

// The first two results are logged as a signed number and as hex of the same 32 bits: 0x80000009
// is -2147483639. The general failure has a log text of its own, and its status sends the operator
// to the log.
TEST_F(DeckLinkInputs, EnableFailuresGiveTheirStatusTexts) {
  struct Case {
    card::Result code;
    const char* text;
    const char* logged;
  };
  const Case cases[] = {
      {card::kAccessDenied, "(Already In Use)", "######## EnableVideoInput error -2147483639 (0x80000009)\n"},
      {card::kNotImplemented, "(Format Not Supported)", "######## EnableVideoInput error -2147483647 (0x80000001)\n"},
      {card::kFail, "Error (see log)", "## Unspecified input enable failure, device may already be used as an output"},
  };
  for (const Case& c : cases) {
    CaptureStdout log;
    // The failure has to be in place before configure, which is what makes the call to
    // EnableVideoInput. It is cleared at the end of each pass so that the next case meets its own
    // result code.
    card_->failCall(0, card::StandInOp::EnableVideoInput, c.code, -1);
    configure(CardSettings("0", "Hp30"));
    EXPECT_FALSE(card().IsOpen()) << c.text;
    EXPECT_EQ(input_->GetErrorText(), c.text);
    EXPECT_EQ(input_->GetSourceName(), c.text);
    EXPECT_NE(log.text().find(c.logged), std::string::npos) << log.text();
    card_->clearFailures();
  }
  // With the failures cleared the same settings open the card, so the failed attempts have not
  // left it held or the input stuck.
  configure(CardSettings("0", "Hp30"));
  EXPECT_TRUE(card().IsOpen());
}

// The interface is taken away after SetUp registered it, so the input exists and only the setup
// meets the missing library. The operator sees the same text as for a missing card; the -1 in the
// log tells the two apart.
TEST_F(DeckLinkInputs, WithoutACardLibraryTheSetupFailsWithMinusOne) {
  CaptureStdout log;
  card::SetCaptureCardApi(nullptr);
  configure(CardSettings("0", "Hp30"));
  EXPECT_FALSE(card().IsOpen());
  EXPECT_NE(log.text().find("### Blackmagic input setup failed -1, 0\n"), std::string::npos) << log.text();
  EXPECT_EQ(input_->GetSourceName(), "(Device Not Found)");
}

// CheckDevice answers whether the input needs configuring again, and the test walks through its
// four states: present and open gives false, gone but still open true, gone and closed false, back
// but still closed true. CheckDevice itself neither closes nor opens the card; the configure after
// it does.
TEST_F(DeckLinkInputs, RemovingTheOpenCardReportsItMissingAndItsReturnReopensIt) {
  const Value settings = CardSettings("1", "Hp30");
  configure(settings);
  ASSERT_TRUE(card().IsOpen());
  (void)card::ListDeckLinkInterfaces(card::kDeckLinkInputs);  // the discovery runs from here
  // Arrivals and removals are reported through notifications. They are flushed before each check
  // that depends on them, so that the answer does not hang on timing.
  card_->flushNotifications();
  EXPECT_FALSE(card().CheckDevice(settings));  // present and open: nothing to do

  card_->disconnectDevice(1);
  card_->flushNotifications();
  EXPECT_TRUE(card().CheckDevice(settings));
  EXPECT_EQ(input_->GetErrorText(), "(Device Not Found)");
  // Configuring with unchanged settings is what closes the input here, because the card can no
  // longer be found.
  configure(settings, kConfigureSourceChange);
  EXPECT_FALSE(card().IsOpen());
  EXPECT_FALSE(card().CheckDevice(settings));  // gone and closed

  card_->connectDevice(1);
  card_->flushNotifications();
  EXPECT_TRUE(card().CheckDevice(settings));
  configure(settings, kConfigureSourceChange);
  EXPECT_TRUE(card().IsOpen());
  EXPECT_TRUE(testkit::WaitFor([&] { return input_->frameCounter.load() > 1; }));
  EXPECT_FALSE(card().CheckDevice(Value::dictionary({{"SourceType", "Blackmagic"}})));  // no "SourceID"
}

// The test follows a switch from the detected change to the reopened input. The clocks are moved
// by hand, so the deadline can be compared with exactly one second after the current wall time.
TEST_F(DeckLinkInputs, ModeChangesScheduleASwitchASecondAheadUnlessSwitchingIsOff) {
  ManualClocks clocks;
  configure(CardSettings("0", "Hp30"));
  ASSERT_TRUE(card().IsOpen());
  // Reads the format and the deadline under the same locks, so the two belong together, and
  // returns copies that can be used after the locks are released. No pending format reads as an
  // empty string.
  auto pending = [&] {
    std::scoped_lock locks(input_->prefLockA, input_->prefLockB);
    return std::make_pair(input_->pendingSourceFormat.value_or(""), input_->switchDeadline);
  };
  card::DisplayMode hp60{card::FourCC("Hp60"), "1080p60", 1920, 1080, 1000, 60000};
  card_->changeInputFormat(0, hp60, card::kFormatDisplayModeChanged, 0);
  ASSERT_TRUE(testkit::WaitFor([&] { return pending().first == "Hp60"; }));
  EXPECT_DOUBLE_EQ(pending().second, ManualClocks::wall.load() + 1.0);
  // The switch falls due and reopens the input in the new mode, which is
  // temporary: the preference keeps the operator's.
  {
    // The test carries out the due switch by hand: it puts the pending format into a copy of the
    // settings, clears the format and the deadline, and configures with flags 0 in place of
    // kConfigureFromPrefs. The result is the name marked as temporary.
    std::scoped_lock locks(input_->prefLockA, input_->prefLockB);
    Value copy = input_->settings;
    copy.set("SourceFormat", Value(*input_->pendingSourceFormat));
    input_->pendingSourceFormat.reset();
    input_->switchDeadline = 0;
    input_->Configure(copy, 0);
  }
  EXPECT_TRUE(waitForName("\xE2\x88\x9A DLink 1: 1920x1080 'Hp60' (Temporary, not saved!)")) << input_->GetSourceName();

  // Colour-space flags other than exactly 1 or 2 are no change; 2 is.
  card_->changeInputFormat(0, hp60, card::kFormatColourspaceChanged, card::kDetectedRGB444 | 0x10);
  card_->changeInputFormat(0, hp60, card::kFormatColourspaceChanged, card::kDetectedRGB444);
  ASSERT_TRUE(testkit::WaitFor([&] { return pending().second != 0; }));
  {
    std::scoped_lock locks(input_->prefLockA, input_->prefLockB);
    // The colour format changes as soon as the switch is scheduled, not when it falls due. The
    // pending switch is then dropped by hand, so that the next step starts with nothing scheduled.
    EXPECT_EQ(input_->colourFormat, card::FourCC("r210"));
    input_->pendingSourceFormat.reset();
    input_->switchDeadline = 0;
  }
  // Switching off: nothing is scheduled.
  SetAutoFormatDisable(1);
  card_->changeInputFormat(0, {card::FourCC("Hp25"), "1080p25", 1920, 1080, 1000, 25000},
                           card::kFormatDisplayModeChanged, 0);
  // That something does not happen can only be checked after it had time to happen. More than
  // three further frames must pass before the empty schedule counts.
  const uint64_t delivered = card_->inputFramesDelivered(0);
  ASSERT_TRUE(testkit::WaitFor([&] { return card_->inputFramesDelivered(0) > delivered + 3; }));
  EXPECT_EQ(pending().first, "");
  EXPECT_EQ(pending().second, 0);
}

// Without a signal a card tells the colour space it detects by the
// format of its frames: a mismatch switches the input's colour format once
// more than 8 s have passed since the last switch ("(Waiting for RGB/YUV)"
// before), and with automatic switching off is only shown.
TEST_F(DeckLinkInputs, AColourMismatchWithoutSignalSwitchesOnlyEightSecondsAfterTheLastSwitch) {
  // Goes through three states of one lasting mismatch: too soon after the last switch, late enough
  // but with switching off, and late enough with switching on. The clock is moved by hand, so the
  // 8 seconds cost no waiting.
  ManualClocks clocks;
  configure(CardSettings("0", "Hp30"));
  ASSERT_TRUE(card().IsOpen());
  auto colour = [&] {
    std::scoped_lock locks(input_->prefLockA, input_->prefLockB);
    return std::make_tuple(input_->colourFormat, input_->pendingSourceFormat.value_or(""), input_->switchDeadline);
  };
  {
    std::scoped_lock locks(input_->prefLockA, input_->prefLockB);
    // Setting the last switch to the present moment starts the waiting period here; the clock then
    // stands still until the test moves it.
    input_->lastSwitchTime = ManualClocks::wall.load();
  }
  CaptureStdout log;
  // The pixel format is set before the signal goes, so the frames without a signal show the
  // mismatch from the start.
  card_->setNoSignalPixelFormat(0, card::kPixelFormatR210);
  card_->setInputSignal(0, false);
  EXPECT_TRUE(testkit::WaitFor([&] { return input_->GetErrorText() == "(Waiting for RGB/YUV)"; }));
  // Switching goes off before the clock moves on. The other way round, a frame in between could
  // find 8.5 seconds passed and switch at once, and the status for a wrong colour would not be
  // seen.
  SetAutoFormatDisable(1);
  ManualClocks::wall = ManualClocks::wall.load() + 8.5;
  EXPECT_TRUE(testkit::WaitFor([&] { return input_->GetErrorText() == "(Wrong Color RGB/YUV)"; }));
  EXPECT_EQ(colour(), std::make_tuple(card::kPixelFormat2vuy, std::string(), 0.0));
  // The mismatch is still there and the time has passed, so turning switching on is enough for a
  // following frame to act.
  SetAutoFormatDisable(0);
  ASSERT_TRUE(log.waitFor("Blackmagic RGB/YUV change input 1 from '2vuy' to 'r210'\n")) << log.text();
  // The mode stays 'Hp30' and is scheduled again, since a new colour format also needs the input
  // reopened. As with a mode change, the deadline is one second ahead.
  EXPECT_EQ(colour(), std::make_tuple(card::kPixelFormatR210, std::string("Hp30"), ManualClocks::wall.load() + 1.0));
  std::scoped_lock locks(input_->prefLockA, input_->prefLockB);
  input_->pendingSourceFormat.reset();
  input_->switchDeadline = 0;
}

// Holding both preference locks stands for a configuration under way. Frames that arrive meanwhile
// are dropped and do not wait for the locks: the card's delivery count goes on rising while the
// input's frame counter stays put.
TEST_F(DeckLinkInputs, FramesDuringConfigurationAreDroppedAndLostSignalReleasesTheFrames) {
  configure(CardSettings("0", "hp60"));
  ASSERT_TRUE(testkit::WaitFor([&] { return input_->frameCounter.load() > 1; }));
  {
    std::scoped_lock hold(input_->prefLockA, input_->prefLockB);
    EXPECT_TRUE(testkit::WaitFor([&] { return input_->GetErrorText() == "(Configuring)"; }));
    const int32_t frames = input_->frameCounter.load();
    const uint64_t delivered = card_->inputFramesDelivered(0);
    ASSERT_TRUE(testkit::WaitFor([&] { return card_->inputFramesDelivered(0) > delivered + 3; }));
    EXPECT_LE(input_->frameCounter.load(), frames + 1);  // one may have been on its way
  }
  // No new configure is needed: once the block has released the locks, the next good frames clear
  // the status.
  ASSERT_TRUE(testkit::WaitFor([&] { return input_->GetErrorText().empty(); }));

  card_->setInputSignal(0, false);
  // At a count of 16 the input must already have let go of its last picture and show the zero
  // texture. The name keeps the mode and changes only its mark, since the card is still open.
  ASSERT_TRUE(testkit::WaitFor([&] { return card().noSignalCount() >= 16; }));
  EXPECT_EQ(input_->GetErrorText(), "(No Video Input)");
  EXPECT_EQ(input_->GetCurrentFrame(), GetZeroVideoTexture());
  EXPECT_TRUE(card().HasNoInputSource());
  EXPECT_EQ(input_->GetSourceName(), "? DLink 1: 1280x720 'hp60'");
}

// A loss of more than 150 frames does not schedule anything by itself. The restart is scheduled
// when the signal returns, with the mode that was already set, 'hp60', so the input is reopened
// and not switched to another format.
TEST_F(DeckLinkInputs, ALongLossWithAutoResetSchedulesARestartAtTheNextGoodFrame) {
  SetAutoResetCameras(1);
  configure(CardSettings("0", "hp60"));
  card_->setInputSignal(0, false);
  // The frames without a signal have to be counted one by one, so this wait gets a longer limit
  // than the others.
  ASSERT_TRUE(testkit::WaitFor([&] { return card().noSignalCount() > 150; }, std::chrono::seconds(60)));
  {
    std::scoped_lock locks(input_->prefLockA, input_->prefLockB);
    EXPECT_FALSE(input_->pendingSourceFormat);
  }
  card_->setInputSignal(0, true);
  ASSERT_TRUE(testkit::WaitFor([&] {
    std::scoped_lock locks(input_->prefLockA, input_->prefLockB);
    return input_->pendingSourceFormat.value_or("") == "hp60" && input_->switchDeadline != 0;
  }));
  SetAutoResetCameras(0);
}

// 10-bit RGB ("ColorFormat" 1) goes through the card's converter: the
// input's texture holds the converted 8-bit picture row for row, although a
// 720-pixel 'r210' row is 768 words long and the converted one 720.
TEST_F(DeckLinkInputs, TenBitRgbReachesTheInputConvertedWithTheConvertedRows) {
  // A row of 720 four-byte pixels takes 2880 bytes, padded to 3072, which is 768 words. If the
  // converted picture were read with the source's row length, each row would start 48 pixels
  // further off than the one before.
  constexpr int kW = 720, kH = 486;
  const int rowBytes = card::FrameRowBytes(card::kPixelFormatR210, kW);
  ASSERT_EQ(rowBytes, 768 * 4);
  // Maps 8-bit levels to the 10-bit video range: 0 gives 64, 255 gives 940, and 200 gives 64 + 687
  // = 751.
  auto level = [](int v) { return static_cast<uint32_t>(64 + (v * 876 + 127) / 255); };
  // Red depends on the row and green on the column. A slip of one row changes red by 5, well
  // beyond the tolerance of 1, and a shift by the 48 padding pixels changes green by 16.
  auto red = [](int y) { return (y * 5) & 255; };
  auto green = [](int x) { return (x / 3) & 255; };
  std::vector<uint8_t> frame(static_cast<size_t>(rowBytes) * kH, 0xFF);  // the rows' tails: white, never shown
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      // Red lies in bits 20 to 29, green in 10 to 19 and blue in 0 to 9. The word is then stored
      // with its highest byte first, independent of the machine's own byte order.
      const uint32_t w = level(red(y)) << 20 | level(green(x)) << 10 | level(200);
      uint8_t* p = frame.data() + static_cast<size_t>(y) * rowBytes + static_cast<size_t>(x) * 4;
      p[0] = static_cast<uint8_t>(w >> 24), p[1] = static_cast<uint8_t>(w >> 16);
      p[2] = static_cast<uint8_t>(w >> 8), p[3] = static_cast<uint8_t>(w);
    }
  card_->setInputFrames(0, {frame});
  configure(CardSettings("0", "ntsc", "0", "1"));
  ASSERT_TRUE(card().IsOpen()) << input_->GetErrorText();
  // The input goes on reporting the card's format 'r210' although its texture holds converted
  // 8-bit pixels, so the format alone does not tell the layout of the texture.
  ASSERT_TRUE(testkit::WaitFor(
      [&] { return input_->texFourCC.load() == card::kPixelFormatR210 && input_->frameCounter.load() > 1; }));
  const std::shared_ptr<video_texture> vt = input_->GetCurrentFrame();
  ASSERT_TRUE(vt && vt->texture);
  EXPECT_EQ(vt->width, static_cast<uint32_t>(kW));
  EXPECT_FALSE(vt->sRGB);
  std::vector<uint8_t> texels(static_cast<size_t>(kW) * kH * 4);
  ASSERT_TRUE(vt->texture->getBytes(texels.data(), static_cast<size_t>(kW) * 4, 0, 0, kW, kH));
  int wrong = 0;
  std::string first;
  // Steps of 97 give rows 0, 97, 194, 291, 388 and 485, the last being the bottom row. The columns
  // include both edges, where a wrong row length or width shows first.
  for (int y = 0; y < kH; y += 97)
    for (int x : {0, 1, 359, 700, kW - 1}) {
      const uint8_t* t = texels.data() + (static_cast<size_t>(y) * kW + static_cast<size_t>(x)) * 4;
      // The texels are in the order B, G, R, A. The colours may be off by one, since going to 10
      // bits and back rounds; alpha must be exactly 255.
      if (std::abs(t[0] - 200) > 1 || std::abs(t[1] - green(x)) > 1 || std::abs(t[2] - red(y)) > 1 || t[3] != 255) {
        if (wrong++ == 0)
          first = "(" + std::to_string(x) + ", " + std::to_string(y) + "): B " + std::to_string(t[0]) + " G " +
                  std::to_string(t[1]) + " R " + std::to_string(t[2]);
      }
    }
  EXPECT_EQ(wrong, 0) << first;

  // A snapshot of the input holds the converted bytes, and says so.
  const fs::path file = home_->home() / "ZeloSnapShot[Camera 241].zeloimg";
  fs::remove(file);
  // Raising the counter asks for a snapshot. The old file is removed first, so that the wait
  // cannot be met by an earlier one.
  ++SnapshotRequestCounter();
  // The size is checked as well as the name, so a file still being written is not read: 16 bytes
  // of header and 720 x 4 x 486 bytes of pixels make 1399696.
  ASSERT_TRUE(testkit::WaitFor([&] { return fs::exists(file) && fs::file_size(file) == 16u + kW * 4u * kH; }));
  const std::string bytes = testkit::readFile(file);
  EXPECT_EQ(bytes.substr(8, 4), "BGRA");
  EXPECT_EQ(static_cast<uint8_t>(bytes[16]), 200);  // B of the first pixel
}

// A frame whose pixels cannot be had goes on without them: logged, and the
// input's frames clear.
TEST_F(DeckLinkInputs, FramesWithoutPixelsClearTheInputsFrames) {
  // The three cases fail at successive points of the path: getting the frame's buffer, getting its
  // bytes, and converting it. The last needs colour "1", because the converter is used for 10-bit
  // RGB.
  const struct {
    const char* colour;
    card::StandInOp op;
    const char* logged;
  } cases[] = {
      {"0", card::StandInOp::VideoBuffer, "BMD input 1 create macVideoBuffer failed\n"},
      {"0", card::StandInOp::GetBytes, "BMD input 1 create pixelBuffer failed\n"},
      {"1", card::StandInOp::ConvertFrame, "BMD input 1 RGB10 conversion failed\n"},
  };
  for (const auto& c : cases) {
    configure(CardSettings("0", "hp60", "0", c.colour));
    // A real picture must be showing before the failure is set. Otherwise the zero texture left by
    // the previous case would pass for the result of this one.
    ASSERT_TRUE(testkit::WaitFor([&] { return input_->GetCurrentFrame() != GetZeroVideoTexture(); })) << c.logged;
    CaptureStdout log;
    card_->failCall(0, c.op, card::kFail, -1);
    EXPECT_TRUE(log.waitFor(c.logged)) << log.text();
    EXPECT_TRUE(testkit::WaitFor([&] { return input_->GetCurrentFrame() == GetZeroVideoTexture(); })) << c.logged;
    card_->clearFailures();
  }
}

// Settings of the wrong type count as absent: the first card, by
// position, in 8-bit YUV.
TEST_F(DeckLinkInputs, SettingsOfTheWrongTypeCountAsAbsent) {
  // Only the mode is usable, and it is needed for the card to open. The 5 inside the array must
  // not be taken for a card id, nor the "1" inside the other for 10-bit RGB.
  configure(Value::dictionary({{"SourceType", "Blackmagic"},
                               {"SourceID", Value::dictionary({{"a", 1}})},
                               {"DeckLinkUID", Value(Array{Value(5)})},
                               {"SourceFormat", "Hp30"},
                               {"ColorFormat", Value(Array{Value("1")})}}));
  ASSERT_TRUE(card().IsOpen()) << input_->GetErrorText();
  EXPECT_EQ(card().deviceID(), card::kStandInPersistentIdBase + 1);
  EXPECT_EQ(input_->colourFormat, card::kPixelFormat2vuy);
}

// ---- Conversions and copies ----

// The reference: one pixel of the fixed-point formula.
std::array<uint8_t, 4> RefPixel(int y, int cb, int cr, bool hd) {
  // Luma 16 becomes 0 and 235 becomes 219 * 149 / 128 = 254. The chroma products are shifted and
  // not divided, so negative ones round down: 459 * -1 >> 8 is -2, where a division would give -1.
  // The result is in the order A, R, G, B.
  const int yy = std::max(y - 16, 0) * 149 / 128, u = cb - 128, v = cr - 128;
  auto c = [](int x) { return static_cast<uint8_t>(std::clamp(x, 0, 255)); };
  if (hd)
    return {255, c(yy + ((459 * v) >> 8)), c(yy + ((-55 * u - 137 * v) >> 8)), c(yy + ((541 * u) >> 8))};
  return {255, c(yy + ((409 * v) >> 8)), c(yy + ((-100 * u - 208 * v) >> 8)), c(yy + ((517 * u) >> 8))};
}

// Two neighbouring pixels share four bytes, Cb Y0 Cr Y1. For x = 3 the pair starts at byte 4, so
// its luma is byte 4 + 1 + 2 = 7, and its Cb and Cr are bytes 4 and 6, the same as for x = 2.
struct Planes {
  int width, height, rowBytes;
  std::vector<uint8_t> bytes;  // 4:2:2, chroma first
  uint8_t y(int x, int r) const { return bytes[static_cast<size_t>(r * rowBytes + (x / 2) * 4 + 1 + (x & 1) * 2)]; }
  uint8_t cb(int x, int r) const { return bytes[static_cast<size_t>(r * rowBytes + (x / 2) * 4)]; }
  uint8_t cr(int x, int r) const { return bytes[static_cast<size_t>(r * rowBytes + (x / 2) * 4 + 2)]; }
};

// An odd width still gets a whole last pair: 9 pixels take 5 pairs, or 20 bytes. The fixed seed
// gives the same bytes on each run, and the higher bits are used because the low bits of such a
// generator repeat quickly.
Planes MakePlanes(int width, int height) {
  Planes p{width, height, ((width + 1) / 2) * 4, {}};
  p.bytes.resize(static_cast<size_t>(p.rowBytes) * height);
  uint32_t seed = 12345;
  for (auto& b : p.bytes) b = static_cast<uint8_t>((seed = seed * 1103515245 + 12345) >> 16);
  return p;
}

// Swaps to luma first (Y0 Cb Y1 Cr).
std::vector<uint8_t> LumaFirst(const Planes& p) {
  std::vector<uint8_t> out(p.bytes.size());
  // MakePlanes gives whole groups of four bytes, so none are left over. Writing the test as i + 3
  // < size avoids an unsigned wrap when the buffer is empty.
  for (size_t i = 0; i + 3 < out.size(); i += 4) {
    out[i] = p.bytes[i + 1];
    out[i + 1] = p.bytes[i];
    out[i + 2] = p.bytes[i + 3];
    out[i + 3] = p.bytes[i + 2];
  }
  return out;
}

// Compares the converters with RefPixel byte for byte, with no tolerance. The sizes are chosen for
// their edges: 1918 is not a multiple of four, 9 ends in half a pair, and the odd height leaves a
// last row without a partner.
TEST(CaptureConversions, BothOrdersFollowTheFormulaForEveryWidthModeAndColourSet) {
  struct Mode {
    bool interlaced, half;
  };
  for (int width : {1920, 1918, 9}) {
    for (int height : {5, 4}) {
      for (Mode mode : {Mode{false, false}, Mode{true, false}, Mode{false, true}}) {
        for (bool hd : {false, true}) {
          for (bool chromaFirst : {true, false}) {
            const Planes p = MakePlanes(width, height);
            const std::vector<uint8_t> luma = LumaFirst(p);
            // Half size drops an odd last column but keeps an odd last row: 9 x 5 becomes 4 x 3.
            const int outW = mode.half ? width / 2 : width, outH = mode.half ? (height + 1) / 2 : height;
            const int dstRow = outW * 4 + 8;  // 8 bytes of canary a row
            std::vector<uint8_t> dst(static_cast<size_t>(dstRow) * outH, 0xAB);
            InputFrameDesc d;
            d.pixels = chromaFirst ? p.bytes.data() : luma.data();
            d.destination = dst.data();
            d.srcRowBytes = p.rowBytes;
            d.dstRowBytes = dstRow;
            d.width = width;
            d.height = height;
            d.hdColour = hd;
            d.interlaced = mode.interlaced;
            d.halfSize = mode.half;
            chromaFirst ? Convert422ChromaFirst(d) : Convert422LumaFirst(d);
            const std::string what = std::to_string(width) + "x" + std::to_string(height) +
                                     (mode.interlaced ? " interlaced" : "") + (mode.half ? " half" : "") +
                                     (hd ? " 709" : " 601") + (chromaFirst ? " chroma first" : " luma first");
            int bad = 0;
            // Stops after a few wrong bytes, so that one broken conversion does not flood the log
            // with a whole picture.
            for (int r = 0; r < outH && bad < 3; ++r) {
              for (int x = 0; x < outW && bad < 3; ++x) {
                std::array<int, 4> want{};
                if (mode.half) {
                  // The last row of an odd height is paired with itself: for height 5 and r = 2,
                  // r0 is 4 and r1 is held at 4 instead of reading past the end.
                  const int r0 = r * 2, r1 = std::min(r0 + 1, height - 1);
                  auto avg = [](int a, int b) { return (a + b + 1) >> 1; };
                  std::array<uint8_t, 4> a{}, b{};
                  // The order of the averages is part of the expected result. The two rows are
                  // averaged as luma and chroma, each of the two columns is converted, and the
                  // colours are averaged last. Because of rounding and clamping another order can
                  // give other bytes.
                  for (int k = 0; k < 2; ++k) {
                    const int sx = x * 2 + k;
                    const auto px = RefPixel(avg(p.y(sx, r0), p.y(sx, r1)), avg(p.cb(sx, r0), p.cb(sx, r1)),
                                             avg(p.cr(sx, r0), p.cr(sx, r1)), hd);
                    (k == 0 ? a : b) = px;
                  }
                  for (int c = 0; c < 4; ++c) want[static_cast<size_t>(c)] = avg(a[static_cast<size_t>(c)], b[static_cast<size_t>(c)]);
                } else if (mode.interlaced && r + 1 < height) {
                  // An interlaced row is blended with the one below it before conversion, rounding
                  // halves up: 1 and 2 give 2. The last row has nothing below and takes the plain
                  // branch.
                  auto avg = [](int a, int b) { return (a + b + 1) >> 1; };
                  const auto px = RefPixel(avg(p.y(x, r), p.y(x, r + 1)), avg(p.cb(x, r), p.cb(x, r + 1)),
                                           avg(p.cr(x, r), p.cr(x, r + 1)), hd);
                  for (int c = 0; c < 4; ++c) want[static_cast<size_t>(c)] = px[static_cast<size_t>(c)];
                } else {
                  const auto px = RefPixel(p.y(x, r), p.cb(x, r), p.cr(x, r), hd);
                  for (int c = 0; c < 4; ++c) want[static_cast<size_t>(c)] = px[static_cast<size_t>(c)];
                }
                for (int c = 0; c < 4; ++c) {
                  const int got = dst[static_cast<size_t>(r * dstRow + x * 4 + c)];
                  if (got != want[static_cast<size_t>(c)]) {
                    ADD_FAILURE() << what << " pixel " << x << "," << r << " byte " << c << ": " << got
                                  << " != " << want[static_cast<size_t>(c)];
                    ++bad;
                  }
                }
              }
              // The eight bytes after each row must still hold the filler, so a converter that
              // writes in wider steps than the row allows is caught.
              for (int k = outW * 4; k < dstRow; ++k)
                if (dst[static_cast<size_t>(r * dstRow + k)] != 0xAB) {
                  ADD_FAILURE() << what << ": row " << r << " written past its width";
                  ++bad;
                  break;
                }
            }
          }
        }
      }
    }
  }
}

// Checks the ends of the range against bytes worked out by hand, independent of RefPixel. Neutral
// chroma of 128 adds nothing, so these two pixels show the luma scaling alone.
TEST(CaptureConversions, LumaBelowSixteenIsBlackAndTheExtremesClamp) {
  uint8_t src[4] = {128, 0, 128, 235};  // Cb Y0 Cr Y1: black, then white (235 gives 254)
  uint8_t dst[8];
  InputFrameDesc d;
  d.pixels = src;
  d.destination = dst;
  d.srcRowBytes = 4;
  d.dstRowBytes = 8;
  d.width = 2;
  d.height = 1;
  d.hdColour = 1;
  Convert422ChromaFirst(d);
  EXPECT_EQ(std::vector<uint8_t>(dst, dst + 8), (std::vector<uint8_t>{255, 0, 0, 0, 255, 254, 254, 254}));
  // With Cr 255, red gains 459 * 127 >> 8 = 227; green loses 41 and blue 271. Luma 16 is 0, giving
  // 227, 0, 0. Luma 255 is 278, giving 505 clamped to 255, then 237 and 7.
  uint8_t red[4] = {0, 16, 255, 255};  // strongest Cr, weakest Cb
  d.pixels = red;
  Convert422ChromaFirst(d);
  EXPECT_EQ(std::vector<uint8_t>(dst, dst + 8), (std::vector<uint8_t>{255, 227, 0, 0, 255, 255, 237, 7}));
}

// Both copy functions must give the same result. At width 17 a row moves 68 bytes, although the
// source row has 80 and the destination 96. At width 20 the source row has just 40 bytes, so 40
// are moved and not 80.
TEST(CaptureCopies, RowsMoveExactlyTheirWidthOfPixelsWhateverTheRowBytes) {
  struct Case {
    int width, height, srcRow, dstRow;
  };
  const Case cases[] = {{9, 3, 36, 40}, {16, 2, 64, 64}, {17, 3, 80, 96}, {1, 1, 4, 4}, {20, 2, 40, 100}};
  for (const Case& c : cases) {
    for (bool byWidth : {true, false}) {
      std::vector<uint8_t> src(static_cast<size_t>(c.srcRow) * c.height);
      // Seven is odd, so any 256 bytes in a row are all different and a copy shifted by a few
      // bytes is noticed.
      for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 7 + 1);
      std::vector<uint8_t> dst(static_cast<size_t>(c.dstRow) * c.height, 0xEE);
      InputFrameDesc d;
      d.pixels = src.data();
      d.destination = dst.data();
      d.srcRowBytes = c.srcRow;
      d.dstRowBytes = c.dstRow;
      d.width = c.width;
      d.height = c.height;
      byWidth ? CopyRowsByWidth(d) : CopyRowsByRowBytes(d);
      const int copied = std::min({c.width * 4, c.srcRow, c.dstRow});
      for (int r = 0; r < c.height; ++r)
        for (int k = 0; k < c.dstRow; ++k) {
          // Bytes past the copied part must keep the filler, including the padding after the last
          // row.
          const uint8_t want = k < copied ? src[static_cast<size_t>(r * c.srcRow + k)] : 0xEE;
          ASSERT_EQ(dst[static_cast<size_t>(r * c.dstRow + k)], want)
              << c.width << " wide, row " << r << " byte " << k << (byWidth ? " by width" : " by row bytes");
        }
    }
  }
}

// Without data the frame offers no buffer. Once set, getBytes returns the very pointer given to
// setData, so the frame does not copy the pixels and they have to outlive it; here they are
// declared before it.
TEST(Zelo8BitVideoFrames, HandTheirMemoryToTheCardInterface) {
  std::vector<uint8_t> pixels(64 * 4, 9);
  Zelo8BitVideoFrame frame(64, 1, card::kPixelFormatBGRA, 0);
  EXPECT_EQ(frame.videoBuffer(), nullptr);
  frame.setRowBytes(256);
  frame.setData(pixels.data());
  EXPECT_EQ(frame.width(), 64);
  EXPECT_EQ(frame.rowBytes(), 256);
  EXPECT_EQ(frame.pixelFormat(), card::kPixelFormatBGRA);
  auto buffer = frame.videoBuffer();
  ASSERT_TRUE(buffer);
  void* bytes = nullptr;
  ASSERT_EQ(buffer->startAccess(card::kBufferAccessRead), card::kOk);
  ASSERT_EQ(buffer->getBytes(&bytes), card::kOk);
  EXPECT_EQ(bytes, pixels.data());
}

}  // namespace

extern "C" {
#include <libswscale/swscale.h>
}

namespace {

// FFmpeg's accurate conversion of one frame to ARGB bytes (video range in,
// full range out), as the reference.
std::vector<uint8_t> SwscaleArgb(const std::vector<uint8_t>& src, int width, int height, bool hd, bool chromaFirst) {
  // Returns an empty vector if no context can be made, which the caller must check. Source and
  // destination have the same size, so only the colour conversion is at work.
  SwsContext* sws = sws_getContext(width, height, chromaFirst ? AV_PIX_FMT_UYVY422 : AV_PIX_FMT_YUYV422, width, height,
                                   AV_PIX_FMT_ARGB, SWS_POINT | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT | SWS_BITEXACT,
                                   nullptr, nullptr, nullptr);
  if (!sws) return {};
  const int* coefficients = sws_getCoefficients(hd ? SWS_CS_ITU709 : SWS_CS_ITU601);
  // The 0 marks the source as video range and the 1 the destination as full range. Brightness is
  // left at 0, and 1 << 16 is a contrast and saturation of 1.0 in 16.16 fixed point.
  sws_setColorspaceDetails(sws, coefficients, 0, coefficients, 1, 0, 1 << 16, 1 << 16);
  std::vector<uint8_t> out(static_cast<size_t>(width) * height * 4);
  const uint8_t* in[4] = {src.data(), nullptr, nullptr, nullptr};
  const int inStride[4] = {width * 2, 0, 0, 0};
  uint8_t* dst[4] = {out.data(), nullptr, nullptr, nullptr};
  const int dstStride[4] = {width * 4, 0, 0, 0};
  sws_scale(sws, in, inStride, 0, height, dst, dstStride);
  sws_freeContext(sws);
  return out;
}

// Chroma is kept constant along a row because converters differ in how they spread it over the two
// pixels of a pair. Repeating and interpolating it then give the same value, so what is left to
// compare is the colour arithmetic.
TEST(CaptureConversions, MatchFfmpegWithinTwoWhereChromaIsConstantAlongARow) {
  constexpr int kW = 64, kH = 48;
  for (bool hd : {false, true}) {
    for (bool chromaFirst : {true, false}) {
      // Every row its own chroma, luma running over the whole range.
      std::vector<uint8_t> src(static_cast<size_t>(kW) * kH * 2);
      for (int r = 0; r < kH; ++r) {
        // Both stay within 16 to 240, the video range of chroma. Row 1 has Cb 53 and Cr 107, and
        // neither value repeats within the 48 rows, so a wrong row is noticed.
        const uint8_t cb = static_cast<uint8_t>(16 + (r * 37) % 225), cr = static_cast<uint8_t>(16 + (r * 91) % 225);
        for (int x = 0; x < kW; x += 2) {
          uint8_t* p = src.data() + (r * kW + x) * 2;
          const uint8_t y0 = static_cast<uint8_t>(16 + (x * 219) / kW), y1 = static_cast<uint8_t>(16 + ((x + 1) * 219) / kW);
          if (chromaFirst)
            p[0] = cb, p[1] = y0, p[2] = cr, p[3] = y1;
          else
            p[0] = y0, p[1] = cb, p[2] = y1, p[3] = cr;
        }
      }
      const std::vector<uint8_t> want = SwscaleArgb(src, kW, kH, hd, chromaFirst);
      // An empty reference would leave nothing to compare, and the worst difference would stay 0
      // and pass.
      ASSERT_FALSE(want.empty());
      std::vector<uint8_t> got(want.size());
      InputFrameDesc d;
      d.pixels = src.data();
      d.destination = got.data();
      d.srcRowBytes = kW * 2;
      d.dstRowBytes = kW * 4;
      d.width = kW;
      d.height = kH;
      d.hdColour = hd;
      chromaFirst ? Convert422ChromaFirst(d) : Convert422LumaFirst(d);
      int worst = 0;
      for (size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::abs(int(got[i]) - int(want[i])));
      EXPECT_LE(worst, 2) << (hd ? "709" : "601") << (chromaFirst ? " chroma first" : " luma first");
    }
  }
}

}  // namespace
