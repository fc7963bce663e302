// The stand-in card and the device queries over it: interface lists,
// device ids, discovery with its stored lists and history, frames out of
// the card's memory (and its shared memory), inputs at their mode's rate,
// and failures on request.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <mutex>

#include "core/UserDefaults.h"
#include "core/tests/LogTestSupport.h"
#include "platform/capturecard/CardQueries.h"
#include "platform/capturecard/StandInCard.h"
#include "testkit/TempDir.h"
#include "testkit/WaitFor.h"

namespace {

using namespace zelo;
using namespace zelo::card;
using logtest::CaptureStdout;

// Four-character codes need exactly four characters, so PAL carries a trailing space, and the
// listed "mode" string keeps it ("pal ").
constexpr uint32_t kHp30 = FourCC("Hp30"), kHp25 = FourCC("Hp25"), kPal = FourCC("pal ");

// Builds a spec that differs from the defaults only in its names, ids and modes: connected, full
// duplex, with input and output. Both sides get the same three modes, whose last two numbers are
// frame duration and time scale, so 1000 over 30000 is 30 frames a second. With peid 0 the device
// is known by toid, when that can be read.
StandInDeviceSpec Device(const std::string& name, int64_t peid, int64_t toid = 0) {
  StandInDeviceSpec d;
  d.displayName = name;
  d.modelName = "Card " + name;
  d.persistentId = peid;
  d.topologicalId = toid;
  d.outputModes = d.inputModes = {{kHp30, "1080p30", 1920, 1080, 1000, 30000},
                                   {kHp25, "1080p25", 1920, 1080, 1000, 25000},
                                   {kPal, "PAL", 720, 576, 1000, 25000}};
  return d;
}

// The card API, the discovery hooks and the user defaults are shared by the whole process, so each
// test starts from emptied keys and hands back an API and hooks that are unset.
class CaptureCard : public ::testing::Test {
 protected:
  void SetUp() override {
    UserDefaults& d = UserDefaults::standard();
    // An empty Value replaces whatever an earlier test stored. A leftover "decklinkInputs" list
    // would otherwise answer an input query in place of the card, and old history entries would
    // shift the expected "SourceID" numbers.
    for (const char* key : {"decklinkInputs", "decklinkOutputs", "decklinkHistory"}) d.set(key, Value());
  }
  void TearDown() override {
    SetCaptureCardApi(nullptr);
    // The Discovery fixture's hook captures its this pointer, so the hooks must be unset before
    // the fixture object is destroyed.
    SetDeckLinkDiscoveryHooks({});
  }
  // The card in use, with the discovery's first notices (one for each
  // device present, each with its own scan) told before the test goes on.
  std::shared_ptr<StandInCard> install(StandInCardSpec spec) {
    auto c = StandInCard::create(std::move(spec));
    // The order matters: the API must be set before the listing, because the listing is what makes
    // the discovery, and only then are there first notices for flushNotifications to wait for.
    // Without the flush, a late scan could write the stored lists or the log in the middle of a
    // test.
    SetCaptureCardApi(c);
    (void)ListDeckLinkInterfaces(kDeckLinkOutputs);
    c->flushNotifications();
    return c;
  }
  // Reads the stored value afresh, so a test has to call it again after each flushed arrival or
  // removal; a Value kept from before is not brought up to date.
  static Value History() { return UserDefaults::standard().value("decklinkHistory"); }

