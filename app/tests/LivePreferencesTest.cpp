// The live dispatcher: mirrors and owners of a changed preference, the
// render-thread hand-over of video inputs, and the media key that never
// stays in the preferences.
#include <sys/stat.h>
#include <thread>

#include "app/AppServices.h"
#include "app/tests/ControllerFixture.h"
#include "platform/NotificationCenter.h"

namespace {

using namespace zelo;
using apptest::CaptureStdout;

// Every test makes a change on one side and checks where it comes out: an app mirror, a hook, a
// store or a notification. The fixture's controller, hooks and preferences are shared by the steps
// of a test, and hooks are filled in before applyHooks() hands them over. Changes bound for
// another thread wait until DrawOpenGL() or pump() runs there.
class LivePreferencesTest : public apptest::ControllerFixture {};

TEST_F(LivePreferencesTest, CountsAndTextsReachTheirOwners) {
  // A count of 0 is not passed on to the owner, while 3 is.
  controller.setLivePreference("layercount", "0");
  EXPECT_FALSE(called("setNumLayers 0"));
  controller.setLivePreference("layercount", "3");
  EXPECT_TRUE(called("setNumLayers 3"));

  // The alias is cut to 60 characters, so 70 go in and 60 come out. An empty text clears it
  // instead of keeping the old one.
  controller.setLivePreference("alias", std::string(70, 'a'));
  EXPECT_EQ(GetServerAlias(), std::string(60, 'a'));
  controller.setLivePreference("alias", "");
  EXPECT_EQ(GetServerAlias(), "");

  controller.setLivePreference("zelo_is_backup", "1");
  EXPECT_TRUE(GetAppMirrors().isBackup.load());
  controller.setLivePreference("cam_sync", "2");
  EXPECT_EQ(GetAppMirrors().cameraSyncSource.load(), 2);
  controller.setLivePreference("cam_sync", "0");
  EXPECT_EQ(GetAppMirrors().cameraSyncSource.load(), 0);

  // The command ring's changes take the same way.
  int white = -1;
  hooks.setDeathToTheWhite = [&](int v) { white = v; };
  applyHooks();
  QueueAppCommand(kCmdWhiteSquareOn);
  controller.issueCommand();
  EXPECT_EQ(white, 1);

  // A key in no row only counts as a change.
  const uint8_t before = GetPrefsGeneration();
  controller.setLivePreference("no_such_row", "1");
  // The generation is eight bits wide and can wrap from 255 to 0, so the check is for a
  // difference, not for a larger value.
  EXPECT_NE(GetPrefsGeneration(), before);
  EXPECT_NE(prefs.saveMark(), 0u);
}

TEST_F(LivePreferencesTest, VideoInputChangesRunInOrderOnTheRenderThread) {
  std::vector<std::string> applied;
  std::thread::id appliedOn;
  hooks.applyVideoInputPref = [&](const std::string& key, const Value& v) {
    applied.push_back(key + "=" + v["SourceID"].stringValue());
    appliedOn = std::this_thread::get_id();
  };
  applyHooks();
  // The text passed on is empty, so the hook's value comes from the stored object. Each change
  // must keep the value of its own moment; reading it only at drawing time would give 2 twice.
  SetPrefObject("VideoInput241", Value::dictionary({{"SourceID", "1"}}));
  controller.setLivePreference("VideoInput241", "");
  SetPrefObject("VideoInput241", Value::dictionary({{"SourceID", "2"}}));
  controller.setLivePreference("VideoInput241", "");
  EXPECT_TRUE(applied.empty());  // not on the main thread
  std::thread render([] { DrawOpenGL(); });
  // The id is read before join(), because a joined thread only reports the empty id.
  const std::thread::id renderId = render.get_id();
  render.join();
  EXPECT_EQ(applied, (std::vector<std::string>{"VideoInput241=1", "VideoInput241=2"}));
  EXPECT_EQ(appliedOn, renderId);
}

TEST_F(LivePreferencesTest, NetworkVideoRateRechecksTheScreensEvenWhenUnchanged) {
  int posts = 0;
  ScopedObserver watch(NotificationCenter::defaultCenter(), NotificationCenter::defaultCenter().addObserver(
                                                                "ZeloScreenCheckConfigurationsNotification",
                                                                [&](const Notification&) { ++posts; }));
  controller.setLivePreference("ndi_output_rate", "2");
  // The mirror already holds 2, yet this call must post again, which brings the count to two.
  controller.setLivePreference("ndi_output_rate", "2");
  EXPECT_EQ(posts, 2);
  EXPECT_EQ(GetAppMirrors().ndiOutputRate.load(), 2);
}

TEST_F(LivePreferencesTest, MediaKeyGoesToItsOwnStoreAndNowhereElse) {
  std::vector<std::string> remote;
  PrefStoreHooks ph;
  // This hook leads a text set in the preferences on to the controller under test.
  ph.setLivePreference = [this](const std::string& k, const std::string& t) {
    controller.setLivePreference(k, t);
  };
  ph.remoteWrite = [&](const std::string& w) { remote.push_back(w); };
  prefs.setHooks(ph);
  prefs.setSchemaEntry("media_key", Value::dictionary({{"_type", "str"}, {"_live", "1"}}));

  CaptureStdout out;
  // Without a colon the whole text is the name, and the key becomes four underscores. With one, as
  // in "film:s3cr3t", the part before it is the name and the rest the key.
  ASSERT_EQ(SetPrefFromString("media_key", "abc", true), 0);
  EXPECT_EQ(keys.key("abc"), std::optional<std::string>("____"));
  ASSERT_EQ(SetPrefFromString("media_key", "film:s3cr3t", true), 0);
  EXPECT_EQ(keys.key("film"), std::optional<std::string>("s3cr3t"));
  EXPECT_TRUE(GetPrefObject("media_key").isNull());
  EXPECT_TRUE(remote.empty());
  EXPECT_EQ(out.take().find("s3cr3t"), std::string::npos);
  EXPECT_FALSE(defaults.contains("media_key"));
  // The store is private to the user.
  struct stat st {};
  ASSERT_EQ(stat(keys.path().c_str(), &st), 0);
  // The mask drops the file type bits, leaving only the permissions to compare.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(keys.path().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // An empty text changes nothing and stays.
  ASSERT_EQ(SetPrefFromString("media_key", "", true), 0);
  EXPECT_EQ(GetPrefString("media_key"), "");
  EXPECT_FALSE(GetPrefObject("media_key").isNull());
  EXPECT_EQ(keys.key(""), std::nullopt);
}

TEST_F(LivePreferencesTest, OtherThreadsChangesAreAppliedOnTheMainThread) {
  // The join proves that the call has returned, so the 0 below means the change is waiting for
  // pump().
  std::thread([this] { controller.setLivePreference("sync_flywheel", "7"); }).join();
  EXPECT_EQ(GetAppMirrors().syncFlywheel.load(), 0);
  pump();
  EXPECT_EQ(GetAppMirrors().syncFlywheel.load(), 7);
  controller.setLivePreference("sync_flywheel", "0");
}

}  // namespace
