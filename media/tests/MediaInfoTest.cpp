/*
 * Checks the information that accompanies media: timecode texts, library preferences, the timecode
 * list, property list helpers and model info. Preferences set the default start time and the
 * content groups, and records without an entry in the timecode list take that default. The
 * settings, the media map and the model info are shared by the whole process, so tests load them
 * in order and clear what later tests could see.
 */
#include "media/MediaInfo.h"

#include <gtest/gtest.h>

#include "core/PropertyList.h"
#include "media/MediaStore.h"
#include "media/tests/MediaTestSupport.h"

namespace fs = std::filesystem;
using namespace zelo;
using mediatest::CapturedLog;
using mediatest::MediaEnv;

namespace {

// Without a rate the text counts in 30ths, so frame 30 is refused. The frame limit does not follow
// the rate: frame 29 at 24 is accepted and gives 3600 + 29 / 24 seconds. Rate 23 uses frames of
// 1001 / 24000 seconds.
TEST(MediaTimecode, TextsAndSeconds) {
  struct Case {
    const char* text;
    bool valid;
    double seconds;
  } cases[] = {
      {"10:00:00:00", true, 36000},
      {"10:00:00:00/30", true, 36000},
      {"10:00:00:15/25", true, 36000.6},
      {"01:00:00:29/24", true, 3600 + 29.0 / 24},
      {"24:00:00:00", false, 0},
      {"00:60:00:00", false, 0},
      {"00:00:00:30", false, 0},
      {"01:00:00:00/50", false, 0},
      {"01:00", false, 0},
      {"00:00:00:00", true, 0.000001},
      {"00:00:01:00/29", true, 1},
      {"00:00:00:01/23", true, 1001.0 / 24000},
  };
  for (const Case& c : cases) {
    Timecode tc;
    EXPECT_EQ(ParseTimecodeText(c.text, tc), c.valid) << c.text;
    if (c.valid) {
      EXPECT_NEAR(TimecodeSeconds(tc), c.seconds, 1e-9) << c.text;
    }
  }
  Timecode zero;
  ASSERT_TRUE(ParseTimecodeText("00:00:00:00", zero));
  // A zero timecode is turned into one microsecond, 1000 ns, so a start time that was set can be
  // told from 0.
  EXPECT_EQ(TimecodeStartNs(zero), 1000);
  // The half second becomes frame 0.5 * 30 = 15 after 1 hour, 1 minute and 1 second.
  EXPECT_EQ(TimecodeText30(3661.5), "01:01:01:15/30");
}

// A group outside 0 to 255 or a second group equal to the first is replaced. With 7 and 7, or 7
// and 0, the second becomes 8; with 300 and 5 the first becomes 0; with 4 and 256 the second
// becomes 5.
TEST(MediaLibraryPrefs, ContentGroupsAndDefaultTimecode) {
  MediaEnv env;
  std::string log = CapturedLog([] { LoadMediaLibraryPrefs(); });
  EXPECT_NE(log.find("Time Code default value 3600.00s"), std::string::npos);
  struct Case {
    int g1, g2;
    int want1, want2;
  } cases[] = {{7, 7, 7, 8}, {7, 0, 7, 8}, {2, 3, 2, 3}, {300, 5, 0, 5}, {0, 0, 0, 1}, {4, 256, 4, 5}};
  for (const Case& c : cases) {
    SetIntPref("content_group", c.g1);
    SetIntPref("content_group2", c.g2);
    CapturedLog([] { LoadMediaLibraryPrefs(); });
    EXPECT_EQ(GetContentGroup(1), c.want1) << c.g1 << "," << c.g2;
    EXPECT_EQ(GetContentGroup(2), c.want2) << c.g1 << "," << c.g2;
  }
  SetPrefString("tc_start_time", "02:00:00:00/25");
  log = CapturedLog([] { LoadMediaLibraryPrefs(); });
  EXPECT_NE(log.find("  tc_start_time 02:00:00:00/25"), std::string::npos);
  EXPECT_NE(log.find("Time Code default value 7200.00s"), std::string::npos);
  // 99 hours cannot be parsed, so loading goes back to the built-in hour and does not keep the
  // 7200 seconds set just before.
  SetPrefString("tc_start_time", "99:00:00:00");
  CapturedLog([] { LoadMediaLibraryPrefs(); });
  EXPECT_DOUBLE_EQ(TimecodeSeconds(DefaultTimecode()), 3600);
  // Puts the groups back to 0, since they outlive this test.
  SetContentGroups(0, 0);
}

TEST(MediaInfo, TimecodeListGivesRecordsTheirStart) {
  MediaEnv env;
  fs::create_directories(env.support() / "Media");
  writePropertyListFile(Value::dictionary({{"001.002", "10:00:00:15/25"}, {"001.003", "bad"}}),
                        env.support() / "Media/MediaTimeCodes.plist");
  // Preferences are loaded first so that the default timecode is known before records ask for it.
  CapturedLog([] {
    LoadMediaLibraryPrefs();
    LoadMediaLibraryInfo();
  });
  MediaRec own, bad, plain;
  own.number = 0x0102;
  bad.number = 0x0103;
  plain.number = 0x0104;
  const std::string log = CapturedLog([&] {
    SetMediaTimecode(own, "001.002");
    SetMediaTimecode(bad, "001.003");
    SetMediaTimecode(plain, "001.004");
  });
  // 10 hours and 15 frames at 25 per second are 36000.6 seconds, held in nanoseconds.
  EXPECT_EQ(own.tcStart, 36000600000000);
  EXPECT_EQ(own.hasOwnTimecode, 1u);
  EXPECT_EQ(own.tcFlags, 0u);
  EXPECT_EQ(bad.hasOwnTimecode, 1u);  // marked even when it does not parse
  EXPECT_NE(log.find("  ### Timecode value error in"), std::string::npos);
  EXPECT_EQ(plain.hasOwnTimecode, 0u);
  // A record missing from the list gets the default start and a flag that says so; the other two
  // have an entry of their own.
  EXPECT_EQ(plain.tcFlags, kTcFlagDefault);
  EXPECT_EQ(plain.tcStart, 3600'000'000'000);
}

TEST(MediaInfo, PlistFromStringAndResourceCopy) {
  MediaEnv env;
  auto ok = PlistFromString("<plist><dict><key>a</key><integer>3</integer></dict></plist>");
  ASSERT_TRUE(ok);
  EXPECT_EQ((*ok)["a"].intValue(), 3);
  const std::string log = CapturedLog([] { EXPECT_FALSE(PlistFromString("<plist><dict>")); });
  EXPECT_NE(log.find("### Error: can't create plist from:"), std::string::npos);
  // Names with shell characters reach no shell.
  const std::string name = "a \"$(touch pwned)\" `x`.txt";
  std::ofstream(env.resources / name) << "copied";
  const fs::path dest = env.home.home() / "out.txt";
  // With true as the last argument the copy stays open for writing, so "+more" lands after the
  // copied text. The caller has to close it.
  FILE* f = CopyResourceFile(dest.string(), name, true);
  ASSERT_TRUE(f);
  std::fputs("+more", f);
  std::fclose(f);
  EXPECT_EQ(testkit::readFile(dest), "copied+more");
  EXPECT_FALSE(fs::exists("pwned"));
}

// Two records share folder 2 and file 3 but sit in groups 0 and 5. The key "2.3" names no group,
// so one update must reach both.
TEST(MediaModelInfo, UpdatesReachMappedModelsOfEveryGroup) {
  MediaEnv env;
  ClearModelInfo();
  ClearMediaMap();
  EnsureScanList();
  ResetScanCount();
  MediaRec* g0 = AllocScanRec();
  g0->number = 0x01000203;
  // Each record gets its number and is counted before the next one is allocated.
  CountScanRec();
  MediaRec* g5 = AllocScanRec();
  g5->number = 0x01050203;
  CountScanRec();
  IndexMediaRec(g0);
  IndexMediaRec(g5);
  const Value info = Value::dictionary({{"scale", 2.0}, {"dirty", "1"}});
  // The result is 1 although two records are touched, and 0 when the dictionary equals the stored
  // one or is no dictionary.
  EXPECT_EQ(UpdateModelInfo(info, "2.3"), 1);
  EXPECT_EQ(UpdateModelInfo(info, "2.3"), 0);  // unchanged
  ASSERT_TRUE(g0->modelInfo);
  // Both records point to one dictionary, which is also the one found by key.
  EXPECT_EQ(g0->modelInfo, g5->modelInfo);
  EXPECT_EQ((*g0->modelInfo)["scale"].doubleValue(), 2.0);
  EXPECT_EQ(ModelInfoForKey("2.3"), g0->modelInfo);
  EXPECT_TRUE(ModelInfoDirty());
  EXPECT_EQ(UpdateModelInfo(Value("not a dictionary"), "2.3"), 0);
  // Takes the records out of the map before the scan list is reset, so that the map does not refer
  // to records being reused.
  ClearMediaMap();
  ResetScanCount();
  ClearModelInfo();
}

}  // namespace