  testkit::TempHome home_;
};

// ---- Lists and ids ----

TEST_F(CaptureCard, OutputListEntriesAndDeviceOrder) {
  StandInCardSpec spec;
  StandInDeviceSpec inputOnly = Device("A", 11);
  inputOnly.hasOutput = false;
  StandInDeviceSpec second = Device("B", 12);
  // One of the three modes is listed by the device but answered unsupported, which leaves two in
  // the entry: Hp30 and "pal ".
  second.unsupportedOutputModes = {kHp25};
  StandInDeviceSpec inactive = Device("C", 13);
  inactive.duplex = kDuplexInactive;
  StandInDeviceSpec noName = Device("", 0, 0x44);  // 'peid' 0: the topological id
  spec.devices = {inputOnly, second, inactive, noName};
  install(spec);

  // Capturing starts after install, so the log holds the output of the listing below and not that
  // of the discovery's first scans.
  CaptureStdout out;
  const Value list = ListDeckLinkInterfaces(kDeckLinkOutputs);
  const std::string log = out.take();
  ASSERT_EQ(list.size(), 3u);
  // The device without outputs is not listed but counts in "device_index".
  const Value& b = list[0];
  EXPECT_EQ(b["device_name"].stringValue(), "B");
  // Two counters run side by side: "device_index" counts each device scanned, "output_index" only
  // those with an output. A takes device 0 but no output, so B is device 1 and output 0, C is
  // device 2 and output 1.
  EXPECT_EQ(b["device_index"].intValue(), 1);
  EXPECT_EQ(b["output_index"].intValue(), 0);
  EXPECT_EQ(b["DeckLinkUID"].stringValue(), "12");
  EXPECT_EQ(b["output_active"].intValue(), 1);
  // Only the modes the output supports, each with its four keys.
  ASSERT_EQ(b["display_modes"].size(), 2u);
  EXPECT_EQ(b["display_modes"][0]["mode"].stringValue(), "Hp30");
  EXPECT_EQ(b["display_modes"][0]["name"].stringValue(), "1080p30");
  EXPECT_EQ(b["display_modes"][0]["deckLinkWidth"].intValue(), 1920);
  EXPECT_EQ(b["display_modes"][0]["deckLinkHeight"].intValue(), 1080);
  EXPECT_EQ(b["display_modes"][1]["mode"].stringValue(), "pal ");
  // An inactive sub-device is listed, with the line naming it.
  EXPECT_EQ(list[1]["device_name"].stringValue(), "C");
  EXPECT_EQ(list[1]["output_index"].intValue(), 1);
  EXPECT_NE(log.find("##   BMD device 13 is not active for output in this profile"), std::string::npos) << log;
  EXPECT_EQ(list[2]["device_name"].stringValue(), "Unknown BMD Device");
  // The UID is the decimal text of the id: 0x44 gives "68".
  EXPECT_EQ(list[2]["DeckLinkUID"].stringValue(), std::to_string(0x44));
  EXPECT_EQ(list[2]["device_index"].intValue(), 3);
}

TEST_F(CaptureCard, InputListsAndStoredInputs) {
  StandInCardSpec spec;
  spec.devices = {Device("A", 21), Device("B", 22)};
  auto c = install(spec);
  Value inputs = ListDeckLinkInterfaces(kDeckLinkInputs);
  ASSERT_EQ(inputs.size(), 2u);
  EXPECT_EQ(inputs[1]["input_index"].intValue(), 1);
  EXPECT_EQ(inputs[1]["input_active"].intValue(), 1);
  EXPECT_EQ(inputs[0]["display_modes"].size(), 3u);

  // A stored list answers inputs without a device, wrong-typed entries left
  // out, even with the card gone; asked with a device, the card is scanned.
  c->disconnectDevice(0);
  c->disconnectDevice(1);
  // The flush must come before the set below. The discovery stores its own "decklinkInputs" when
  // it is told of a removal, and a late notice would overwrite the list planted here.
  c->flushNotifications();
  UserDefaults::standard().set("decklinkInputs",
                               Value::array({Value::dictionary({{"device_name", "stored"}}), Value(3), Value("x")}));
  inputs = ListDeckLinkInterfaces(kDeckLinkInputs);
  ASSERT_EQ(inputs.size(), 1u);
  EXPECT_EQ(inputs[0]["device_name"].stringValue(), "stored");
  // device(0) still hands out the device after its removal, but the scan it forces finds nothing
  // present, so the stored entry does not show up.
  EXPECT_EQ(ListDeckLinkInterfaces(kDeckLinkInputs, c->device(0)).size(), 0u);
  // A stored value that is no list is not an answer.
  c->connectDevice(1);
  c->flushNotifications();
  UserDefaults::standard().set("decklinkInputs", Value("garbage"));
  // Falls back to a scan, which finds only device 1, the one connected again.
  EXPECT_EQ(ListDeckLinkInterfaces(kDeckLinkInputs).size(), 1u);
}

TEST_F(CaptureCard, WithoutTheCardApiEverythingIsMissing) {
  // With no API set, the list is still an array, just an empty one, and the stored inputs are not
  // consulted either: the entry planted below must not come back.
  SetCaptureCardApi(nullptr);
  EXPECT_TRUE(ListDeckLinkInterfaces(kDeckLinkOutputs).isArray());
  EXPECT_EQ(ListDeckLinkInterfaces(kDeckLinkOutputs).size(), 0u);
  UserDefaults::standard().set("decklinkInputs", Value::array({Value::dictionary({{"device_name", "x"}})}));
  EXPECT_EQ(ListDeckLinkInterfaces(kDeckLinkInputs).size(), 0u);
  EXPECT_EQ(GetDeckLinkDeviceID(nullptr), 0u);
  EXPECT_EQ(GetDeckLinkModelName(nullptr), "Unknown Blackmagic Device");
  EXPECT_FALSE(IsDeckLinkDuplexActive(nullptr));
}

TEST_F(CaptureCard, DeviceIdsNamesAndDuplex) {
  StandInCardSpec spec;
  // The id is looked up in two steps, persistent first and topological when that is 0. Here the
  // first is 0 and the second cannot be read, so the result is 0, the value for no id.
  StandInDeviceSpec unreadable = Device("U", 0);
  unreadable.topologicalIdReadable = false;
  StandInDeviceSpec bare = Device("N", 5);
  // Both ids are read through the attributes, so without them even the persistent id 5 is out of
  // reach and the device answers 0.
  bare.hasAttributes = false;
  bare.modelName.clear();
  StandInDeviceSpec half = Device("H", 0, 9);
  half.duplex = kDuplexHalf;
  StandInDeviceSpec noDuplex = Device("D", 6);
  noDuplex.duplex = 0;
  spec.devices = {unreadable, bare, half, noDuplex};
  auto c = install(spec);
  EXPECT_EQ(GetDeckLinkDeviceID(c->device(0)), 0u);
  EXPECT_EQ(GetDeckLinkDeviceID(c->device(1)), 0u);
  EXPECT_EQ(GetDeckLinkModelName(c->device(1)), "Unknown Blackmagic Device");
  EXPECT_EQ(GetDeckLinkDeviceID(c->device(2)), 9u);
  EXPECT_EQ(GetDeckLinkModelName(c->device(2)), "Card H");
  // Half duplex counts as active. A duplex that cannot be read does not, nor does a device without
  // attributes.
  EXPECT_TRUE(IsDeckLinkDuplexActive(c->device(2)));
  EXPECT_FALSE(IsDeckLinkDuplexActive(c->device(3)));  // unreadable
  EXPECT_FALSE(IsDeckLinkDuplexActive(c->device(1)));  // no attributes
}

TEST_F(CaptureCard, ListErrorsAreLoggedWithoutStoppingTheScan) {
  StandInCardSpec spec;
  StandInDeviceSpec nameless = Device("A", 31);
  nameless.outputModes = {{kHp30, "", 1920, 1080, 1000, 30000}};
  spec.devices = {nameless, Device("B", 32)};
  // Bypasses install so that the failure is set and the capture is running before the first scan
  // takes place.
  auto c = StandInCard::create(spec);
  // Made to fail on every call, since the discovery's scans and the test's own listing each ask
  // for the modes, in no fixed order.
  c->failCall(1, StandInOp::DisplayModeIterator, kFail, -1);
  // The discovery's own scans log it too: the log collapses the repeats.
  CaptureStdout out;
  SetCaptureCardApi(c);
  const Value list = ListDeckLinkInterfaces(kDeckLinkOutputs);
  // Waits for the discovery's scans as well, so that their lines are in the capture before it is
  // taken, and none of them can use up the single iterator failure set further down.
  c->flushNotifications();
  const std::string log = out.take();
  // A mode without a name: the entry, inactive; no mode iterator: no entry.
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["output_active"].intValue(), 0);
  EXPECT_NE(log.find("ERROR: BMD display_modes get mode or name failed!"), std::string::npos) << log;
  // A failing device iterator gives an empty list.
  c->failCall(0, StandInOp::DeviceIterator, kOutOfMemory);
  EXPECT_EQ(ListDeckLinkInterfaces(kDeckLinkOutputs).size(), 0u);
}

