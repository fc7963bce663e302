// The frame cycle: rate limit, refusal while in flight, output disable,
// layers that are not drawing, missing mixes, clear during a run, backup
// mode, send failures and the status text.
#include <future>

#include "core/HostTime.h"
#include "pixelmap/tests/PixmapTestKit.h"

namespace pmtest {
namespace {

// Polls every 2 ms and asks once more after the deadline, so a condition that turns true during
// the last sleep still counts. It reports a timeout as false without failing the test, so a caller
// that cares has to check the result.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return done();
}

// Each test loads a small map, calls RunPixelMappers itself and then looks at the run's start
// time, the universes or the received packets. The busy count, the master control and the last
// run's start time are shared state outside the fixture, so a test that changes them affects
// whatever runs next.
class PixelMapCycle : public PixmapTest {
 protected:
  void TearDown() override {
    // Waits before the resets below, so that a run still transmitting does not see the master
    // control change under it.
    WaitFor([] { return zelo::PixelMapBusyCount() == 0; });
    zelo::SetPixelMapMasterControl(0);
    zelo::PM().lastRunStartNs = 0;
    PixmapTest::TearDown();
  }
  // A parked pixel on layer 1 (no layer is drawing here: it samples black,
  // but the park colour shows), Art-Net 0 on the receiver.
  void loadParked(const std::string& park = "255") {
    Value f = Fixture(1, "0", "Art-Net", {{1, 1}});
    f.set("pix_park", Value(park));
    load(PixelMap({Context({f}, "{4, 4}", 1)}, Destinations("Art-Net", "0", "127.0.0.1")));
    // Forgets when the last run started, so the first run after a load is not refused by the
    // minimum interval.
    zelo::PM().lastRunStartNs = 0;
  }
  // One run, waited for until its transmission has ended.
  uint64_t runAndWait() {
    // A refused run leaves the recorded start time alone. Callers therefore compare the returned
    // value with an earlier one: equal means nothing ran, different means a new run took place.
    zelo::RunPixelMappers(nullptr);
    EXPECT_TRUE(WaitFor([] { return zelo::PixelMapBusyCount() == 0; }));
    return zelo::PixelMapLastRunTimes().start;
  }
};

TEST_F(PixelMapCycle, RunsKeepTheMinimumIntervalAndNeverOverlap) {
  // The setting and the shortest time in nanoseconds between two run starts: 30, 38 and 54 ms for
  // settings 0, 1 and 2.
  struct Case {
    int maxUpdate;
    uint64_t interval;
  } cases[] = {{0, 30'000'000}, {1, 38'000'000}, {2, 54'000'000}};
  for (const Case& c : cases) {
    SetIntPref("pixmap_max_update", c.maxUpdate);
    loadParked();
    const uint64_t first = runAndWait();
    ASSERT_NE(first, 0u);
    // Another run before the interval has passed does nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    zelo::RunPixelMappers(nullptr);
    // The clock is read after the call. If it is still inside the interval, the call was too, and
    // must have been refused; on a slow machine the sleep may overrun, the run is then legitimate
    // and the check is skipped.
    if (HostTimeNs() - first < c.interval) {
      EXPECT_EQ(zelo::PixelMapLastRunTimes().start, first) << c.maxUpdate;
    }
    WaitFor([] { return zelo::PixelMapBusyCount() == 0; });
    // One millisecond past the interval, counted from the start of the first run and not from its
    // end.
    WaitUntilHostTimeNs(first + c.interval + 1'000'000);
    EXPECT_NE(runAndWait(), first) << c.maxUpdate;
  }
  // A run while the previous one is in flight is refused.
  const uint64_t last = zelo::PixelMapLastRunTimes().start;
  // 60 ms is more than the longest interval of 54 ms, so the refusal below can only come from the
  // busy count.
  WaitUntilHostTimeNs(last + 60'000'000);
  zelo::PixelMapBusyIncrement();
  zelo::RunPixelMappers(nullptr);
  EXPECT_EQ(zelo::PixelMapLastRunTimes().start, last);
  // Takes back the count raised by hand; left in place, it would hold TearDown for its full ten
  // seconds.
  zelo::PixelMapBusyDecrement();
}

TEST_F(PixelMapCycle, DisablingOutputSendsOneBlackedOutRunThenNone) {
  loadParked();
  runAndWait();
  auto p = rx_.receive();
  ASSERT_TRUE(p);
  // An Art-Net DMX packet has an 18-byte header, so byte 18 is the first channel: here the red of
  // the parked pixel.
  EXPECT_EQ(p->bytes[18], 255);
  zelo::SetPixelMapMasterControl(255);
  // Just past the 30 ms minimum, so the rate limit cannot be what stops the next run.
  WaitUntilHostTimeNs(zelo::PixelMapLastRunTimes().start + 31'000'000);
  runAndWait();
  p = rx_.receive();
  ASSERT_TRUE(p);
  // The park value of 255 is blacked out as well, so receivers do not hold the last look when
  // output stops.
  EXPECT_EQ(p->bytes[18], 0);
  const uint64_t blackedOut = zelo::PixelMapLastRunTimes().start;
  WaitUntilHostTimeNs(blackedOut + 31'000'000);
  // The interval has passed, so the unchanged start time shows that the disabled output refused
  // the run.
  EXPECT_EQ(runAndWait(), blackedOut);
  EXPECT_FALSE(rx_.receive(std::chrono::milliseconds(200)));
  // 254: no-CMY output on, output enabled again.
  zelo::SetPixelMapMasterControl(254);
  EXPECT_TRUE(zelo::PM().noCmy.load());
  EXPECT_FALSE(zelo::PM().outputDisabled.load());
  EXPECT_NE(runAndWait(), blackedOut);
  p = rx_.receive();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->bytes[18], 255);
  zelo::SetPixelMapMasterControl(0);
  EXPECT_FALSE(zelo::PM().noCmy.load());
}

