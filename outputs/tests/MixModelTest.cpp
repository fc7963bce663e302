// The registry, numbering, naming and the configuration update.
#include <thread>

#include "outputs/tests/MixTestSupport.h"
#include "render/objects/MixCamera.h"

namespace {

using logtest::CaptureStdout;
using mixtest::countLines;
using zelo::MixRect;
using zelo::MixRectangles;
using zelo::Value;

class MixModelTest : public mixtest::MixFixture {};

Value output(const char* rect, int screen) {
  return Value::dictionary({{"rect", rect}, {"is_output", "1"}, {"screen_index", std::to_string(screen)}});
}

TEST_F(MixModelTest, DefaultConfigurationGivesOutputAndGlobalSurface) {
  const auto checks = count(zelo::kZeloScreenCheckConfigurationsNotification);
  EXPECT_EQ(model.directSummary(), "?");
  CaptureStdout out;
  model.configureWithDictionary(MixRectangles::defaultConfiguration());
  const std::string log = out.take();

  EXPECT_EQ(countLines(log, "MixRectangles: creating default mix 000"), 1);
  ASSERT_TRUE(mix(1));
  EXPECT_EQ(mix(1)->name(), "Output 001");  // master 1 on output 1: no suffix
  EXPECT_TRUE(mix(1)->isOutput());
  EXPECT_EQ(mix(1)->screen_index(), 1);
  EXPECT_EQ(mix(1)->masterNum(), 1u);
  EXPECT_TRUE(mix(1)->showHUD());  // the only screen mix, and none showed overlays
  ASSERT_TRUE(mix(0));
  EXPECT_EQ(mix(0)->name(), "global surface (default)");
  EXPECT_EQ(mix(0)->rect(), (MixRect{0, 0, 1920, 1080}));
  EXPECT_EQ(model.worldRect(), (MixRect{0, 0, 1920, 1080}));
  EXPECT_DOUBLE_EQ(model.worldAspect(), 1920.0 / 1080.0);
  EXPECT_EQ(model.directSummary(), "1 Output, 0 Mixes");
  EXPECT_EQ(model.outputSetGeneration(), 1u);
  EXPECT_EQ(checks->load(), 1);
  EXPECT_FALSE(model.updateInProgress());

  // The same screen-mix count again: the output set did not change.
  model.updateConfiguration();
  EXPECT_EQ(model.outputSetGeneration(), 1u);
  EXPECT_EQ(checks->load(), 2);
}

TEST_F(MixModelTest, DefaultSurfaceWidthIsRoundedUpTo16AndClamped) {
  model.configureWithDictionary(Value::dictionary({{"001", output("0,0,1000,500", 1)}}));
  EXPECT_EQ(model.worldRect(), (MixRect{0, 0, 1008, 500}));

  // A damaged configuration asking for a surface no GPU can make.
  MixRectangles huge(screenLock, center);
  CaptureStdout out;
  huge.configureWithDictionary(Value::dictionary({{"001", output("0,0,40000,20000", 1)}}));
  EXPECT_EQ(huge.worldRect(), (MixRect{0, 0, 16384, 16384}));
  EXPECT_EQ(countLines(out.take(), "[Mixes] ERROR: default global surface"), 1);
}

TEST_F(MixModelTest, SummaryAndOverlaysFollowTheScreenMixes) {
  model.configureWithDictionary(Value::dictionary({
      {"000", Value::dictionary({{"rect", "0,0,3840,1080"}})},
      {"005", output("1920,0,1920,1080", 2)},
      {"002", output("0,0,1920,1080", 1)},
      {"033", Value::dictionary({{"rect", "0,0,100,100"}})},
      {"034", Value::dictionary({{"rect", "0,0,100,100"}})},
  }));
  EXPECT_EQ(model.directSummary(), "2 Outputs, 2 Mixes");
  EXPECT_TRUE(mix(2)->showHUD());  // the lowest-numbered screen mix
  EXPECT_FALSE(mix(5)->showHUD());
  ASSERT_EQ(model.screenMixes().size(), 2u);
  EXPECT_EQ(model.screenMixes()[0]->mixIndex(), 2);

  // One mix showing overlays is enough: no other gets them.
  MixRectangles other(screenLock, center);
  Value d = Value::dictionary({{"001", output("0,0,100,100", 1)}, {"002", output("0,0,100,100", 2)}});
  Value second = d["002"];
  second.set("show_hud", "1");
  d.set("002", second);
  other.configureWithDictionary(d);
  EXPECT_FALSE(other.mixRectangleAtIndex(1)->showHUD());
  EXPECT_EQ(other.directSummary(), "2 Outputs, 0 Mixes");
}

TEST_F(MixModelTest, NumberingOfNewMixes) {
  struct Case {
    bool isOutput;
    int startAt;
    int expected;
  };
  for (const Case& c : {Case{true, 0, 1}, Case{false, 0, 33}, Case{false, 500, 500}, Case{true, 999, 0}}) {
    MixRectangles fresh(screenLock, center);
    EXPECT_EQ(fresh.addNewMix(640, 480, 0, c.isOutput, 0, c.startAt), c.expected)
        << c.isOutput << " from " << c.startAt;
  }
  EXPECT_EQ(model.addNewMix(640, 480, 0, true, 0, 0), 1);
  EXPECT_EQ(model.addNewMix(640, 480, 0, true, 0, 0), 2);
  EXPECT_EQ(model.nextAvailableMixIndex(true, 0), 3);

  CaptureStdout out;  // a thousand creation lines
  for (int n = 3; n <= 998; ++n) model.addNewMix(10, 10, 0, false, 0, 1);
  out.take();
  EXPECT_EQ(model.addNewMix(10, 10, 0, false, 0, 0), 0);
  EXPECT_EQ(model.addNewMix(10, 10, 0, true, 0, 0), 0);
  EXPECT_EQ(model.nextAvailableMixIndex(false, 40), 40);  // none free: the start itself
}

TEST_F(MixModelTest, NewOutputAndTheDmxMasterNamingRule) {
  const auto before = model.outputSetGeneration();
  const int n = model.addNewMix(1280, 720, 0, true, 3, 0);
  ASSERT_EQ(n, 1);
  auto out = mix(1);
  EXPECT_EQ(out->name(), "Output 001 - NO DMX Master");
  EXPECT_TRUE(out->showHUD());
  EXPECT_TRUE(out->isOutput());
  EXPECT_EQ(out->settings().screen_group, 3);
  EXPECT_EQ(out->rect(), (MixRect{0, 0, 1280, 720}));
  EXPECT_EQ(model.outputSetGeneration(), before + 1);

  out->setMaster_num(2);
  EXPECT_EQ(out->name(), "Output 001 (Master 2)");
  out->setMaster_num(0);
  EXPECT_EQ(out->name(), "Output 001 - NO DMX Master");
  out->setMaster_num(1);  // its own number: no suffix
  EXPECT_EQ(out->name(), "Output 001");

  // A child output under a parent with a master takes the parent's.
  const int child = model.addNewMix(100, 100, 0, true, 0, 0);
  mix(child)->setParent(1);
  int master = 0;
  out->setMaster(&master);
  mix(child)->setMaster_num(0);
  EXPECT_EQ(mix(child)->name(), "Output 002");

  const int plain = model.addNewMix(100, 100, 0, false, 0, 0);
  mix(plain)->setMaster_num(4);  // not an output: the name stays
  EXPECT_EQ(mix(plain)->name(), "Mix 033");
}

TEST_F(MixModelTest, ChangeIndexMovesTheMixAndTheReferencesToIt) {
  model.configureWithDictionary(Value::dictionary({
      {"001", output("0,0,1920,1080", 1)},
      {"033", Value::dictionary({{"rect", "0,0,10,10"}, {"parent", "1"}})},
      {"034", Value::dictionary({{"rect", "0,0,10,10"}, {"tex_source", "1"}})},
      {"035", Value::dictionary({{"rect", "0,0,10,10"}, {"multi_mix", Value::array({"1", 34})}})},
  }));
  auto first = mix(1);
  EXPECT_FALSE(first->changeIndex(1000));
  EXPECT_FALSE(first->changeIndex(33));  // taken
  EXPECT_FALSE(first->changeIndex(-1));
  EXPECT_EQ(mix(1), first);

  ASSERT_TRUE(first->changeIndex(7));
  EXPECT_FALSE(mix(1));
  EXPECT_EQ(mix(7), first);
  EXPECT_EQ(first->idText(), "007");
  EXPECT_EQ(mix(33)->parent(), 7u);
  EXPECT_EQ(mix(34)->settings().tex_source, 7u);
  EXPECT_EQ(mix(35)->settings().multi_mix, Value::array({"7", 34}));
}

TEST_F(MixModelTest, SettersThatNormaliseOrCount) {
  const int n = model.addNewMix(100, 100, 0, false, 0, 0);
  auto m = mix(n);
  for (auto [group, stored] : {std::pair{7, 0}, {4, 4}, {-1, 0}, {0, 0}}) {
    m->setBmd_sync_group(group);
    EXPECT_EQ(m->settings().bmd_sync_group, stored) << group;
  }
  const auto screens = model.screenIncrement();
  m->setScreen_uid(0x42);
  m->setScreen_uid(0x42);
  m->setScreen_real_uid(0x43);
  EXPECT_EQ(model.screenIncrement(), screens + 2);

  EXPECT_FALSE(m->settings().unnatural);
  m->setMix_rotation(10);
  EXPECT_TRUE(m->settings().unnatural);
  m->setMix_rotation(0);
  m->setMix_offset({1, 0});
  EXPECT_TRUE(m->settings().unnatural);

  m->setNeedsSave(false);
  m->setName(m->name());
  EXPECT_FALSE(m->needsSave());
  m->setName("Stage left");
  EXPECT_TRUE(m->needsSave());
}

TEST_F(MixModelTest, DeletingAndTheDmxMasterLookup) {
  model.configureWithDictionary(Value::dictionary({
      {"001", Value::dictionary({{"rect", "0,0,100,100"}, {"screen_index", "1"}, {"master_num", "3"}})},
      {"002", Value::dictionary({{"rect", "0,0,100,100"}, {"screen_index", "2"}})},
      {"040", Value::dictionary({{"rect", "0,0,10,10"}, {"parent", "2"}, {"master_num", "5"}})},
  }));
  EXPECT_EQ(model.firstMixForDMX_Master(3), 1);
  EXPECT_EQ(model.firstMixForDMX_Master(5), 40);  // a child of a screen mix
  EXPECT_EQ(model.firstMixForDMX_Master(0), 0);
  EXPECT_EQ(model.firstMixForDMX_Master(9), 0);

  const auto before = model.outputSetGeneration();
  CaptureStdout out;
  EXPECT_FALSE(model.privateDeleteMix(0));  // never the global surface
  EXPECT_FALSE(model.privateDeleteMix(77));
  model.deleteMixes({2, 40});
  const std::string log = out.take();
  EXPECT_EQ(countLines(log, "deleteMix: couldn't find mix 77"), 1);
  EXPECT_EQ(countLines(log, "deleteMix 40, MixRectangle 40"), 1);
  EXPECT_TRUE(mix(0));
  EXPECT_FALSE(mix(2));
  EXPECT_GE(model.outputSetGeneration(), before + 4);
  EXPECT_EQ(model.directSummary(), "1 Output, 0 Mixes");
}

TEST_F(MixModelTest, PasteCopiesUnderANewNumber) {
  model.configureWithDictionary(Value::dictionary({{"001", output("10,20,300,200", 1)}}));
  mix(1)->setName("Output 001");
  mix(1)->setMix_rotation(30);
  mix(1)->setFitMode(2);
  auto copy = model.pasteMix(*mix(1), true);
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->mixIndex(), 2);
  // An output without a master is named so.
  EXPECT_EQ(copy->name(), "Output 001 (copy) - NO DMX Master");
  const auto s = copy->settings();
  EXPECT_EQ(s.rect, (MixRect{10, 20, 300, 200}));
  EXPECT_FLOAT_EQ(s.mix_rotation, 30);
  EXPECT_EQ(s.fitMode, 2);
  EXPECT_EQ(s.screen_index, -1);  // no parent: not yet on a screen
  EXPECT_EQ(model.pasteMix(*mix(1), false)->mixIndex(), 33);
}

