/*
 * Exercises a preference store mostly through the global preference functions, which act on
 * whichever store is installed as the provider. The fixture installs a fresh store for each test
 * and records what it sends out: changes for the running program in one list, writes for remote
 * peers in another. A text passes through the schema entry of its key, which may correct, refuse
 * or ignore it; a stored change then steps the generation, marks a save and calls the hooks.
 * Further tests write by path, load a launch file and run the delayed save against a clock moved
 * by hand.
 */
#include "app/PrefStore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app/tests/AppTestSupport.h"
#include "core/Prefs.h"
#include "core/PropertyList.h"
#include "core/UserDefaults.h"
#include "testkit/TempDir.h"

namespace {

using zelo::Array;
using zelo::Dictionary;
using zelo::PrefStore;
using zelo::Value;
constexpr uint64_t kS = apptest::ManualHostClock::kSecond;

class PrefStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetPrefsProvider(&store);
    hooks.setLivePreference = [this](const std::string& k, const std::string& t) {
      live.push_back(k + "=" + t);
    };
    hooks.remoteWrite = [this](const std::string& w) { remote.push_back(w); };
    store.setHooks(hooks);
  }
  // Runs before the fixture's members are destroyed, so the global functions never hold a pointer
  // to a dead store.
  void TearDown() override { SetPrefsProvider(nullptr); }
  void entry(const std::string& key, Value e) { store.setSchemaEntry(key, std::move(e)); }

  // Declared before the store, so it exists when the store is built and outlives it.
  apptest::ManualHostClock clock;
  PrefStore store;
  zelo::PrefStoreHooks hooks;
  std::vector<std::string> live, remote;
};

TEST_F(PrefStoreTest, TextsAreCheckedThroughTheSchema) {
  entry("range", Value::dictionary({{"_type", "int"}, {"_rng", "{1,2}"}}));
  entry("tags",
        Value::dictionary({{"_type", "int"}, {"_list_tags", Value::array({"1", "3"})}, {"_dflt", "3"}}));
  entry("flag", Value::dictionary({{"_type", "bool"}}));
  entry("gain", Value::dictionary({{"_type", "float"}, {"_rng", "{0,8}"}}));
  entry("name", Value::dictionary({{"_type", "str"}}));
  struct Case {
    const char* key;
    const char* text;
    const char* stored;
  } cases[] = {
      {"range", "7", "2"},    {"range", "-3", "1"},   {"range", "2", "2"},
      {"tags", "2", "3"},     {"tags", "1", "1"},     {"flag", "-4", "0"},
      {"flag", "9", "1"},     {"flag", "1", "1"},     {"gain", "9.5", "8.00"},
      {"gain", "-1", "0.00"}, {"gain", "2.5", "2.5"}, {"name", "any text", "any text"},
  };
  // A value outside its rule is corrected and the call still returns 0. Numbers clamp to the
  // range, so 7 in {1,2} becomes 2; 2 is not among the tags 1 and 3, so the default 3 is stored; a
  // bool clamps to 0 or 1, so -4 is 0. A clamped float is written with two decimals, while 2.5
  // keeps its own text.
  for (const Case& c : cases) {
    EXPECT_EQ(SetPrefFromString(c.key, c.text, false), 0) << c.key << " " << c.text;
    EXPECT_EQ(GetPrefString(c.key), c.stored) << c.key << " " << c.text;
  }
  EXPECT_EQ(GetIntPref("range"), 2);
  EXPECT_DOUBLE_EQ(GetFloatPref("gain"), 2.5);
  // A key without an entry stores nothing.
  EXPECT_EQ(SetPrefFromString("unknown", "5", true), 0);
  // The result 0 above does not mean that something was stored; only reading the key back tells.
  EXPECT_TRUE(GetPrefObject("unknown").isNull());
}