TEST_F(PixelMapCycle, LayersNotDrawingSampleBlackMissingMixesAreSkipped) {
  Value dest = Destinations("Art-Net", "0", "127.0.0.1");
  dest.set("Art-Net", Value::dictionary({{"0", "127.0.0.1"}, {"1", "127.0.0.1"}}));
  Value video = Fixture(1, "0", "Art-Net", {{1, 1}});
  Value onMix = Fixture(1, "1", "Art-Net", {{1, 1}});
  load(PixelMap({Context({video}, "{4, 4}", 2), Context({onMix}, "{4, 4}", -7)}, dest));
  // Both universes are seeded with values no sampling here would give, which tells a channel
  // written with black from one left untouched.
  zelo::PixelMapUniverse("Art-Net.0")->dmx()[0] = 77;
  zelo::PixelMapUniverse("Art-Net.1")->dmx()[0] = 66;
  runAndWait();
  EXPECT_EQ(zelo::PixelMapUniverse("Art-Net.0")->dmx()[0], 0);   // layer 2 sampled black
  EXPECT_EQ(zelo::PixelMapUniverse("Art-Net.1")->dmx()[0], 66);  // the mix is missing: not sampled
  EXPECT_EQ(rx_.drain().size(), 2u);                             // and the run still transmitted
}