// ---- Discovery ----

class Discovery : public CaptureCard {
 protected:
  // Records the ids passed to the deviceChanged hook. The base SetUp runs first, and the hook is
  // in place before a test installs its card, so no arrival is missed.
  void SetUp() override {
    CaptureCard::SetUp();
    DeckLinkDiscoveryHooks hooks;
    hooks.deviceChanged = [this](uint64_t id) {
      // The hook runs on the card's notification thread while the test reads from its own, so both
      // sides take m_.
      std::lock_guard l(m_);
      changed_.push_back(id);
    };
    SetDeckLinkDiscoveryHooks(hooks);
  }
  // Returns a copy made under the lock, so the caller can compare it while further notices come
  // in. Flush first to be sure the expected ones are in it.
  std::vector<uint64_t> changed() {
    std::lock_guard l(m_);
    return changed_;
  }
  std::mutex m_;
  std::vector<uint64_t> changed_;
};

TEST_F(Discovery, ArrivalsAndRemovalsKeepTheHistory) {
  StandInCardSpec spec;
  spec.devices = {Device("In 1", 41), Device("In 2", 42)};
  // Starting with both devices absent keeps the first notices out of the way: the ids recorded and
  // the changes counted are those of the connects below.
  for (auto& d : spec.devices) d.connected = false;
  auto c = install(spec);
  (void)ListDeckLinkInterfaces(kDeckLinkOutputs);  // makes the discovery
  // The count is not reset between tests, so it is compared with a value taken just before the
  // arrivals.
  const uint64_t before = ZeloDeckLinkDeviceChanges();
  CaptureStdout out;
  c->connectDevice(0);
  c->connectDevice(1);
  c->flushNotifications();
  EXPECT_EQ(ZeloDeckLinkDeviceChanges(), before + 2);
  EXPECT_EQ(changed(), (std::vector<uint64_t>{41, 42}));
  Value h = History();
  ASSERT_EQ(h.size(), 2u);
  // The first arrival's scan lists only device 1; the second adds device 2.
  EXPECT_EQ(h[0]["DeckLinkUID"].stringValue(), "41");
  EXPECT_EQ(h[0]["SourceID"].stringValue(), "0");
  EXPECT_EQ(h[1]["SourceID"].stringValue(), "1");
  EXPECT_EQ(h[1]["device_name"].stringValue(), "In 2");
  EXPECT_EQ(h[0]["online"].stringValue(), "1");
  EXPECT_EQ(h[1]["online"].stringValue(), "1");
  EXPECT_EQ(h[0]["display_modes"].size(), 3u);
  EXPECT_EQ(UserDefaults::standard().value("decklinkOutputs").size(), 2u);

  // Gone and back: the same entries, "online" flips, "SourceID" stays.
  c->disconnectDevice(1);
  c->flushNotifications();
  h = History();
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(h[1]["online"].stringValue(), "0");
  EXPECT_EQ(h[0]["online"].stringValue(), "1");
  // The stored list follows what is present and drops to one entry, while the history keeps both
  // and only marks the second offline.
  EXPECT_EQ(UserDefaults::standard().value("decklinkInputs").size(), 1u);
  c->connectDevice(1);
  c->flushNotifications();
  h = History();
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(h[1]["online"].stringValue(), "1");
  EXPECT_EQ(h[1]["SourceID"].stringValue(), "1");
  const std::string log = out.take();
  EXPECT_NE(log.find("DeckLink Device Connected: Card In 1, 41"), std::string::npos) << log;
  EXPECT_NE(log.find("DeckLink Device Disconnected: Card In 2, 42"), std::string::npos) << log;
}

