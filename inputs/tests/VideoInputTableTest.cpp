// The table of the eight inputs, made once from the preferences as the
// display object does at start-up: the camera-sync input, settings of the
// wrong kind, live changes, the capture-card check and the preview record.
#include <gtest/gtest.h>

#include <thread>

#include "app/AppController.h"
#include "app/PrefStore.h"
#include "core/Prefs.h"
#include "core/UserDefaults.h"
#include "inputs/tests/VideoInputTestSupport.h"
#include "media/MediaServices.h"
#include "media/VideoPreviewViewController.h"

namespace {

using namespace zelo;
using namespace vinputtest;

// The inputs are built once for the process, so set-up is done for the whole suite and the tests
// share the same eight objects. A test that changes an input's state can therefore affect the
// others, whatever order they run in.
class VideoInputTable : public GpuTest {
 protected:
  static void SetUpTestSuite() {
    // This function hides the base class's one of the same name, so the base set-up has to be
    // called by hand.
    GpuTest::SetUpTestSuite();
    MainQueue::setMainThread();
    // The order matters: the temporary home exists before the defaults path is asked for, the
    // store has its defaults before it is registered, and the preferences are written before the
    // inputs are built from them.
    home_ = new testkit::TempHome;
    defaults_ = new UserDefaults(UserDefaults::pathForDomain(UserDefaults::kStandardDomain));
    prefs_ = new PrefStore;
    prefs_->setUserDefaults(defaults_);
    SetPrefsProvider(prefs_);
    SetIntPref("cam_sync", 242);
    // Each input gets its own case: 241 and 247 hold values that are no dictionary, 243 has an
    // unknown type and a format of seven characters, 244 and 246 are capture cards with a numeric
    // and a non-numeric id, and 245 is disabled but still names a card. Input 248 gets no
    // settings.
    SetPrefObject("VideoInput241", Value("not a dictionary"));
    SetPrefObject("VideoInput242", Value::dictionary({{"SourceType", "Disabled"}, {"ShowSubstitute", "1"}}));
    SetPrefObject("VideoInput243", Value::dictionary({{"SourceType", "Bogus"}, {"SourceFormat", "toolong"}}));
    SetPrefObject("VideoInput244", Value::dictionary({{"SourceType", "DeckLink"}, {"DeckLinkUID", "7700001"}}));
    SetPrefObject("VideoInput245", Value::dictionary({{"SourceType", "Disabled"}, {"DeckLinkUID", "8800001"}}));
    SetPrefObject("VideoInput246", Value::dictionary({{"SourceType", "Blackmagic"}, {"DeckLinkUID", "abc"}}));
    SetPrefObject("VideoInput247", Value(Array{Value("x")}));
    // The capture starts before the inputs are built, so that the first test can count the
    // messages of the start-up.
    log_ = new CaptureStdout;
    SetupVideoInputs();
    // A second build would log the camera-sync line again, and the count of one in the first test
    // would fail.
    SetupVideoInputs();  // once only
  }
  static void TearDownTestSuite() {
    delete log_;
    // The inputs live for the process and read the preferences: the store
    // stays registered.
  }
  static inline testkit::TempHome* home_ = nullptr;
  static inline UserDefaults* defaults_ = nullptr;
  static inline PrefStore* prefs_ = nullptr;
  static inline CaptureStdout* log_ = nullptr;
};

TEST_F(VideoInputTable, StartUpBuildsTheEightInputsAndLogsTheCameraSyncInput) {
  EXPECT_EQ(log_->count("gCameraSyncSource 242\n"), 1);
  EXPECT_EQ(CameraSyncSource(), 242);
  ASSERT_TRUE(VideoInputsReady());
  for (int i = 0; i < kVideoInputCount; ++i) {
    ASSERT_TRUE(VideoInputAt(i)) << i;
    // Index 0 is input 241 and index 7 is input 248, so 240 and 249 are the nearest numbers
    // outside the table.
    EXPECT_EQ(VideoInputAt(i)->inputNumber.load(), kFirstVideoInput + i);
    EXPECT_EQ(VideoInputNumbered(kFirstVideoInput + i), VideoInputAt(i));
  }
  EXPECT_EQ(VideoInputAt(8), nullptr);
  EXPECT_EQ(VideoInputAt(-1), nullptr);
  EXPECT_EQ(VideoInputNumbered(240), nullptr);
  EXPECT_EQ(VideoInputNumbered(249), nullptr);
  // Wrong kinds of settings are logged and taken as no settings.
  EXPECT_EQ(log_->count("'VideoInput241' is not a dictionary"), 1);
  EXPECT_EQ(log_->count("'VideoInput247' is not a dictionary"), 1);
  EXPECT_EQ(log_->count("source type 'Bogus' unknown"), 1);
  EXPECT_EQ(log_->count("source format 'toolong' is not four characters"), 1);
  // An unknown source type gives kind -1, while a capture card gives 1.
  EXPECT_EQ(VideoInputNumbered(243)->sourceKind.load(), -1);
  EXPECT_EQ(GetVideoInputDescription(241), "Disabled");
  EXPECT_EQ(GetVideoInputDescription(249), "");
  // A disabled input with "ShowSubstitute" on has its substitute up straight from the start-up,
  // with no frame fetched by this test.
  EXPECT_TRUE(VideoInputNumbered(242)->substituteShowing.load());
  // The capture cards fail their set-up here, with a status text.
  for (const int number : {244, 246}) {
    videoInput* card = VideoInputNumbered(number);
    EXPECT_EQ(card->sourceKind.load(), 1);
    EXPECT_FALSE(card->active.load());
    EXPECT_EQ(card->GetErrorText(), "(Device Not Found)");
    EXPECT_EQ(card->GetLabelLine1(), "Blackmagic #1");
  }
}

TEST_F(VideoInputTable, CaptureCardInUseOnlyWhereAnInputTakesIt) {
  EXPECT_TRUE(IsDeckLinkInputInUse(7700001));
  EXPECT_FALSE(IsDeckLinkInputInUse(8800001));  // its only input is "Disabled"
  EXPECT_FALSE(IsDeckLinkInputInUse(9900001));
  // Input 246's "DeckLinkUID" "abc" names no card.
  EXPECT_FALSE(IsDeckLinkInputInUse(0));
}

TEST_F(VideoInputTable, LiveValuesThatAreNoDictionaryOrOfAnotherKeyAreIgnored) {
  videoInput* in = VideoInputNumbered(248);
  CaptureStdout out;
  ApplyVideoInputPref("VideoInput248", Value(5));
  ApplyVideoInputPref("VideoInput248", Value("{not a plist"));
  ApplyVideoInputPref("VideoInput249", Value::dictionary({{"SourceType", "Disabled"}, {"ShowSubstitute", "1"}}));
  ApplyVideoInputPref("VideoInput", Value::dictionary({{"SourceType", "Disabled"}}));
  // The two are the number 5 and the text that does not parse.
  EXPECT_EQ(out.count("the value is not a dictionary, ignored"), 2);
  // The two are number 249, just past the last input, and the key with no number at all.
  EXPECT_EQ(out.count("no input of that number, ignored"), 2);
  EXPECT_FALSE(in->showSubstitute.load());
  // A dictionary, or its text, is applied.
  ApplyVideoInputPref("VideoInput248", Value::dictionary({{"SourceType", "Disabled"}, {"ShowSubstitute", "1"}}));
  EXPECT_TRUE(in->showSubstitute.load());
  // The switch arrives as the text "0", which has to count as off although the string is not
  // empty.
  ApplyVideoInputPref("VideoInput248", Value(R"({"SourceType": "Disabled", "ShowSubstitute": "0"})"));
  EXPECT_FALSE(in->showSubstitute.load());
}

TEST_F(VideoInputTable, PreviewRecordOnTheMainThreadOnly) {
  // The pointer starts out set, so finding it null after the join proves that the call itself
  // answered null on the other thread.
  std::shared_ptr<media::VideoPreviewViewController> offMain = std::make_shared<media::VideoPreviewViewController>();
  std::thread([&] { offMain = GetVideoInputPreview(0); }).join();
  EXPECT_EQ(offMain, nullptr);

  const auto preview = GetVideoInputPreview(1);
  ASSERT_TRUE(preview);
  EXPECT_EQ(preview, GetVideoInputPreview(1));  // one record an input
  // Asking for a preview marks that input as shown and clears the mark on the one before: index 1
  // marks input 242, then index 3 moves the mark to 244.
  EXPECT_TRUE(VideoInputNumbered(242)->previewShown.load());
  EXPECT_EQ(preview->previewSource, media::VideoPreviewViewController::kPreviewNone);
  EXPECT_FALSE(preview->inputIsValid);
  const auto card = GetVideoInputPreview(3);
  ASSERT_TRUE(card);
  EXPECT_EQ(card->previewSource, media::VideoPreviewViewController::kPreviewCaptureCard);
  EXPECT_EQ(card->statusString, std::optional<std::string>("(Device Not Found)"));
  EXPECT_FALSE(VideoInputNumbered(242)->previewShown.load());
  EXPECT_TRUE(VideoInputNumbered(244)->previewShown.load());

  // An index outside the table has no record, but the request still clears the mark, leaving no
  // input shown.
  EXPECT_EQ(GetVideoInputPreview(8), nullptr);
  for (int i = 0; i < kVideoInputCount; ++i) EXPECT_FALSE(VideoInputAt(i)->previewShown.load()) << i;
}

TEST_F(VideoInputTable, DeviceHistoriesAreMadeAndSavedWhenMissing) {
  UserDefaults& d = UserDefaults::standard();
  // A stored value of the wrong kind is replaced by an empty list, both in the answer and in the
  // defaults.
  d.set("decklinkHistory", Value("not a list"));
  EXPECT_TRUE(GetDeckLinkHistory().empty());
  EXPECT_TRUE(d.value("decklinkHistory").isArray());
  EXPECT_TRUE(GetAVKitHistoryLive().empty());
  EXPECT_TRUE(d.value("avkitHistoryLive").isArray());
  // The capture-device history starts from the devices present.
  const Array history = GetAVKitHistory();
  bool pattern = false;
  // An entry is the device's name, a colon and its unique id.
  for (const Value& v : history) pattern |= v.stringValue() == "Zelo Test Pattern:zelo-test-pattern-0";
  EXPECT_TRUE(pattern);
  ASSERT_TRUE(d.value("avkitHistory").isArray());
  EXPECT_EQ(d.value("avkitHistory").asArray()->size(), history.size());
}

TEST_F(VideoInputTable, CameraSyncInputKeepsItselfAliveAndAnotherPauses) {
  ManualClocks clocks;
  videoInput* sync = VideoInputNumbered(242);
  videoInput* other = VideoInputNumbered(245);
  // Both inputs are disabled in the preferences, so they are switched on by hand and fed frames
  // directly.
  sync->active = true;
  other->active = true;
  CaptureStdout out;
  Frame f = Frame::bgra(32, 16, 9, 9, 9);
  for (videoInput* in : {sync, other}) {
    std::lock_guard lock(GlobalMediaLock());
    // One fetch each, and none after it, so from here on the keep-alive of an ordinary input can
    // only run down.
    in->GetCurrentFrame();
  }
  // Three times the keep-alive count is enough rounds for input 245 to reach zero and pause, and
  // for input 242 to have done so too if it did not renew its own. Time moves on 16 ms a round by
  // the manual clock, without waiting.
  for (int i = 0; i < 3 * kVideoInputKeepAlive; ++i) {
    ManualClocks::advance(16'000'000);
    for (videoInput* in : {sync, other}) {
      in->PushFrame(f.desc, ManualClocks::host.load());
      in->CheckSourceState();
    }
  }
  EXPECT_GT(sync->keepAlive.load(), 0);
  EXPECT_FALSE(sync->paused.load());
  EXPECT_EQ(out.count("pausing video_input 242"), 0);
  EXPECT_EQ(other->keepAlive.load(), 0);
  EXPECT_TRUE(other->paused.load());
  EXPECT_EQ(out.count("pausing video_input 245"), 1);
  // The inputs outlive this test, so both are switched off again for the others.
  sync->active = false;
  other->active = false;
}

}  // namespace
