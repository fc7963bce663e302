// The configuration dictionary: writer, readers, version check, remote
// changes and the save request.
#include <thread>

#include "core/PropertyList.h"
#include "outputs/tests/MixTestSupport.h"
#include "platform/WorkQueue.h"
#include "testkit/TempDir.h"

namespace {

using logtest::CaptureStdout;
using mixtest::countLines;
using zelo::MixColor;
using zelo::MixRect;
using zelo::MixRectangles;
using zelo::Value;

class MixDictionaryTest : public mixtest::MixFixture {
 protected:
  // The keys come in the dictionary's own iteration order, so comparing them with a written-out
  // array checks the order too. d has to be a dictionary, since the result of asDictionary is
  // dereferenced directly.
  Value keysOf(const Value& d) {
    Value keys = Value::array();
    for (const auto& [k, v] : *d.asDictionary()) keys.append(k);
    return keys;
  }
  std::string log;
  // log holds the output of the latest read only, so its lines have to be counted before the next
  // configure.
  void configure(const Value& d) {
    CaptureStdout out;
    model.configureWithDictionary(d);
    log = out.take();
  }
};

TEST_F(MixDictionaryTest, DefaultMixesWriteOnlyTheirFixedKeys) {
  model.addNewMix(640, 480, 0, false, 0, 0);
  model.updateConfiguration();  // makes mix 000
  const Value d = model.rebuildDict();
  EXPECT_EQ(keysOf(d), Value::array({"000", "033"}));
  // Comparing whole dictionaries also proves what is absent: fields at their defaults, such as
  // parent or show_hud, get no key.
  EXPECT_EQ(d["033"], Value::dictionary({{"rect", "0,0,640,480"},
                                         {"name", "Mix 033"},
                                         {"fit_mode", "0"},
                                         {"screen_uuid", ""},
                                         {"unique_ui_color_id", "0"},
                                         {"custom_color", "127,127,127"}}));
  // Mix 000 has fixed keys of its own: the autoresize flag is written even when off, the version
  // goes along, and the colour keys of mix 033 are absent.
  EXPECT_EQ(d["000"], Value::dictionary({{"rect", "0,0,640,480"},
                                         {"name", "global surface (default)"},
                                         {"ui_autoresize_raster", "0"},
                                         {"kZvMixVersion", "4100"},
                                         {"fit_mode", "0"},
                                         {"screen_uuid", ""}}));
  EXPECT_FALSE(model.mixRectangleAtIndex(33)->needsSave());

  // A second, new model reads what the first wrote, so nothing held in memory can hide a field
  // that was not written.
  MixRectangles back(screenLock, center);
  back.configureWithDictionary(d);
  EXPECT_EQ(back.rebuildDict(), d);
  // A written channel n stands for n / 255: 127 gives about 0.498, not 0.5. Alpha has no place in
  // the text and becomes 1.
  const MixColor grey{127 / 255.0, 127 / 255.0, 127 / 255.0, 1};
  EXPECT_EQ(back.mixRectangleAtIndex(33)->customColor(), grey);
}

// Every key in the form the writer gives it: reading and writing again gives
// the same dictionary, so no field is lost or changed on the way.
TEST_F(MixDictionaryTest, EveryKeyReadsBackAsWritten) {
  // Mix 001 has its flags on: one that is off gets no key, so its loss would not show. In mix 034
  // the parent is written without leading zeros, and multi_mix keeps a text and a number side by
  // side.
  const Value full = Value::dictionary({
      {"000", Value::dictionary({{"rect", "0,0,3840,2160"},
                                 {"name", "Stage"},
                                 {"ui_autoresize_raster", "1"},
                                 {"kZvMixVersion", "4100"},
                                 {"fit_mode", "0"},
                                 {"screen_uuid", ""}})},
      {"001", Value::dictionary({
                  {"rect", "10,20,1920,1080"},
                  {"name", "Output 001"},
                  {"unique_ui_color_id", "5"},
                  {"custom_color", "255,0,12"},
                  {"custom_color_enable", "1"},
                  {"screen_index", "2"},
                  {"fit_mode", "3"},
                  {"screen_uid", "-42"},
                  {"screen_uuid", "37D8-11"},
                  {"org_offset", "3,-4"},
                  {"mix_offset", "1.5,-2.5"},
                  {"projection", Value::dictionary({{"kind", "dome"}})},
                  {"matrix_controls", Value::dictionary({{"camera", Value::dictionary({{"fov", "40"}})}})},
                  {"show_hud", "1"},
                  {"topo", Value::dictionary({{"rows", 4}})},
                  {"master_mix", "3"},
                  {"master_num", "1"},
                  {"mix_rotation", "12.5"},
                  {"screen_rotation", "90"},
                  {"screen_wscale", "0.5"},
                  {"is_output", "1"},
                  {"tex_source", "34"},
                  {"off_screen", "1"},
                  {"sync_screen", "1"},
                  {"screen_orientation", "2"},
                  {"mix_hide", "1"},
                  {"bmd_genlock_master", "1"},
                  {"bmd_genlock_lock_to_master", "1"},
                  {"bmd_sync_group", "3"},
                  {"screen_update_fs", "1"},
                  {"hide_in_fullscreen", "1"},
                  {"screen_surface_scale", "2"},
                  {"screen_type", "1"},
                  {"decklink_uid", "18446744073709551615"},
                  {"decklink_format", "Hp30"},
                  {"screen_group", "6"},
                  {"player_window", "1"},
              })},
      {"034", Value::dictionary({{"rect", "0,0,100,100"},
                                 {"name", "Wall"},
                                 {"unique_ui_color_id", "0"},
                                 {"custom_color", "127,127,127"},
                                 {"parent", "1"},
                                 {"fit_mode", "0"},
                                 {"screen_uuid", ""},
                                 {"multi_mix", Value::array({"1", 34})}})},
  });
  configure(full);
  EXPECT_EQ(model.rebuildDict(), full);
  const auto s = mix(1)->settings();
  // Both ids are 64 bits wide but are written differently: screen_uid as a signed number, so
  // 18446744073709551574 goes out as -42, and decklink_uid as an unsigned one, so its largest
  // value stays 18446744073709551615.
  EXPECT_EQ(s.screen_uid, static_cast<uint64_t>(-42));
  EXPECT_EQ(s.decklink_uid, UINT64_MAX);
  EXPECT_EQ(s.decklink_format, 0x48703330u);  // 'H' in the top byte
  EXPECT_TRUE(model.uiAutoresizeSurface());
  EXPECT_EQ(model.zvMixVersion(), 4100);
  EXPECT_EQ(model.worldRect(), (MixRect{0, 0, 3840, 2160}));
  EXPECT_TRUE(mix(34)->multiMix());
}

TEST_F(MixDictionaryTest, ValuesReadOneByOne) {
  struct Case {
    const char* key;
    Value value;
    std::function<void(const zelo::MixSettings&)> check;
  };
  // What becomes of an unusable value depends on the key: a parent out of range turns into 0, a
  // screen_index too large for 32 bits is held at INT32_MAX, a bmd_sync_group of 9 falls back to
  // 0, and a colour with missing or non-numeric parts gives MixColor{}. A short decklink_format
  // fills from the top byte, so "Hp" is 0x48, 0x70 and two zero bytes.
  const Case cases[] = {
      {"decklink_format", "Hp", [](auto& s) { EXPECT_EQ(s.decklink_format, 0x48700000u); }},
      {"parent", "1005", [](auto& s) { EXPECT_EQ(s.parent, 0u); }},
      {"parent", "-3", [](auto& s) { EXPECT_EQ(s.parent, 0u); }},
      {"custom_color", "10,20", [](auto& s) { EXPECT_EQ(s.customColor, MixColor{}); }},
      {"custom_color", "a,b,c", [](auto& s) { EXPECT_EQ(s.customColor, MixColor{}); }},
      {"rect", "nan,inf,1e999,x", [](auto& s) { EXPECT_EQ(s.rect, MixRect{}); }},
      {"rect", "{{1, 2}, {3, 4}}",
       [](auto& s) {
         // The braced form is an origin pair and a size pair: x 1, y 2, width 3, height 4.
         EXPECT_EQ(s.rect, (MixRect{1, 2, 3, 4}));
       }},
      {"mix_rotation", "nan", [](auto& s) { EXPECT_EQ(s.mix_rotation, 0); }},
      {"mix_rotation", 1e300, [](auto& s) { EXPECT_EQ(s.mix_rotation, 0); }},
      {"screen_index", "99999999999", [](auto& s) { EXPECT_EQ(s.screen_index, INT32_MAX); }},
      {"bmd_sync_group", "9", [](auto& s) { EXPECT_EQ(s.bmd_sync_group, 0); }},
      {"is_output", true, [](auto& s) { EXPECT_TRUE(s.isOutput); }},
      {"is_output", "YES", [](auto& s) { EXPECT_TRUE(s.isOutput); }},
      {"screen_index", 3, [](auto& s) { EXPECT_TRUE(s.isOutput); }},  // a screen makes an output
      {"matrix_controls", "camera", [](auto& s) { EXPECT_TRUE(s.matrixControls.isNull()); }},
      {"multi_mix", "1,2", [](auto& s) { EXPECT_FALSE(s.multiMix); }},
  };
  for (const Case& c : cases) {
    // Each case gets a new model, so no value from an earlier case can stand in for the one under
    // test.
    MixRectangles fresh(screenLock, center);
    CaptureStdout out;
    Value entry = Value::dictionary({{"rect", "0,0,10,10"}});
    entry.set(c.key, c.value);
    fresh.configureWithDictionary(Value::dictionary({{"040", entry}}));
    out.take();
    SCOPED_TRACE(c.key);
    c.check(fresh.mixRectangleAtIndex(40)->settings());
  }
  MixRectangles fresh(screenLock, center);
  fresh.configureWithDictionary(
      Value::dictionary({{"040", Value::dictionary({{"rect", "0,0,10,10"}, {"decklink_format", "Hp"}})}}));
  // The zero bytes that padded the short code are left off again on writing, so 0x48700000 goes
  // out as "Hp".
  EXPECT_EQ(fresh.rebuildDict()["040"]["decklink_format"], Value("Hp"));
}

TEST_F(MixDictionaryTest, VersionCheck) {
  configure(MixRectangles::defaultConfiguration());
  const Value held = model.rebuildDict();
  // Version 4099 is one below the 4100 the writer puts out. The new size for mix 000 and the new
  // mix 009 would show up in the model if the read went on past the version.
  Value refused =
      Value::dictionary({{"000", Value::dictionary({{"rect", "0,0,800,600"}, {"kZvMixVersion", "4099"}})},
                         {"009", Value::dictionary({{"rect", "0,0,10,10"}})}});
  configure(refused);
  EXPECT_EQ(countLines(log, "[Mixes] ERROR: incompatible mixes version 4099"), 1);
  EXPECT_EQ(model.rebuildDict(), held);  // nothing read, nothing dropped
  EXPECT_FALSE(mix(9));

  // This replaces the whole entry and with it the version key; a dictionary that states no version
  // is read.
  refused.set("000", Value::dictionary({{"rect", "0,0,800,600"}}));
  configure(refused);
  EXPECT_TRUE(mix(9));
}

TEST_F(MixDictionaryTest, FullReadDropsMixesWhoseKeysAreGoneButNeverTheGlobalSurface) {
  configure(Value::dictionary({{"001", Value::dictionary({{"rect", "0,0,100,100"}, {"screen_index", "1"}})},
                               {"033", Value::dictionary({{"rect", "0,0,10,10"}})}}));
  ASSERT_TRUE(mix(0));
  configure(Value::dictionary({{"1", Value::dictionary({{"rect", "0,0,200,100"}, {"screen_index", "1"}})}}));
  EXPECT_TRUE(mix(0));
  EXPECT_EQ(mix(1)->rect(), (MixRect{0, 0, 200, 100}));  // "1" is mix 001
  EXPECT_FALSE(mix(33));
}

TEST_F(MixDictionaryTest, BadEntriesAreSkippedAndHeldMixesKept) {
  configure(Value::dictionary({{"002", Value::dictionary({{"rect", "0,0,300,200"}, {"name", "Kept"}})}}));
  // Five keys are not mix numbers: abc, -1, 1x, 4294967296 and the empty text. 4294967296 is 2^32,
  // which cut to 32 bits would turn into 0 and hit the global surface.
  configure(Value::dictionary({
      {"002", "not a mix"},
      {"abc", Value::dictionary({{"rect", "0,0,1,1"}})},
      {"-1", Value::dictionary({{"rect", "0,0,1,1"}})},
      {"1x", Value::dictionary({{"rect", "0,0,1,1"}})},
      {"4294967296", Value::dictionary({{"rect", "0,0,1,1"}})},
      {"", Value::dictionary({{"rect", "0,0,1,1"}})},
      {"003", Value::dictionary({{"rect", "0,0,50,50"}, {"projection", Value::array({1})}})},
  }));
  EXPECT_EQ(countLines(log, "not a mix number"), 5);
  EXPECT_EQ(countLines(log, "[Mixes] ignoring mix '002': not a dictionary"), 1);
  EXPECT_EQ(countLines(log, "'projection' is not a dictionary"), 1);
  // An entry that is present but malformed keeps the held mix, where a missing key would have
  // dropped it.
  ASSERT_TRUE(mix(2));
  EXPECT_EQ(mix(2)->name(), "Kept");
  // Mix 003 counts too: its bad projection costs it that one field and not the whole entry.
  EXPECT_EQ(model.sortedMixRectangles().size(), 3u);  // 000, 002, 003

  const Value held = model.rebuildDict();
  // Taken for an empty dictionary, the text would drop the held mixes 002 and 003.
  configure(Value("a text"));
  EXPECT_EQ(countLines(log, "not a dictionary (string), not read"), 1);
  EXPECT_EQ(model.rebuildDict(), held);
}

// A configuration as the preferences file holds it, numbers and flags in
// their plist types as peers of other versions send them.
TEST_F(MixDictionaryTest, ReadsAPropertyListFile) {
  testkit::TempDir dir;
  const auto path = dir.write("mixes.plist", R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>
  <key>000</key><dict><key>rect</key><string>0,0,2048,1080</string><key>kZvMixVersion</key><integer>4100</integer></dict>
  <key>001</key><dict>
    <key>rect</key><string>0,0,1024,768</string>
    <key>screen_index</key><integer>1</integer>
    <key>mix_rotation</key><real>12.5</real>
    <key>show_hud</key><true/>
    <key>decklink_uid</key><integer>77</integer>
  </dict>
</dict></plist>)");
  const auto value = zelo::readPropertyListFile(path);
  ASSERT_TRUE(value);
  configure(*value);
  const auto s = mix(1)->settings();
  // The file has no is_output key; the screen_index of 1 makes the mix an output.
  EXPECT_TRUE(s.isOutput);
  EXPECT_TRUE(s.showHUD);
  EXPECT_FLOAT_EQ(s.mix_rotation, 12.5f);
  EXPECT_EQ(s.decklink_uid, 77u);
  EXPECT_EQ(model.worldRect().width, 2048);
  const Value written = model.rebuildDict();
  // The number came in as a plist real and goes out as text, the one form the writer uses for it.
  EXPECT_EQ(written["001"]["mix_rotation"], Value("12.5"));
  // What is written goes back into a property list.
  EXPECT_TRUE(zelo::writePropertyListFile(written, dir / "out.plist"));
}

TEST_F(MixDictionaryTest, GlobalSurfaceFromADictionaryIsClamped) {
  // Both sides are over the limit of 16384 and are cut one by one. Scaling to keep the 5 to 1
  // shape would have given 16384 by about 3277.
  configure(Value::dictionary({{"000", Value::dictionary({{"rect", "0,0,100000,20000"}})}}));
  EXPECT_EQ(countLines(log, "[Mixes] ERROR: global surface"), 1);
  EXPECT_EQ(model.worldRect(), (MixRect{0, 0, 16384, 16384}));
  EXPECT_EQ(mix(0)->rect(), (MixRect{0, 0, 16384, 16384}));
}

TEST_F(MixDictionaryTest, RemoteChanges) {
  configure(Value::dictionary(
      {{"001", Value::dictionary({{"rect", "0,0,1920,1080"}, {"screen_index", "1"}, {"show_hud", "1"}})},
       {"002", Value::dictionary({{"rect", "0,0,1920,1080"}, {"screen_index", "2"}})}}));
  const Value held = model.rebuildDict();
  EXPECT_EQ(model.applyRemoteChanges(held), 0);

  const auto genlock = count(zelo::kZeloGenlockRuntimeConfigChangedNotification);
  const auto checks = count(zelo::kZeloScreenCheckConfigurationsNotification);
  Value remote = held;
  Value two = remote["002"];
  // Only a genlock key differs, which takes the runtime-only path: the setting is stored and the
  // genlock notification posted, but no screen check follows.
  two.set("bmd_genlock_lock_to_master", "1");
  remote.set("002", two);
  CaptureStdout out;
  EXPECT_EQ(model.applyRemoteChanges(remote), 1);
  EXPECT_EQ(countLines(out.take(), "[BMD Genlock] Remote runtime-only genlock change detected"), 1);
  EXPECT_EQ(genlock->load(), 1);
  EXPECT_EQ(checks->load(), 0);  // no configuration update
  EXPECT_TRUE(mix(2)->settings().bmd_genlock_lock_to_master);

  // A key dropped remotely is a real change too, not a genlock one.
  remote = model.rebuildDict();
  Value one = remote["001"];
  // A key missing from a mix's entry reads as its default, so show_hud goes from on to off.
  one.remove("show_hud");
  remote.set("001", one);
  CaptureStdout dropped;
  EXPECT_EQ(model.applyRemoteChanges(remote), 1);
  EXPECT_EQ(countLines(dropped.take(), "[BMD Genlock]"), 0);
  EXPECT_FALSE(mix(1)->showHUD());
  EXPECT_EQ(genlock->load(), 1);

  remote = model.rebuildDict();
  remote.set("033", Value::dictionary({{"rect", "0,0,10,10"}}));
  CaptureStdout added;
  // The result is 2 although 033 is the only entry that differs, so it cannot be read as a plain
  // count of changed entries.
  EXPECT_EQ(model.applyRemoteChanges(remote), 2);
  added.take();
  EXPECT_TRUE(mix(33));

  remote = model.rebuildDict();
  Value global = remote["000"];
  // This version is newer than 4100 and is refused just as configure refuses the older 4099.
  global.set("kZvMixVersion", "5000");
  remote.set("000", global);
  CaptureStdout refused;
  EXPECT_EQ(model.applyRemoteChanges(remote), 0);
  EXPECT_EQ(countLines(refused.take(), "[Mixes] ERROR: incompatible Zelo Remote mixes version 5000"), 1);
  EXPECT_EQ(model.applyRemoteChanges(Value(7)), 0);
}

TEST_F(MixDictionaryTest, SaveRequestsArePostedOnTheMainThread) {
  // This thread becomes the main one, so a save from the worker below has to wait in the queue
  // until drain runs it here.
  zelo::MainQueue::setMainThread();
  std::vector<Value> saves;
  observers.emplace_back(
      center, center.addObserver(zelo::kZeloSaveMixesNotification, [&](const zelo::Notification& n) {
        EXPECT_TRUE(zelo::MainQueue::isMainThread());
        // any_cast throws unless userInfo holds exactly a Value, so the sender has to put in that
        // type.
        saves.push_back(std::any_cast<Value>(n.userInfo));
      }));
  configure(MixRectangles::defaultConfiguration());
  // The join makes sure saveToDisk has returned before saves is looked at: an empty list then
  // means the request was queued, not merely late.
  std::thread([&] { model.saveToDisk(true); }).join();
  EXPECT_TRUE(saves.empty());
  zelo::MainQueue::drain();
  // Called on the main thread, the request arrives before saveToDisk returns, so no drain is
  // needed.
  model.saveToDisk(false);
  ASSERT_EQ(saves.size(), 2u);
  EXPECT_EQ(saves[0]["archive"], Value(true));
  EXPECT_EQ(saves[1]["archive"], Value(false));
  EXPECT_EQ(saves[1]["_direct_summary"], Value("1 Output, 0 Mixes"));
  EXPECT_EQ(saves[1]["mixes"], model.rebuildDict());
}

}  // namespace