TEST_F(Discovery, TooLongOrMalformedHistoryStartsEmpty) {
  StandInCardSpec spec;
  spec.devices = {Device("In 1", 51)};
  spec.devices[0].connected = false;
  auto c = install(spec);
  (void)ListDeckLinkInterfaces(kDeckLinkOutputs);
  Array nine;
  // Nine entries are enough for the history to be discarded as too long. Their ids run from 900 to
  // 908 and none is 51, so a single entry with UID 51 and "SourceID" 0 shows that the old ones
  // were dropped, not appended to.
  for (int i = 0; i < 9; ++i) nine.push_back(Value::dictionary({{"DeckLinkUID", std::to_string(900 + i)}}));
  UserDefaults::standard().set("decklinkHistory", Value(nine));
  c->connectDevice(0);
  c->flushNotifications();
  ASSERT_EQ(History().size(), 1u);
  EXPECT_EQ(History()[0]["DeckLinkUID"].stringValue(), "51");
  EXPECT_EQ(History()[0]["SourceID"].stringValue(), "0");
  // A removal with such a history stores it empty; a history that is no
  // list starts empty too.
  UserDefaults::standard().set("decklinkHistory", Value(nine));
  c->disconnectDevice(0);
  c->flushNotifications();
  // Empty means that the removed device is not added as an offline entry: a removal marks entries
  // it finds and makes none.
  EXPECT_EQ(History().size(), 0u);
  UserDefaults::standard().set("decklinkHistory", Value(42));
  c->connectDevice(0);
  c->flushNotifications();
  EXPECT_EQ(History().size(), 1u);
}