TEST_F(PrefStoreTest, ListAndDictionaryTextsMustParseToTheirType) {
  entry("sources", Value::dictionary({{"_type", "s_array"}}));
  entry("mixes", Value::dictionary({{"_type", "dict"}}));
  ASSERT_EQ(SetPrefFromString("sources", "[\"a\",\"b\"]", false), 0);
  const Value before = GetPrefObject("sources");
  ASSERT_TRUE(before.isArray());
  // Taken after the one good write, so the check at the end shows that refused texts don't count
  // as changes.
  const uint8_t generation = GetPrefsGeneration();
  for (const char* bad : {"{\"a\":1}", "not a list", "[1,", ""}) {
    EXPECT_EQ(SetPrefFromString("sources", bad, false), -1) << bad;
    EXPECT_EQ(GetPrefObject("sources"), before);
  }
  // Valid JSON, but a list where the entry wants a dictionary.
  EXPECT_EQ(SetPrefFromString("mixes", "[1]", false), -1);
  EXPECT_TRUE(GetPrefObject("mixes").isNull());
  EXPECT_EQ(GetPrefsGeneration(), generation);
  EXPECT_EQ(SetPrefFromString("mixes", "{\"001\":{\"rect\":[0,0,1280,720]}}", false), 0);
  EXPECT_TRUE(GetPrefObject("mixes").isDictionary());
}

TEST_F(PrefStoreTest, IgnoredClassTouchesNothingAndStoredChangesArePublished) {
  // The entry also asks for live changes, so the silence below comes from its storage class.
  entry("ignored", Value::dictionary({{"_type", "int"}, {"_local", "3"}, {"_live", "1"}}));
  entry("live", Value::dictionary({{"_type", "int"}, {"_live", "1"}, {"_now", "1"}}));
  EXPECT_EQ(SetPrefFromString("ignored", "5", true), 0);
  EXPECT_TRUE(GetPrefObject("ignored").isNull());
  EXPECT_EQ(GetPrefsGeneration(), 0);
  EXPECT_EQ(store.saveMark(), 0u);
  EXPECT_TRUE(live.empty());
  EXPECT_TRUE(remote.empty());

  EXPECT_EQ(SetPrefFromString("live", "12", true), 0);
  EXPECT_EQ(GetPrefsGeneration(), 1);
  EXPECT_EQ(store.saveMark(), PrefStore::kSaveAtNextTick);
  ASSERT_EQ(live, std::vector<std::string>{"live=12"});
  // The literal is split because a hex escape takes every hex digit that follows: unsplit, the 1
  // and 2 would join the \x0B.
  ASSERT_EQ(remote, std::vector<std::string>{"prefs/live\x0B"
                                             "12"});
  // With false as the last argument the change is stored but not sent to remote peers.
  SetPrefFromString("live", "13", false);
  EXPECT_EQ(remote.size(), 1u);
}

TEST_F(PrefStoreTest, GenerationWrapsAndCarriesTheOrigin) {
  for (int i = 0; i < 62; ++i) SetIntPref("k", i);
  EXPECT_EQ(GetPrefsGeneration(), 62);
  // The 63rd change wraps from 62 to 1, not to 0, the value a store has before its first change.
  SetIntPref("k", 0);
  EXPECT_EQ(GetPrefsGeneration(), 1);
  SetPrefsChangeOrigin(kPrefsOriginListEditor);
  for (int n = 2; n <= 5; ++n) {
    SetIntPref("k", n);
    // The origin sets the top bit while the count goes on below it: 0x82 to 0x85. Once the origin
    // is cleared, the next step gives a plain 6.
    EXPECT_EQ(GetPrefsGeneration(), 0x80 | n);
  }
  SetPrefsChangeOrigin(0);
  BumpPrefsGeneration(0, 0);
  EXPECT_EQ(GetPrefsGeneration(), 6);
  BumpPrefsGeneration(0x80, 0x40);
  EXPECT_EQ(GetPrefsGeneration(), 0x80);
}

