/*
 * Drives a server object by hand and checks what it concludes: status records go in through
 * setGeneralStatus, and the tests read back change counts, layer entries, preferences, images and
 * names. Time is a number the test advances, so warnings, holds and lapses are reached without
 * waiting. What the object would send or ask of the application lands in a recording messenger and
 * in hooks set by the test. Clock, messenger, hooks and some feedback switches are shared by the
 * whole process, so they must be put back before the next test. Profile lookups, path building and
 * the beacon's restart count are checked without a server object.
 */
#include <gtest/gtest.h>

#include "control/CitpBeacon.h"
#include "control/ZeloObject.h"

namespace {

using zelo::ZeloObject;

TEST(ZeloObjectProfiles, CompatibilityClasses) {
  struct Case {
    int a, b, answer;
  };
  // The pairs sit on the edges of the classes: 9 goes with 5 but not with 10, and 16 with itself
  // but with neither 15 nor 17. Equal numbers are not enough: 0, 4, 22, 23 and 25 answer 0 even
  // against themselves.
  const Case cases[] = {{10, 11, 2}, {9, 10, 0}, {5, 9, 1},  {12, 13, 3}, {14, 15, 4}, {16, 16, 5},
                        {21, 21, 10}, {16, 17, 0}, {0, 0, 0},  {4, 4, 0},   {22, 22, 0}, {25, 25, 0},
                        {-1, -1, 0},  {15, 16, 0}, {23, 23, 0}};
  for (const Case& c : cases) EXPECT_EQ(ZeloObject::profileIsCompatible(c.a, c.b), c.answer) << c.a << "," << c.b;
}

TEST(CitpBeacon, RestartStoresTheAddressAndCounts) {
  const uint8_t before = zelo::CitpBeaconRestartCount();
  zelo::RestartCitpBeacon(0x7F000001);
  EXPECT_EQ(zelo::CitpBeaconInterfaceAddress(), 0x7F000001u);
  zelo::RestartCitpBeacon(0);
  EXPECT_EQ(zelo::CitpBeaconInterfaceAddress(), 0u);
  // The count is 8 bits wide and may wrap, and the subtraction is done in int. The cast brings it
  // back: from 255 two restarts lead to 1, and 1 - 255 = -254 becomes 2.
  EXPECT_EQ(static_cast<uint8_t>(zelo::CitpBeaconRestartCount() - before), 2);
}

}  // namespace

// ---- The server object ----

#include <cstring>

#include "control/ServerClock.h"
#include "platform/NotificationCenter.h"
#include "platform/WorkQueue.h"