TEST_F(Discovery, AnUnreadableIdOnlyCounts) {
  StandInCardSpec spec;
  StandInDeviceSpec d = Device("X", 0);
  // With persistent id 0 and no readable topological id the device's id is 0. The change is still
  // counted, but the hook is not called, as there is no id to pass on.
  d.topologicalIdReadable = false;
  d.connected = false;
  spec.devices = {d};
  auto c = install(spec);
  (void)ListDeckLinkInterfaces(kDeckLinkOutputs);
  const uint64_t before = ZeloDeckLinkDeviceChanges();
  c->connectDevice(0);
  c->flushNotifications();
  EXPECT_EQ(ZeloDeckLinkDeviceChanges(), before + 1);
  EXPECT_TRUE(changed().empty());
}

// ---- Frames out, frames in ----

TEST_F(CaptureCard, OutputFramesLandInMemoryAndSharedMemory) {
  StandInCardSpec spec;
  spec.devices = {Device("Out", 61)};
  spec.shareFrames = true;
  auto c = install(spec);
  OutputPtr out = c->device(0)->output();
  VideoFramePtr frame;
  // 2vuy takes two bytes a pixel, so a 720-pixel row is 1440 bytes. Creating a frame does not need
  // an enabled output; showing one does.
  EXPECT_EQ(out->createVideoFrame(720, 576, 720 * 2, kPixelFormat2vuy, 0, &frame), kOk);
  // Not enabled: nothing is shown.
  EXPECT_EQ(out->displayVideoFrameSync(frame), kFail);
  ASSERT_EQ(out->enableVideoOutput(kPal, 0), kOk);
  EXPECT_EQ(out->enableVideoOutput(kPal, 0), kAccessDenied);
  std::shared_ptr<VideoBuffer> b = frame->videoBuffer();
  ASSERT_TRUE(b);
  void* bytes = nullptr;
  ASSERT_EQ(b->startAccess(kBufferAccessWrite), kOk);
  ASSERT_EQ(b->getBytes(&bytes), kOk);
  // A row of 1440 bytes is no multiple of 251, so neighbouring rows start at different values (0,
  // then 185) and a shifted or swapped row would not match.
  for (int i = 0; i < 720 * 2 * 576; ++i) static_cast<uint8_t*>(bytes)[i] = static_cast<uint8_t>(i % 251);
  b->endAccess(kBufferAccessWrite);
  ASSERT_EQ(out->displayVideoFrameSync(frame), kOk);
  ASSERT_EQ(out->displayVideoFrameSync(frame), kOk);
  const StandInOutputState s = c->outputState(0);
  EXPECT_EQ(s.framesShown, 2u);
  EXPECT_EQ(s.width, 720);
  EXPECT_EQ(s.pixelFormat, kPixelFormat2vuy);
  ASSERT_EQ(s.lastFrame.size(), 720u * 2 * 576);
  EXPECT_EQ(s.lastFrame[1000], 1000 % 251);

  // The segment is found by process and device id, here this very process and persistent id 61.
  // Two frames were shown, so the ring of times holds two entries.
  const std::optional<StandInSharedFrame> shared = ReadStandInSharedFrame(getpid(), 61);
  ASSERT_TRUE(shared);
  EXPECT_EQ(shared->frameCount, 2u);
  EXPECT_EQ(shared->mode, kPal);
  EXPECT_EQ(shared->rowBytes, 1440u);
  EXPECT_EQ(shared->shownNs.size(), 2u);
  EXPECT_EQ(shared->bytes, s.lastFrame);

  // Frames of another size than the mode's, or not a frame's format, are refused.
  VideoFramePtr wrong;
  // Creation succeeds because the size is checked against the enabled mode only when the frame is
  // shown; PAL expects 720 by 576.
  ASSERT_EQ(out->createVideoFrame(1920, 1080, 3840, kPixelFormat2vuy, 0, &wrong), kOk);
  EXPECT_EQ(out->displayVideoFrameSync(wrong), kInvalidArg);
  // A row of 16 pixels needs 32 bytes in 2vuy, so 8 is too short and creation itself fails.
  EXPECT_EQ(out->createVideoFrame(16, 16, 8, kPixelFormat2vuy, 0, &wrong), kInvalidArg);
  EXPECT_EQ(out->createVideoFrame(16, 16, 64, FourCC("v210"), 0, &wrong), kInvalidArg);
  EXPECT_EQ(out->createVideoFrame(0, 16, 64, kPixelFormat2vuy, 0, &wrong), kInvalidArg);

  // Failures on request, once or every time.
  c->failCall(0, StandInOp::DisplayVideoFrameSync, kAccessDenied, 1);
  EXPECT_EQ(out->displayVideoFrameSync(frame), kAccessDenied);
  EXPECT_EQ(out->displayVideoFrameSync(frame), kOk);
  c->failCall(0, StandInOp::GetBytes, kNotImplemented, -1);
  ASSERT_EQ(b->startAccess(kBufferAccessWrite), kOk);
  EXPECT_EQ(b->getBytes(&bytes), kNotImplemented);
  EXPECT_EQ(b->getBytes(&bytes), kNotImplemented);
  b->endAccess(kBufferAccessWrite);
  c->clearFailures();
  // The reference lock is a switch.
  uint32_t status = 9;
  EXPECT_EQ(out->referenceStatus(&status), kOk);
  EXPECT_EQ(status, 0u);
  c->setReferenceLocked(0, true);
  EXPECT_EQ(out->referenceStatus(&status), kOk);
  EXPECT_EQ(status, kReferenceLocked);
}