TEST_F(MixModelTest, PendingChangesRunOneUpdate) {
  const auto checks = count(zelo::kZeloScreenCheckConfigurationsNotification);
  model.applyPendingChanges();
  EXPECT_EQ(checks->load(), 0);
  model.noteConfigurationChangePending();
  model.applyPendingChanges();
  model.applyPendingChanges();
  EXPECT_EQ(checks->load(), 1);
}

// Seven tries of a second each: this test takes about 7 s.
TEST_F(MixModelTest, UpdateGivesUpWhenTheScreenLockStaysTaken) {
  const auto checks = count(zelo::kZeloScreenCheckConfigurationsNotification);
  std::atomic<bool> held{false}, release{false};
  std::thread holder([&] {
    std::lock_guard lock(screenLock);
    held = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  while (!held) std::this_thread::yield();
  model.addNewMix(100, 100, 1, true, 0, 0);
  CaptureStdout out;
  const auto start = std::chrono::steady_clock::now();
  model.updateConfiguration();
  const auto waited = std::chrono::steady_clock::now() - start;
  release = true;
  holder.join();
  EXPECT_EQ(countLines(out.take(),
                       "[Mixes] ERROR: timeout attempting to update configuration [gScreenLock tryLock]"),
            1);
  EXPECT_GE(waited, std::chrono::milliseconds(6900));
  EXPECT_EQ(checks->load(), 0);
  EXPECT_EQ(model.directSummary(), "?");
  EXPECT_FALSE(model.updateInProgress());
}

// Parent numbers come from stored and remote dictionaries: loops and missing
// parents must neither hang nor crash.
TEST_F(MixModelTest, ParentLoopsAreTopLevelAndLoggedOnce) {
  Value d = Value::dictionary({
      {"000", Value::dictionary({{"rect", "0,0,1920,1080"}})},
      {"061", Value::dictionary({{"rect", "100,100,200,200"}, {"parent", "62"}})},
      {"062", Value::dictionary({{"rect", "50,50,200,200"}, {"parent", "61"}})},
      {"063", Value::dictionary({{"rect", "10,10,20,20"}, {"parent", "63"}})},
      {"064", Value::dictionary({{"rect", "5,5,20,20"}, {"parent", "61"}})},
      {"065", Value::dictionary({{"rect", "7,7,20,20"}, {"parent", "977"}})},
  });
  CaptureStdout out;
  model.configureWithDictionary(d);
  model.updateConfiguration();
  const std::string log = out.take();
  for (const char* n : {"061", "062", "063"}) {
    EXPECT_EQ(countLines(log, std::string("[Mixes] ERROR: parent loop at mix ") + n), 1) << n;
  }
  EXPECT_EQ(countLines(log, "parent loop at mix 064"), 0);
  EXPECT_EQ(mix(61)->worldrect(), (MixRect{100, 100, 200, 200}));
  EXPECT_EQ(mix(63)->worldrect(), (MixRect{10, 10, 20, 20}));
  // Below a loop: the loop's first mix counts as top-level.
  EXPECT_EQ(mix(64)->worldrect(), (MixRect{105, 105, 20, 20}));
  EXPECT_EQ(mix(65)->worldrect(), (MixRect{7, 7, 20, 20}));  // its parent is missing
  EXPECT_TRUE(mix(61)->children().size() <= 1);

  mix(64)->setNeedsSave(false);
  mix(61)->setRect({0, 0, 10, 10});  // forceUpdate from inside the loop returns
  EXPECT_TRUE(mix(64)->needsSave());

  // Out of the loop, and back in: logged afresh.
  mix(62)->setParent(0);
  CaptureStdout again;
  model.updateConfiguration();
  EXPECT_EQ(countLines(again.take(), "parent loop at mix"), 0);
  EXPECT_EQ(mix(64)->worldrect(), (MixRect{55, 55, 20, 20}));
  mix(62)->setParent(61);
  CaptureStdout back;
  model.updateConfiguration();
  EXPECT_EQ(countLines(back.take(), "parent loop at mix 06"), 2);
}

// The render thread reads mixes while the main thread replaces the
// configuration; every mix a reader holds must stay usable.
TEST_F(MixModelTest, ReadersKeepTheMixesTheyFound) {
  model.registerWithRenderer();
  const Value a =
      Value::dictionary({{"001", output("0,0,1920,1080", 1)},
                         {"033", Value::dictionary({{"rect", "10,10,100,100"}, {"parent", "1"}})}});
  const Value b = Value::dictionary({{"002", output("0,0,1280,720", 1)},
                                     {"034", Value::dictionary({{"rect", "5,5,50,50"}, {"parent", "2"}})}});
  std::atomic<bool> stop{false};
  std::atomic<long> reads{0};
  std::thread render([&] {
    while (!stop) {
      for (int n : {0, 1, 2, 33, 34}) {
        if (auto m = zelo::RenderMixAtIndex(n)) {
          const auto verts = m->texVerts();
          const auto cam = zelo::MixProjection(m, true);
          reads += verts.size() + (cam.eyeDistance > 0 ? 1 : 0);
        }
      }
    }
  });
  CaptureStdout out;
  for (int i = 0; i < 40; ++i) model.configureWithDictionary(i % 2 ? a : b);
  stop = true;
  render.join();
  out.take();
  zelo::SetRenderMixHooks({});
  EXPECT_GT(reads.load(), 0);
  EXPECT_TRUE(mix(1));
  EXPECT_FALSE(mix(2));
}

}  // namespace