namespace {

using namespace zelo;

// A clock the test moves.
class ServerTime : public ::testing::Test {
 protected:
  // The clock reads the fixture's own member at each call, so adding to now is the passing of that
  // many seconds. The test thread is named the main thread, which lets a test run the queue itself
  // with MainQueue::drain().
  void SetUp() override {
    SetServerClockForTesting([this] { return now; });
    MainQueue::setMainThread();
  }
  // The clock holds a pointer to this fixture, and the messenger and hooks may refer to locals of
  // a test body that has already ended, so all three are cleared. The drain comes last: blocks
  // still queued run here, not in the next test, and find none of those objects.
  void TearDown() override {
    SetServerClockForTesting({});
    SetServerMessenger(nullptr);
    SetServerModelHooks({});
    MainQueue::drain();
  }
  double now = 1'000'000;
};

// Stands in for the network. Bytes are copied, so they can be looked at after the call, and the
// full length is returned as if all had been sent. A preference request is only noted: no answer
// follows, and a test that wants a value puts it in the dictionary itself.
struct Messages : ServerMessenger {
  std::vector<std::string> asked;
  std::vector<StatusBytes> sent;
  void getPrefValue(const std::string& name, ZeloObject&) override { asked.push_back(name); }
  int sendMsg(const uint8_t* b, size_t n, ZeloObject&) override {
    sent.emplace_back(b, b + n);
    return static_cast<int>(n);
  }
};

// Starts from a value-initialised record, so a test sets just the fields it is about.
ServerStatusRecord Status(uint8_t layers = 3, uint8_t major = 4) {
  ServerStatusRecord r{};
  r.layercount = layers;
  r.vMajor = major;
  r.vMinor = 2;
  return r;
}

using ServerObject = ServerTime;

TEST_F(ServerObject, QuickAddressChangesWarnOfTwoServersWithOneName) {
  ZeloObject s("Zelo A");
  s.setAddress(0x0A000001, 0x0A000001);
  // The start address ends in 1 and the first step goes to 2, so each of the 12 calls, one second
  // apart, is a real change.
  for (int i = 0; i < 12; ++i) {
    now += 1;
    s.setAddress(i % 2 ? 0x0A000001 : 0x0A000002, 0);
  }
  now += 1;
  const auto warning = s.addressChangeWarning();
  ASSERT_TRUE(warning);
  // rfind with position 0 asks whether the text starts with this. The prefix stops before the last
  // number of the address, which the test leaves open.
  EXPECT_EQ(warning->rfind("Warning: Do 2 Zeloes have same Name?\nCheck Mac System Preferences -> Sharing.\n(2 IP "
                           "addr 10.0.0.",
                           0),
            0u)
      << *warning;
  now += 4;  // the last change is 5 s old
  EXPECT_FALSE(s.addressChangeWarning());
  now += 1;
  // Once the quiet time has ended the warning, a single further change is not enough to bring it
  // back.
  s.setAddress(0x0A000002, 0);
  EXPECT_FALSE(s.addressChangeWarning()) << "the count started again";
}

TEST_F(ServerObject, APreferenceGenerationRefetchesUnlessItIsTheEchoOfOurWrite) {
  struct Case {
    uint8_t generation;
    double secondsAfterWrite;
    bool refetch;
  };
  // An echo needs both bit 0x40 in the generation and a recent write: 0x47 after 2 s is taken as
  // ours, 0x07 lacks the bit, and 0x47 after 6 s comes too late.
  for (const Case c : {Case{0x47, 2, false}, Case{0x07, 2, true}, Case{0x47, 6, true}}) {
    ZeloObject s("Zelo B");
    s.anticipatePrefUpdates();
    now += c.secondsAfterWrite;
    ServerStatusRecord r = Status();
    r.prefUpdates = c.generation;
    s.setGeneralStatus(r);
    EXPECT_EQ(s.needsPrefUpdate(), c.refetch) << std::hex << int(c.generation) << " " << c.secondsAfterWrite;
    // The generation is stored in all three cases, also when no refetch follows.
    EXPECT_EQ(s.prefUpdates(), c.generation);
  }
}

TEST_F(ServerObject, LayerEntriesByPageAndLayerCount) {
  ZeloObject s("Zelo C");
  ServerStatusRecord r = Status(1);
  r.flex_layer_stats[0].level = 10;
  s.setGeneralStatus(r);
  // Stale entries 1 and 2 from before.
  LayerDetail d;
  d.level = 99;
  s.setLayerDetailStatus(d, 1);
  s.setLayerDetailStatus(d, 2);
  // Going from 1 to 3 layers brings entries 1 and 2 into use, so their old 99s must be cleared.
  // Layer 0 was in use before and keeps its 10.
  ServerStatusRecord three = Status(3);
  three.flex_data = 7;  // no page: nothing copied
  s.setGeneralStatus(three);
  EXPECT_EQ(s.layerStats(1).level, 0);
  EXPECT_EQ(s.layerStats(2).level, 0);
  EXPECT_EQ(s.layerStats(0).level, 10);

  ZeloObject paged("Zelo D");
  ServerStatusRecord p = Status(30);
  // A page carries 14 entries, so page 2 begins at layer 2 * 14 = 28. Of the 14 sent, only 28 and
  // 29 lie below the layer count of 30; the 102 meant for layer 30 is not stored, and layer 27
  // belongs to the page before.
  p.flex_data = 2;
  for (int i = 0; i < 14; ++i) p.flex_layer_stats[i].level = static_cast<uint8_t>(100 + i);
  paged.setGeneralStatus(p);
  EXPECT_EQ(paged.layerStats(28).level, 100);
  EXPECT_EQ(paged.layerStats(29).level, 101);
  EXPECT_EQ(paged.layerStats(30).level, 0);
  EXPECT_EQ(paged.layerStats(27).level, 0);
}

TEST_F(ServerObject, ChangesAndTheStatusArrival) {
  ZeloObject s("Zelo E");
  EXPECT_FALSE(s.setGeneralStatusArrived(now)) << "nothing waited for";
  s.setGeneralStatus(Status());  // a new identity wants a look
  EXPECT_EQ(s.changes().server, 1);
  EXPECT_EQ(s.changes()._waitingForGeneralStatus, 1);
  // The first arrival clears the waiting flag, so the second finds nothing to answer.
  EXPECT_TRUE(s.setGeneralStatusArrived(now));
  EXPECT_FALSE(s.setGeneralStatusArrived(now));
  s.addChanges(0x04);
  EXPECT_EQ(s.changes()._waitingForGeneralStatus, 0) << "images want no status";
  s.addChanges(0xFF);
  const ServerChanges c = s.changes();
  EXPECT_EQ(c.address, 1);
  // Each call adds one to the counts its bits name: image was raised by 0x04 and again by 0xFF,
  // the address only by 0xFF.
  EXPECT_EQ(c.image, 2);
  EXPECT_EQ(c.name, 1);
  EXPECT_EQ(c._waitingForGeneralStatus, 1);
  ServerStatusRecord aliased = Status();
  std::strcpy(aliased.alias, "Stage left");
  s.setGeneralStatus(aliased);
  EXPECT_EQ(*s.userDefinedName(), "Stage left");
  // A new alias counts as a name change, on top of the one from 0xFF.
  EXPECT_EQ(s.changes().name, 2);
}

TEST_F(ServerObject, AStatusCounterChangePostsOnTheMainThread) {
  auto s = std::make_shared<ZeloObject>("Zelo F");
  std::vector<int64_t> seen;
  ScopedObserver observer(NotificationCenter::defaultCenter(),
                          NotificationCenter::defaultCenter().addObserver(
                              kZeloPrefIncrNotification,
                              [&](const Notification& n) {
                                EXPECT_TRUE(MainQueue::isMainThread());
                                EXPECT_EQ(n.object, s.get());
                                EXPECT_TRUE(ZeloObject::isServerObject(n.object));
                                seen.push_back(std::any_cast<Value>(n.userInfo)["statusIncrement"].intValue());
                              },
                              Delivery::PostingThread));
  ServerStatusRecord r = Status();
  r._pref_incr_t = 5;
  r._pref_incr = 1;
  s->setGeneralStatus(r);
  s->setGeneralStatus(r);  // unchanged: no second post
  EXPECT_TRUE(seen.empty()) << "posted later, from the main queue";
  // The post waits in the main queue, so the observer sees nothing until this drain.
  MainQueue::drain();
  EXPECT_EQ(seen, std::vector<int64_t>{1});
  EXPECT_EQ(s->pref_IncrForType(5), 1u);
  r._pref_incr_t = 13;  // no such counter
  r._pref_incr = 9;
  s->setGeneralStatus(r);
  MainQueue::drain();
  EXPECT_EQ(seen.size(), 1u);
  // A sender that is no server object, and one gone, are told apart from one.
  const int other = 0;
  EXPECT_FALSE(ZeloObject::isServerObject(&other));
  EXPECT_FALSE(ZeloObject::isServerObject(nullptr));
  // The address is asked about after the object is destroyed, so isServerObject has to decide
  // without reading what it points to.
  const void* gone = s.get();
  s.reset();
  EXPECT_FALSE(ZeloObject::isServerObject(gone));
}

TEST_F(ServerObject, PollsAskTheServerAndLapse) {
  Messages m;
  SetServerMessenger(&m);
  ZeloObject s("Zelo G");
  std::string error;
  // The polls below go through the answers in order: nothing is asked while a status is awaited,
  // then the value is requested, then a name not in the dictionary is refused, and at last the
  // entry is returned.
  s.setNeedsPrefUpdate(true);
  EXPECT_FALSE(s.addPolledPref("speed", &error, kPollOrdinary));
  EXPECT_EQ(error, "waiting for Zelo status");
  s.setNeedsPrefUpdate(false);
  s.setPrefsDict(Value::dictionary({{"speed", Value::dictionary({{"_value", "2"}})}, {"other", Value::dictionary()}}));
  now += 2;
  EXPECT_FALSE(s.addPolledPref("speed", &error, kPollOrdinary));
  EXPECT_EQ(error, "fetching Zelo preferences");
  // One request in all: the poll refused while waiting for status sent none.
  EXPECT_EQ(m.asked, std::vector<std::string>{"speed"});
  EXPECT_FALSE(s.addPolledPref("gone", &error, kPollOrdinary));
  EXPECT_EQ(error, "gone unavailable.\nAre you running old Zelo software version?");
  // The entry was refused while it had no _prefUpdates mark; with a mark of 0 it is accepted as
  // current.
  s.mutablePrefsDict().find("speed")->set("_prefUpdates", 0);
  const Value* entry = s.addPolledPref("speed", &error, kPollOrdinary);
  ASSERT_TRUE(entry) << error;
  EXPECT_EQ((*entry)["_value"].stringValue(), "2");

  // Unwanted for 11 s: dropped at the next tick, unless a hold-off runs.
  now += 11;
  // The argument is the time at which the hold-off ends: now + 1 is still ahead, so the entry
  // stays, while 0 is long past.
  s.updatePolledPrefsWithGracePeriod(now + 1);
  EXPECT_EQ(s.polledPrefs().count("speed"), 1u);
  s.updatePolledPrefsWithGracePeriod(0);
  EXPECT_EQ(s.polledPrefs().count("speed"), 0u);
}

TEST_F(ServerObject, VariantsAndProfiles) {
  ZeloObject s("Zelo H");
  EXPECT_EQ(s.zeloVariant(), "Zelo");
  ServerStatusRecord r = Status();
  r.expanded = 0xAA;  // bit 3 set
  s.setGeneralStatus(r);
  s.setGeneralStatusArrived(now);
  EXPECT_EQ(s.zeloVariant(), "Zelo Ardeno");
  // A product name, once set, goes before the variant worked out from the status bits.
  s.setProductName("Zelo Server Pro");
  EXPECT_EQ(s.zeloVariant(), "Zelo Server Pro");
  // For profile 17 the variant name decides the limit, 3 or 12, so the profile number alone is not
  // enough there.
  EXPECT_EQ(ZeloObject::profileLayerLimitHelmic(17, "Zelo Formist 4"), 3);
  EXPECT_EQ(ZeloObject::profileLayerLimitHelmic(17, "Zelo Ardeno"), 12);
  EXPECT_EQ(ZeloObject::profileLayerLimitHelmic(12, ""), 8);
  EXPECT_EQ(ZeloObject::profileLayerLimitHelmic(7, ""), 6);
  EXPECT_EQ(ZeloObject::profileOutputLimitHelmic(18), 4);
  EXPECT_EQ(ZeloObject::profileOutputLimitHelmic(10), 0);
  EXPECT_EQ(ZeloObject::profileOutputLimitHelmic(3), 32);
}

TEST_F(ServerObject, ImagesAskedForByRequest) {
  // This switch is static and holds for all server objects. It is turned off again at the end,
  // where even a running server then gives no layer image.
  ZeloObject::setLiveImageFeedbackEnabled(true);
  ZeloObject s("Zelo I");
  EXPECT_FALSE(s.layerImageAtIndex(0)) << "not running";
  EXPECT_TRUE(s.active()) << "asking makes it active";
  s.setIsRunning(true);
  EXPECT_TRUE(s.layerImageAtIndex(2));
  EXPECT_FALSE(s.layerImageAtIndex(3));
  // Entry types count layers from 0, while kRequestLayer counts from 1: layer 1 there is index 0,
  // and layer 0 names no image.
  EXPECT_EQ(s.imageWithRequest({kRequestByEntryType, 0x0300, 0}), s.layerImageAtIndex(0));
  EXPECT_EQ(s.imageWithRequest({kRequestByEntryType, 0x0100, 0}), s.DMX_MasterImageAtIndex(0));
  EXPECT_EQ(s.imageWithRequest({kRequestLayer, 1, 0}), s.layerImageAtIndex(0));
  EXPECT_FALSE(s.imageWithRequest({kRequestLayer, 0, 0}));
  EXPECT_FALSE(s.imageWithRequest({0x6000, 1, 0}));
  EXPECT_EQ(s.imageWithRequest2({kRequestByEntryType, 0x0300, 0}), s.layerImageAtIndex(1));
  // Three different start values show which fields are written: the first two are replaced by both
  // calls, and the third keeps its 3.
  StatusRequest r{1, 2, 3};
  ServerStatusRecord profile10 = Status();
  profile10.profile = 10;
  s.setGeneralStatus(profile10);
  s.imageRequest_V4(&r, 2, 1, 5, 0);
  EXPECT_EQ(r, (StatusRequest{0x4000, 0, 3}));
  ServerStatusRecord profile19 = Status();
  profile19.profile = 19;
  s.setGeneralStatus(profile19);
  s.imageRequest_V4(&r, 0, 1, 5, 0);
  EXPECT_EQ(r, (StatusRequest{0x2000, 5, 3}));
  // Fresh for 5 s after it arrived.
  s.layerImageAtIndex(0)->setArrived(now - 6);
  EXPECT_FALSE(s.freshImageWithRequest({kRequestLayer, 1, 0}));
  s.layerImageAtIndex(0)->setArrived(now - 1);
  EXPECT_TRUE(s.freshImageWithRequest({kRequestLayer, 1, 0}));
  ZeloObject::setLiveImageFeedbackEnabled(false);
  EXPECT_FALSE(s.layerImageAtIndex(0));
}

TEST_F(ServerObject, MixesComeFromTheModelAndMixImagesFollowThem) {
  Messages m;
  SetServerMessenger(&m);
  int applied = 0;
  ServerModelHooks hooks;
  hooks.applyRemoteMixes = [&](const Value& v) {
    EXPECT_TRUE(v.isDictionary());
    return ++applied == 1;
  };
  // The numbers leave a gap at 2, so a lookup by mix number and one by position in the list give
  // different results.
  hooks.sortedMixRectangles = [] { return std::vector<RemoteMix>{{0, "global"}, {1, "Front"}, {3, "Back"}}; };
  SetServerModelHooks(hooks);
  ZeloObject s("Zelo J");
  EXPECT_FALSE(s.sortedMixes()) << "no dictionary yet";
  s.setPrefsDict(Value::dictionary(
      {{"mixes", Value::dictionary({{"_value", Value::dictionary({{"001", 1}})}, {"_prefUpdates", 0}})},
       {"x", Value::dictionary()}}));
  const auto mixes = s.sortedMixes();
  ASSERT_TRUE(mixes);
  EXPECT_EQ(mixes->size(), 3u);
  EXPECT_EQ(*s.mixName(3), "Back");
  EXPECT_FALSE(s.mixName(2));
  std::vector<int> tags;
  EXPECT_TRUE(s.populateMixesForMenu([&](const std::string&, int tag) { tags.push_back(tag); }));
  // Mix 0 is left out of the menu, and the tags are mix numbers, not positions.
  EXPECT_EQ(tags, (std::vector<int>{1, 3}));
  s.setIsRunning(true);
  s.setGeneralStatus(Status());
  EXPECT_FALSE(s.mixImageAtIndex(0));
  ASSERT_TRUE(s.mixImageAtIndex(3));
  EXPECT_EQ(s.mixImageAtIndex(3)->zeloObjectImageIndex(), 3);
  EXPECT_FALSE(s.mixImageAtIndex(2)) << "no mix 2";
  EXPECT_FALSE(s.mixImageAtIndex(4));
  // The limit is the highest mix number plus one, 3 + 1 = 4, not the 3 mixes in the list; the gap
  // at 2 simply has no image.
  EXPECT_EQ(s.mixImagesMax(), 4u);
}

TEST_F(ServerObject, TheFeedbackAlertShowsOnceAndTheSpeedUpLapsesAfterAnHour) {
  // Whether the alert was shown is remembered across objects, so it is reset before and after to
  // keep this test independent of the others.
  ZeloObject::resetFeedbackAlertForTesting();
  int alerts = 0;
  ServerModelHooks hooks;
  hooks.informationalAlert = [&](const std::string& message, const std::string& text, const std::string& button) {
    ++alerts;
    EXPECT_EQ(message, "Live Image Feedback");
    EXPECT_EQ(text.rfind("Requesting 30 FPS feedback rate.", 0), 0u);
    EXPECT_EQ(button, "OK");
  };
  SetServerModelHooks(hooks);
  ZeloObject::setFeedbackSpeedup(true);
  ZeloObject::setFeedbackSpeedup(false);
  ZeloObject::setFeedbackSpeedup(true);
  EXPECT_EQ(alerts, 1);
  EXPECT_TRUE(ZeloObject::isFeedbackSpeedup());
  // One second past the hour of 3600 s, counted from the last time it was switched on.
  now += 3601;
  EXPECT_FALSE(ZeloObject::isFeedbackSpeedup());
  ZeloObject::resetFeedbackAlertForTesting();
}

TEST_F(ServerObject, ContentEditorMessagesNeedATextAndAnAddress) {
  Messages m;
  SetServerMessenger(&m);
  ZeloObject s("Zelo K");
  s.sendContentEditorMessage("cue 1", true);
  EXPECT_TRUE(m.sent.empty()) << "no address";
  s.setAddress(0x7F000001, 0x7F000001);
  // Of the three calls only the last has both a text and an address, so exactly one message goes
  // out.
  s.sendContentEditorMessage("", true);
  s.sendContentEditorMessage("cue 1", true);
  ASSERT_EQ(m.sent.size(), 1u);
  EXPECT_EQ(m.sent[0][11], 24);
}

TEST(ServerContentPaths, FullPathToFile) {
  // A volume's entry may be a dictionary with a path or the path itself. "/.Disk2./a/b.mov" loses
  // its marked first part and gets "/Volumes/D2" in its place, and a bare name is put under
  // .ZeloFolderPath. Names that can't be resolved, such as Disk9 or anything without a database,
  // come back unchanged, as do plain absolute paths.
  const Value db = Value::dictionary(
      {{".ZeloFolderPath", "/Media"},
       {".ExtraVolumes", Value::dictionary({{"Disk2", Value::dictionary({{"path", "/Volumes/D2"}})},
                                            {"Disk3", "/Volumes/D3"}})}});
  EXPECT_EQ(ZeloObject::fullPathToFile("clip.mov", db), "/Media/clip.mov");
  EXPECT_EQ(ZeloObject::fullPathToFile("/.Disk2./a/b.mov", db), "/Volumes/D2/a/b.mov");
  EXPECT_EQ(ZeloObject::fullPathToFile("/.Disk3./c.mov", db), "/Volumes/D3/c.mov");
  EXPECT_EQ(ZeloObject::fullPathToFile("/.Disk9./c.mov", db), "/.Disk9./c.mov");
  EXPECT_EQ(ZeloObject::fullPathToFile("/abs/c.mov", db), "/abs/c.mov");
  EXPECT_EQ(ZeloObject::fullPathToFile("clip.mov", Value()), "clip.mov");
}

}  // namespace