// Called on the input's thread while the test reads the fields from its own, so every access goes
// through m once streams run.
class FrameSink final : public InputCallback {
 public:
  Result videoInputFormatChanged(uint32_t events, const DisplayMode& mode, uint32_t) override {
    std::lock_guard l(m);
    changes.push_back({events, mode.mode});
    return kOk;
  }
  Result videoInputFrameArrived(const VideoFramePtr& frame, int64_t, int64_t, int64_t) override {
    std::lock_guard l(m);
    std::shared_ptr<VideoBuffer> b = frame->videoBuffer();
    void* p = nullptr;
    if (b && b->startAccess(kBufferAccessRead) == kOk && b->getBytes(&p) == kOk) {
      // Copies the bytes instead of keeping the frame, since a held frame would occupy a place in
      // the input's pool.
      last.assign(static_cast<uint8_t*>(p), static_cast<uint8_t*>(p) + frame->rowBytes() * frame->height());
      b->endAccess(kBufferAccessRead);
    }
    lastFlags = frame->flags();
    // One entry a frame, so the size of times is also the frame count that frames() returns.
    times.push_back(std::chrono::steady_clock::now());
    return kOk;
  }
  size_t frames() {
    std::lock_guard l(m);
    return times.size();
  }
  std::mutex m;
  std::vector<std::pair<uint32_t, uint32_t>> changes;
  std::vector<uint8_t> last;
  uint32_t lastFlags = 0;
  std::vector<std::chrono::steady_clock::time_point> times;
};