TEST_F(PrefStoreTest, DelayedSaveWritesOnlyTheUserDefaults) {
  testkit::TempHome home;
  zelo::UserDefaults defaults(zelo::UserDefaults::pathForDomain(zelo::UserDefaults::kStandardDomain));
  store.setUserDefaults(&defaults);
  const uint64_t t = clock.get();
  SetIntPref("a", 1);
  clock.set(t + 1 * kS);
  SetIntPref("a", 2);
  clock.set(t + 2 * kS);
  SetIntPref("a", 3);
  // Changes pull the save closer. A single one sets the mark to its own time, and the two that
  // followed moved it back four seconds in all. A save is due once more than ten seconds have
  // passed since the mark, hence just after t + 6 s.
  EXPECT_EQ(store.saveMark(), t - 4 * kS);
  defaults.set("window", Value("kept"));
  EXPECT_FALSE(store.saveIfDue(t + 6 * kS));
  EXPECT_TRUE(store.saveIfDue(t + 6 * kS + 1));
  EXPECT_EQ(store.saveMark(), 0u);

  // One change: ten seconds; "save now": the next tick.
  SetIntPref("a", 4);
  EXPECT_FALSE(store.saveIfDue(clock.get() + 10 * kS));
  EXPECT_TRUE(store.saveIfDue(clock.get() + 10 * kS + 1));
  // No new change and no time passes here; the request alone makes the save due.
  RequestPrefsSave();
  EXPECT_TRUE(store.saveIfDue(clock.get()));

  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(home.home()))
    if (e.is_regular_file()) files.push_back(e.path());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0], defaults.path());
  // The store is a fixture member and outlives this local object, so it has to let go of it first.
  store.setUserDefaults(nullptr);
}