TEST_F(PixelMapCycle, ClearWaitsForARunInFlight) {
  loadParked();
  zelo::PixelMapBusyIncrement();
  // The explicit async policy gives the clear its own thread. A deferred one would not start, and
  // wait_for would return deferred instead of timeout.
  auto cleared = std::async(std::launch::async, [] { zelo::ClearAllPixelMappers(); });
  EXPECT_EQ(cleared.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  zelo::PixelMapBusyDecrement();
  EXPECT_EQ(cleared.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(zelo::ZeloPixelMapper::pixelMappers().empty());
}

// A capture the GPU reports as failed drops its count: the run still
// transmits, the next run is not refused and a clear does not wait for ever.
TEST_F(PixelMapCycle, AFailedCaptureStillEndsItsRun) {
  loadParked();
  runAndWait();
  rx_.drain();
  zelo::PixelMapBusyIncrement();  // a run's own count
  zelo::PixelMapBusyIncrement();  // its capture
  // Reports the capture as failed. Nothing else in the test lowers the two counts raised above, so
  // the count reaches zero only if this call leads to both being dropped.
  zelo::FinishPixelMapCapture(mapper(), false);
  EXPECT_TRUE(WaitFor([] { return zelo::PixelMapBusyCount() == 0; }));
  EXPECT_EQ(rx_.drain().size(), 1u);  // the transmission of that run
  WaitUntilHostTimeNs(zelo::PixelMapLastRunTimes().start + 31'000'000);
  const uint64_t before = zelo::PixelMapLastRunTimes().start;
  EXPECT_NE(runAndWait(), before);
  auto cleared = std::async(std::launch::async, [] { zelo::ClearAllPixelMappers(); });
  EXPECT_EQ(cleared.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST_F(PixelMapCycle, AFailedSendShowsItsErrorForFourSeconds) {
  loadParked();
  EXPECT_EQ(zelo::PixelMapStatusText(), "Pixel Mapping 1 pixels on Local Loopback only!");
  // With the socket closed the next send fails with EBADF, whose number 9 is written out in the
  // expected text.
  zelo::CloseArtNetSocket();
  runAndWait();
  const std::string text = zelo::PixelMapStatusText();
  EXPECT_EQ(text, std::string("ERROR: Pixel Mapping error 9 (") + std::strerror(EBADF) + ") on Local") << text;
  const uint64_t failed = HostTimeNs();
  EXPECT_TRUE(WaitFor([] { return zelo::PixelMapStatusText().rfind("Pixel Mapping 1 pixels", 0) == 0; },
                      std::chrono::milliseconds(8000)));
  // The clock was first read after the error was already showing, so the measured time can fall a
  // little short of four seconds; the limit of 3.9 s allows for that.
  EXPECT_GE(HostTimeNs() - failed, 3'900'000'000ull);
}

// Conditions are piled up without clearing the earlier ones, so each expected text also proves
// precedence: disabled in the settings beats disabled by DMX, which beats backup mode, which beats
// the normal line.
TEST_F(PixelMapCycle, StatusTextWalksItsList) {
  EXPECT_EQ(zelo::PixelMapStatusText(), "ALERT: Pixel Mapping no pixels patched");
  loadParked();
  EXPECT_EQ(zelo::PixelMapStatusText(), "Pixel Mapping 1 pixels on Local Loopback only!");
  zelo::GetAppMirrors().isBackup.store(true);
  EXPECT_EQ(zelo::PixelMapStatusText(), "ALERT: Pixel Mapping output disabled (backup mode)");
  zelo::SetPixelMapMasterControl(255);
  EXPECT_EQ(zelo::PixelMapStatusText(), "ALERT: Pixel Mapping output disabled by DMX");
  zelo::GetAppMirrors().pixmapEnable.store(0);
  EXPECT_EQ(zelo::PixelMapStatusText(), "Pixel Mapping disabled");
  zelo::GetAppMirrors().pixmapEnable.store(1);
  zelo::GetAppMirrors().isBackup.store(false);
  zelo::SetPixelMapMasterControl(0);
  load(PixelMap({Context({Fixture(1, "0", "Art-Net", {{1, 1}})})}, Destinations("Art-Net", "0", "2.0.0.1")));
  EXPECT_EQ(zelo::PixelMapStatusText(), "ERROR: Pixel Map Interface for '2.0.0.1' not found!");
  load(PixelMap({Context({Fixture(1, "0", "Art-Net", {{1, 1}})})}, Destinations("Art-Net", "0", "None")));
  EXPECT_EQ(zelo::PixelMapStatusText(), "ALERT: Pixel Mapping has no destinations");
}

TEST_F(PixelMapCycle, BackupModeSendsOnlyTheSacnSync) {
  Namespace ns;
  PM_REQUIRE_NAMESPACE(ns);
  Receiver any(true);
  // The low 16 bits of an sACN multicast group are the universe: 5 carries the sync here, 1 the
  // data.
  ASSERT_TRUE(any.join(0xEFFF0005));
  ASSERT_TRUE(any.join(0xEFFF0001));
  zelo::PixelMapNetSettings net;
  // One port for the three protocols, so a packet sent by any of them would reach this receiver
  // and be counted.
  net.artNetPort = net.kinetPort = net.sacnPort = any.port();
  zelo::SetPixelMapNetSettings(net);
  Value f = PixelMap({Context({Fixture(1, "1", "sACN", {{1, 1}})})}, Destinations("sACN", "1", "Local"));
  f.set("sACN_sync_enable", Value(true));
  f.set("sACN_sync_universe", Value(5));
  load(f);
  runAndWait();
  auto seen = any.drain();
  // Outside backup mode the run sends two packets, the data of universe 1 and the sync.
  ASSERT_EQ(seen.size(), 2u);
  zelo::GetAppMirrors().isBackup.store(true);
  WaitUntilHostTimeNs(zelo::PixelMapLastRunTimes().start + 31'000'000);
  runAndWait();
  seen = any.drain();
  ASSERT_EQ(seen.size(), 1u);
  // 49 bytes is the length of an sACN synchronization packet, and the group it was sent to is that
  // of universe 5.
  EXPECT_EQ(seen[0].bytes.size(), 49u);
  EXPECT_EQ(seen[0].to, 0xEFFF0005u);
  zelo::GetAppMirrors().isBackup.store(false);
}

}  // namespace
}  // namespace pmtest