TEST_F(CaptureCard, InputsDeliverAtTheModesRate) {
  StandInCardSpec spec;
  spec.devices = {Device("In", 71)};
  auto c = install(spec);
  InputPtr in = c->device(0)->input();
  auto sink = std::make_shared<FrameSink>();
  in->setCallback(sink);
  EXPECT_EQ(in->startStreams(), kFail);  // not enabled
  ASSERT_EQ(in->enableVideoInput(kPal, kPixelFormat2vuy, kVideoInputEnableFormatDetection), kOk);
  // Frames of memory, in turn.
  std::vector<uint8_t> a(720 * 2 * 576, 0x11), b(720 * 2 * 576, 0x22);
  c->setInputFrames(0, {a, b});
  // Taken before startStreams, so the lower bounds below hold however long the start takes. PAL's
  // 1000 over 25000 gives 40 ms a frame; with 1 ms of slack, frame 0 may not come before 39 ms and
  // frame 5 not before 239 ms.
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(in->startStreams(), kOk);
  ASSERT_TRUE(testkit::WaitFor([&] { return sink->frames() >= 6; }));
  {
    std::lock_guard l(sink->m);
    // 25 frames a second: frame k never before (k + 1) x 40 ms.
    for (size_t k = 0; k < sink->times.size(); ++k)
      EXPECT_GE(sink->times[k] - started, std::chrono::milliseconds(40 * static_cast<int>(k + 1) - 1)) << k;
    EXPECT_TRUE(sink->last == a || sink->last == b);
  }
  // No signal: flagged frames; a format change is told before the next frame.
  c->setInputSignal(0, false);
  c->changeInputFormat(0, {kHp25, "1080p25", 1920, 1080, 1000, 25000}, kFormatDisplayModeChanged, kDetectedYCbCr422);
  const size_t seen = sink->frames();
  // Waits for two frames, because the first to arrive may have been under way when the signal was
  // switched off; the second was made after it.
  ASSERT_TRUE(testkit::WaitFor([&] { return sink->frames() >= seen + 2; }));
  {
    std::lock_guard l(sink->m);
    EXPECT_EQ(sink->lastFlags, kFrameHasNoInputSource);
    ASSERT_EQ(sink->changes.size(), 1u);
    EXPECT_EQ(sink->changes[0].first, kFormatDisplayModeChanged);
    EXPECT_EQ(sink->changes[0].second, kHp25);
  }
  // Colour bars without frames of memory: the first bar is 75 % white.
  c->setInputSignal(0, true);
  c->setInputFrames(0, {});
  const size_t now = sink->frames();
  ASSERT_TRUE(testkit::WaitFor([&] { return sink->frames() >= now + 2; }));
  {
    std::lock_guard l(sink->m);
    ASSERT_GE(sink->last.size(), 4u);
    // In 2vuy the first byte is Cb and the second Y. At video levels 75 % white is 16 + 0.75 x
    // 219, about 180, with neutral chroma at 128.
    EXPECT_NEAR(sink->last[1], 180, 2);  // Y of 75 % white
    EXPECT_NEAR(sink->last[0], 128, 1);
  }
  EXPECT_EQ(in->stopStreams(), kOk);
  EXPECT_EQ(in->disableVideoInput(), kOk);
}