TEST_F(PrefStoreTest, PathWritesReachOnlyTheSharedDictionary) {
  UpdatePrefPlistValue("/preferences/a/b\x0B[1,2]");
  EXPECT_EQ(GetPrefObject("a"), Value::dictionary({{"b", Value::array({1, 2})}}));
  // The missing dictionary a was created on the way, and the live change carries the whole
  // top-level value, not just the part written.
  EXPECT_EQ(live.back(), "a={\"b\":[1,2]}");
  // A number in the path indexes a list, here the second element of b.
  UpdatePrefPlistValue("/preferences/a/b/1\x0B\"x\"");
  EXPECT_EQ(GetPrefObject("a")["b"][1].stringValue(), "x");
  UpdatePrefPlistValue(
      "/preferences/scalar\x0B"
      "7");
  EXPECT_EQ(GetPrefObject("scalar").intValue(), 7);

  SetPrefObject("media_key", Value(Array{}));
  const Dictionary before = *store.schema().asDictionary();
  const Value a = GetPrefObject("a");
  // Counted after media_key is stored, so that only the refused writes below could raise it.
  const size_t liveCount = live.size();
  apptest::CaptureStdout out;
  // In order: an index past the two elements, broken JSON, no separator, two separators, no key,
  // two foreign roots, and a key whose value must not show up in the log.
  for (const char* bad : {"/preferences/a/b/5\x0B"
                          "1",
                          "/preferences/a/b\x0B{bad json", "/preferences/a/b[1]",
                          "/preferences/a\x0B"
                          "1\x0B"
                          "2",
                          "/preferences\x0B"
                          "1",
                          "/local_prefs/a\x0B"
                          "1",
                          "/etc/passwd\x0B"
                          "1",
                          "/preferences/media_key/0\x0B\"secret-value\""}) {
    UpdatePrefPlistValue(bad);
  }
  UpdatePrefPlistValue(
      "/preferences/a/b/9\x0B"
      "1");
  const std::string log = out.take();
  EXPECT_EQ(GetPrefObject("a"), a);
  EXPECT_NE(log.find("can't set an array at index 9 9 '/preferences/a/b/9\x0B"
                     "1'\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("secret-value"), std::string::npos);
  EXPECT_EQ(live.size(), liveCount);
  EXPECT_EQ(*store.schema().asDictionary(), before);
}

TEST_F(PrefStoreTest, LaunchPreferencesSetSchemaEntriesAndTheFlagsHeldWithoutOne) {
  entry("range", Value::dictionary({{"_type", "int"}, {"_rng", "{1,2}"}, {"_live", "1"}}));
  // This preference has no schema entry; asserting it is what makes the launch file able to set
  // it.
  store.assertIntPref("held_flag", 0, 1, 0);
  testkit::TempDir dir;
  const std::filesystem::path file = dir.path() / "launch.plist";
  ASSERT_TRUE(zelo::writePropertyListFile(
      Value::dictionary({{"range", 9}, {"held_flag", 1}, {"never_heard_of", 1}}), file));
  apptest::CaptureStdout out;
  // Counts the preferences that were applied, not the three in the file. The 9 for range is
  // clamped to 2 on the way in.
  EXPECT_EQ(zelo::ApplyPreferencesFile(file.string()), 2);
  EXPECT_EQ(GetIntPref("range"), 2);
  EXPECT_EQ(GetIntPref("held_flag"), 1);
  // Both reach the live changes, as an operator's change would.
  EXPECT_NE(std::find(live.begin(), live.end(), "range=2"), live.end());
  EXPECT_NE(std::find(live.begin(), live.end(), "held_flag=1"), live.end());
  EXPECT_TRUE(GetPrefObject("never_heard_of").isNull());
  EXPECT_NE(out.take().find("'never_heard_of' is no preference, ignored"), std::string::npos);
}

TEST_F(PrefStoreTest, DescriptionsFollowTheStorageClass) {
  entry("n", Value::dictionary({{"_type", "int"}}));
  entry("list", Value::dictionary({{"_type", "s_array"}}));
  entry("label", Value::dictionary({{"_type", "str"}, {"_local", "2"}}));
  entry("none", Value::dictionary({{"_type", "int"}, {"_local", "5"}}));
  EXPECT_EQ(GetPrefDescription("n"), "0");
  SetIntPref("n", 42);
  EXPECT_EQ(GetPrefDescription("n"), "42");
  // A value never set is described by the empty form of its type, whereas a key with storage class
  // 5 or no entry has no description at all.
  EXPECT_EQ(GetPrefDescription("list"), "[]");
  EXPECT_EQ(GetPrefDescription("label"), "");
  EXPECT_EQ(GetPrefDescription("none"), std::nullopt);
  EXPECT_EQ(GetPrefDescription("missing"), std::nullopt);
}

TEST(PrefsEntryFunctions, AnswerEmptyWithoutAStore) {
  SetPrefsProvider(nullptr);
  SetIntPref("a", 3);
  EXPECT_EQ(GetIntPref("a"), 0);
  EXPECT_TRUE(GetPrefObject("a").isNull());
  EXPECT_EQ(SetPrefFromString("a", "1", true), 0);
  EXPECT_EQ(GetPrefsGeneration(), 0);
  EXPECT_EQ(GetUserPrefById(1), 0);
}

TEST_F(PrefStoreTest, AssertsInstallDefaultsOnlyWhenNeeded) {
  AssertIntPref("layers", 1, 3, 3);
  EXPECT_EQ(GetIntPref("layers"), 3);
  SetIntPref("layers", 2);
  AssertIntPref("layers", 1, 3, 3);
  EXPECT_EQ(GetIntPref("layers"), 2);
  SetIntPref("layers", 9);
  AssertIntPref("layers", 1, 3, 3);
  // A missing value becomes 3, a 2 within 1 to 3 survives, and a 9 outside is replaced.
  EXPECT_EQ(GetIntPref("layers"), 3);
  AssertStringPref("alias", Value("zelo"));
  AssertStringPref("alias", Value("other"));
  EXPECT_EQ(GetPrefString("alias"), "zelo");
  // Answers 0 although layers holds 3, so with true the call does not read the value asserted
  // above.
  EXPECT_EQ(GetIntPrefNamed("layers", true), 0);
  apptest::CaptureStdout out;
  EXPECT_EQ(GetUserPrefById(9), 0);
  EXPECT_NE(out.take().find("## Unknown getUserPref selector 9\n"), std::string::npos);
}

}  // namespace