// Like a card's, an input's frames come from a pool: while the program
// holds all of them, the next frames are dropped, and delivery goes on once
// it lets them go.
TEST_F(CaptureCard, AnInputWhoseFramesAreAllHeldDropsTheNextOnes) {
  // Keeps each frame it is given, so none goes back to the pool until the test clears held.
  struct Holder final : InputCallback {
    Result videoInputFormatChanged(uint32_t, const DisplayMode&, uint32_t) override { return kOk; }
    Result videoInputFrameArrived(const VideoFramePtr& frame, int64_t, int64_t, int64_t) override {
      std::lock_guard l(m);
      held.push_back(frame);
      return kOk;
    }
    size_t count() {
      std::lock_guard l(m);
      return held.size();
    }
    std::mutex m;
    std::vector<VideoFramePtr> held;
  };
  StandInCardSpec spec;
  spec.devices = {Device("In", 72)};
  // 1000 over 100000 is 10 ms a frame, and the small size keeps each one cheap, so the pool runs
  // out within about a tenth of a second.
  spec.devices[0].inputModes = {{kHp30, "small", 64, 36, 1000, 100000}};  // 100 frames a second
  auto c = install(spec);
  InputPtr in = c->device(0)->input();
  auto holder = std::make_shared<Holder>();
  in->setCallback(holder);
  ASSERT_EQ(in->enableVideoInput(kHp30, kPixelFormatBGRA, 0), kOk);
  ASSERT_EQ(in->startStreams(), kOk);
  const size_t pool = kStandInInputFramePool;
  // Waiting for ten drops shows that delivery has really stopped: the next checks then find
  // exactly 8 frames held and 8 delivered, not a count still rising.
  ASSERT_TRUE(testkit::WaitFor([&] { return c->inputFramesDropped(0) >= 10; }));
  EXPECT_EQ(holder->count(), pool);
  EXPECT_EQ(c->inputFramesDelivered(0), pool);
  {
    std::lock_guard l(holder->m);
    // Letting go of the last references returns all 8 frames. The input then delivers 8 more, 16
    // in total, and runs dry again.
    holder->held.clear();
  }
  EXPECT_TRUE(testkit::WaitFor([&] { return holder->count() == pool && c->inputFramesDelivered(0) == 2 * pool; }));
  // A fresh base for the second standstill: ten further drops must pass with the delivered count
  // still at 16.
  const uint64_t dropped = c->inputFramesDropped(0);
  ASSERT_TRUE(testkit::WaitFor([&] { return c->inputFramesDropped(0) >= dropped + 10; }));
  EXPECT_EQ(c->inputFramesDelivered(0), 2 * pool);
  EXPECT_EQ(in->stopStreams(), kOk);
}

}  // namespace
