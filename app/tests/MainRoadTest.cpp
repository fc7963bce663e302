// The whole program from outside: the real ZeloPlayer binary, headless, in a
// network namespace of its own (loopback up, multicast routed to it), with a
// temporary home and a media folder of generated stills and a Hap movie, the
// no-op service announcer, driven only through its UDP ports on 127.0.0.1
// (OSC 9000 with feedback to 8000, E1.31 to 5568, ArtDmx to 6454) and
// stopped with SIGTERM.
//
// The namespace needs CAP_SYS_ADMIN (CI runs as root); without it the tests
// skip. Only the test thread enters the namespace: its sockets and the
// children it spawns live there, the rest of the process does not.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <regex>

#include "app/tests/MainRoadFixture.h"

namespace {

using namespace mainroad;

// Started with no show: frames from the sync screen's display link, the
// start-up in its order, DMX input on both ports, OSC off by default, garbage
// on every port logged and dropped, and a clean quit on SIGTERM.
TEST_F(MainRoad, RunsHeadlessTakesGarbageAndQuitsCleanlyOnSigterm) {
  Udp feedback(kOscFeedbackPort);
  ASSERT_TRUE(feedback.bound());
  // Started with a low open-file limit, which the program raises to 512.
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  rlimit low = limit;
  low.rlim_cur = 256;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  auto p = std::make_unique<Program>(home(), resources(), std::vector<std::string>{});
  setrlimit(RLIMIT_NOFILE, &limit);
  ASSERT_TRUE(p->started());
  ASSERT_TRUE(p->waitForLog("Render thread drawing frames")) << p->log();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  ASSERT_TRUE(p->alive()) << p->log();
  const std::string proc = "/proc/" + std::to_string(p->pid());
  EXPECT_NE(testkit::readFile(proc + "/status").find("Umask:\t0002"), std::string::npos);
  std::smatch m;
  const std::string limits = testkit::readFile(proc + "/limits");
  ASSERT_TRUE(std::regex_search(limits, m, std::regex("Max open files +([0-9]+)"))) << limits;
  EXPECT_EQ(std::stoul(m[1]), 512u) << limits;
  // The last start-up line comes after the profile reset, which under load
  // may follow the first frames by seconds.
  ASSERT_TRUE(p->waitForLog("ZeloPlayer starting (effects library", std::chrono::seconds(60))) << p->log();
  const std::string startup = p->log();
  // The window side's start-up, in its order: the log, the device, the
  // media library, the DMX profile and its receivers, the effects library,
  // the process identity, the devices, the screens, then frames.
  ExpectInOrder(startup,
                {"starting up...", "GL device: ", "System has ", "MediaLibrary init", "End of media scan.",
                 "Selected DMX profile is 19", "Art-Net socket - created successfully",
                 "sACN socket - created successfully", "ZeloEffects: registerAllFilters", "Process UUID is ",
                 "AVCapture Video devices:", "Scanning graphics environment...",
                 "Render thread drawing frames", "ZeloPlayer starting (effects library"});
  // The timecode sync listener opened its socket a second after start-up
  // (after the show load, which takes many seconds on a loaded machine).
  ASSERT_TRUE(p->waitForLog(" for TC read", std::chrono::seconds(60))) << p->log();
  EXPECT_TRUE(std::regex_search(p->log(), std::regex("Got socket [0-9]+ for TC read"))) << p->log();
  // The machine's control input by default: sACN, universe 1 and the next
  // (the layers of DMX profile 19), joined on loopback.
  const std::set<std::string> groups = JoinedGroups(p->pid());
  EXPECT_TRUE(groups.contains("239.255.0.1") && groups.contains("239.255.0.2"))
      << testkit::readFile(proc + "/net/igmp");
  // The media folder of the test was scanned: 3 stills and the movie.
  EXPECT_NE(startup.find("gMediaMap has 4 entries"), std::string::npos) << startup;

  // Valid input first: sACN on the DMX input universe (1) and the next,
  // ArtDmx (not the selected protocol) on 6454.
  Udp tx;
  for (uint8_t seq = 0; seq < 10; ++seq) {
    tx.send(kSacnPort, SacnPacket(1, seq, MasterUniverse()));
    tx.send(kSacnPort, SacnPacket(2, seq, LayerUniverse(255, 1, 1)));
    tx.send(kArtNetPort, ArtDmxPacket(1, seq, LayerUniverse(255, 1, 2)));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(p->log().find("DMX input: dropped a malformed"), std::string::npos)
      << "well-formed input is taken";
  // OSC is off by default: a take gets no feedback.
  tx.send(kOscPort, OscMessage("/zp/go/1"));
  EXPECT_FALSE(HasOsc(feedback.receiveOsc(std::chrono::milliseconds(700)), "/zp/clip"));

  // Garbage: random bytes, truncated headers, lengths that lie, oversize.
  std::mt19937 rng(37);
  auto random = [&](size_t n) {
    Bytes b(n);
    for (auto& x : b) x = uint8_t(rng());
    return b;
  };
  Bytes artTruncated = ArtDmxPacket(1, 0, {});
  artTruncated.resize(12);
  Bytes artLying = ArtDmxPacket(1, 0, {});
  artLying.resize(18 + 24);  // says 512 channels, carries 24
  Bytes sacnTruncated = SacnPacket(1, 0, {});
  sacnTruncated.resize(60);
  Bytes sacnLying = SacnPacket(1, 0, {});
  PutBE16(sacnLying, 123, 4000);  // property count beyond the datagram
  const std::vector<std::pair<uint16_t, Bytes>> garbage = {
      {kOscPort, random(64)},      {kOscPort, Bytes{'/', 'z', 'p'}}, {kOscPort, random(9000)},
      {kArtNetPort, random(600)},  {kArtNetPort, artTruncated},      {kArtNetPort, artLying},
      {kArtNetPort, random(1400)}, {kSacnPort, random(638)},         {kSacnPort, sacnTruncated},
      {kSacnPort, sacnLying},      {kSacnPort, random(1200)},        {kOscPort, Bytes{}},
  };
  for (int round = 0; round < 3; ++round)
    for (const auto& [port, bytes] : garbage) tx.send(port, bytes);
  // The receivers log what they drop; under load that can take a while.
  EXPECT_TRUE(p->waitForLog("DMX input: dropped a datagram over 776 bytes", std::chrono::seconds(20)))
      << p->log();
  EXPECT_TRUE(p->waitForLog("DMX input: dropped a malformed Art-Net/sACN datagram", std::chrono::seconds(20)))
      << p->log();
  ASSERT_TRUE(p->alive()) << p->log();

  quitCleanly(*p);
}

// With the machine set to Art-Net ("DMX_Protocol" 0) no sACN group is
// joined and ArtDmx on the layers' universe is taken.
TEST_F(MainRoad, ArtNetWhenTheMachineSaysSo) {
  fs::create_directories(home() / "config/ZeloPlayer");
  ASSERT_TRUE(zelo::writePropertyListFile(zelo::Value::dictionary({{"DMX_Protocol", 0}, {"DMX_Univ", 1}}),
                                          home() / "config/ZeloPlayer/ZeloPlayer.plist"));
  auto p = start();
  ASSERT_TRUE(p->alive()) << p->log();
  for (const std::string& g : JoinedGroups(p->pid())) EXPECT_FALSE(g.starts_with("239.255.")) << g;
  Udp tx;
  for (uint8_t seq = 0; seq < 10; ++seq) {
    tx.send(kArtNetPort, ArtDmxPacket(1, seq, MasterUniverse()));
    tx.send(kArtNetPort, ArtDmxPacket(2, seq, LayerUniverse(255, 1, 2)));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(p->log().find("DMX input: dropped a malformed"), std::string::npos);
  quitCleanly(*p);
}

// ---- The show side of the program: the document controller loading a show
// or making the default one, the clip player's play tick every frame. ----

// With no show the default "Player" show is made: one server of three layers
// at DMX address 1 of Art-Net universe 0 on 127.0.0.1, and its working copy
// holds it.
TEST_F(MainRoad, WithoutAShowTheDefaultPlayerShowIsMade) {
  auto p = start();
  // The show is made after the first frames and patched a fixture at a time;
  // under load that takes a while.
  ASSERT_TRUE(p->waitForLog("[Patch] Adding fixture 'Player Layer 3'", std::chrono::seconds(60)))
      << p->log();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const std::string log = p->log();
  for (const char* part :
       {"'Player Master'", "'Player Output 1'", "'Player Layer 1'", "'Player Layer 2'", "'Player Layer 3'"})
    EXPECT_NE(log.find(std::string("[Patch] Adding fixture ") + part), std::string::npos) << part << "\n"
                                                                                          << log;
  EXPECT_EQ(log.find("'Player Layer 4'"), std::string::npos);
  quitCleanly(*p);
  const zelo::Value saved = zelo::readPropertyListFile(workingCopy()).value_or(zelo::Value());
  const zelo::Value& server = saved["Data"]["DataByFixtureName"]["Player"];
  ASSERT_TRUE(server.isDictionary()) << "no working copy of the default show";
  EXPECT_EQ(server["Location"]["Protocol"].stringValue(), "ArtNet");
  EXPECT_EQ(server["Location"]["IP_addr"].stringValue(), "127.0.0.1");
  const auto number = [](const zelo::Value& v) {
    return v.isString() ? std::stol(v.stringValue()) : long(v.intValue(-1));
  };
  EXPECT_EQ(number(server["Location"]["Universe"]), 0);
  EXPECT_EQ(number(server["Location"]["DmxAddressOneBased"]), 1);
}

// One request end to end from OSC: with the demo show (OSC on 9000/8000),
// "/zp/go/1" takes scene 1, whose cue puts still 001.001 on layer 1 at full;
// the feedback names the recalled scene ("/zp/clip/<cue>" 1.0, "/zp/clip"
// the cue number, "/zp/previewclip" its text) and clears the one before.
// With "take_trace_time" in the machine's settings the log carries the
// layers' frame statistics after each take, the program layer's among them.
TEST_F(MainRoad, OscGoTakesTheSceneAndFeedsBack) {
  fs::create_directories(home() / "config/ZeloPlayer");
  ASSERT_TRUE(zelo::writePropertyListFile(zelo::Value::dictionary({{"take_trace_time", 3.0}}),
                                          home() / "config/ZeloPlayer/ZeloPlayer.plist"));
  Udp feedback(kOscFeedbackPort);
  ASSERT_TRUE(feedback.bound());
  auto p = start({show().string()});
  // The endpoint opens once the show has loaded, which follows the first
  // frames: its service is announced just before it binds.
  ASSERT_TRUE(p->waitForLog("_osc._udp port 9000", std::chrono::seconds(60))) << p->log();
  // The show named on the command line is taken while starting up: nobody
  // is asked to switch to it.
  EXPECT_EQ(p->log().find("Switch to Show File"), std::string::npos) << p->log();
  Udp tx;
  const std::vector<OscSeen> seen = SendOscUntilSeen(tx, feedback, "/zp/go/1", "/zp/clip/1");
  EXPECT_TRUE(HasOsc(seen, "/zp/clip/1", "1.000000")) << p->log();
  EXPECT_TRUE(HasOsc(seen, "/zp/clip", "1.000000"));
  EXPECT_TRUE(HasOsc(seen, "/zp/previewclip", "1"));
  // A second take moves the feedback on and clears the first.
  tx.send(kOscPort, OscMessage("/zp/go/3"));
  const std::vector<OscSeen> next = feedback.receiveOsc(std::chrono::milliseconds(3000));
  EXPECT_TRUE(HasOsc(next, "/zp/clip/1", "0.000000"));
  EXPECT_TRUE(HasOsc(next, "/zp/clip/3", "1.000000"));
  EXPECT_TRUE(HasOsc(next, "/zp/clip", "3.000000"));
  // The still of scene 1 on the active program layer, 002 or 003.
  EXPECT_TRUE(p->waitForLog("stats after", std::chrono::seconds(10))) << p->log();
  EXPECT_TRUE(std::regex_search(p->log(), std::regex(R"(  layer\[[23]\*\]:001:001 '.{4}' [0-9.]+ fps)")))
      << p->log();
  quitCleanly(*p);
}

// The OSC heartbeat is off by default ("osc_heartbeat_enable" 0), also with a
// show that turns OSC on. It is turned on by a live change of the preference
// (the preference store keeps no file of its own, so a key in the user
// defaults does not reach it).
TEST_F(MainRoad, OscHeartbeatIsOffByDefault) {
  constexpr uint16_t kHeartbeatPort = 8001;  // the default destination 127.0.0.1:8001
  Udp beat(kHeartbeatPort);
  ASSERT_TRUE(beat.bound());
  auto p = start({show().string()});
  ASSERT_TRUE(p->waitForLog("_osc._udp port 9000", std::chrono::seconds(60))) << p->log();
  EXPECT_TRUE(beat.receiveOsc(std::chrono::milliseconds(2500)).empty());
  quitCleanly(*p);
}

// The main window's menus answer "/zp/menu/...", the keyboard macros of the
// show among them: the macro "/zp/go/3" (OSC form "zpgo3") runs its path
// through the program's own parser, and the take feeds back to the sender.
TEST_F(MainRoad, OscMenuCommandRunsAKeyboardMacroOfTheShow) {
  zelo::Value file = zelo::readPropertyListFile(show()).value_or(zelo::Value());
  ASSERT_TRUE(file["Data"].isDictionary());
  zelo::Value data = file["Data"];
  data.set("kOscMacros_ShowDataKey",
           zelo::Value::dictionary(
               {{"List", zelo::Value::array({zelo::Value::dictionary(
                             {{"Path", "/zp/go/3"}, {"Number", ""}, {"Keyboard", "Option-3"}})})}}));
  file.set("Data", data);
  ASSERT_TRUE(zelo::writePropertyListFile(file, show()));
  Udp feedback(kOscFeedbackPort);
  ASSERT_TRUE(feedback.bound());
  auto p = start({show().string()});
  ASSERT_TRUE(p->waitForLog("_osc._udp port 9000", std::chrono::seconds(60))) << p->log();
  Udp tx;
  const std::vector<OscSeen> seen = SendOscUntilSeen(tx, feedback, "/zp/menu/zpgo3", "/zp/clip/3");
  EXPECT_TRUE(HasOsc(seen, "/zp/clip/3", "1.000000")) << p->log();
  quitCleanly(*p);
}

// Quitting and starting again brings back the same scenes and patch: the
// working copy the second run keeps equals what the first run loaded.
TEST_F(MainRoad, QuitAndRestartKeepsScenesAndPatch) {
  const zelo::Value authored = zelo::readPropertyListFile(show()).value_or(zelo::Value());
  ASSERT_TRUE(authored["Data"].isDictionary());
  {
    auto p = start({show().string()});
    quitCleanly(*p);
  }
  const zelo::Value first = zelo::readPropertyListFile(workingCopy()).value_or(zelo::Value());
  ASSERT_TRUE(first["Data"].isDictionary()) << "no working copy after the first run";
  EXPECT_EQ(first["Data"]["ScenesMain"], authored["Data"]["ScenesMain"]);
  for (const auto& [name, entry] : *authored["Data"]["DataByFixtureName"].asDictionary()) {
    const zelo::Value& kept = first["Data"]["DataByFixtureName"][name];
    EXPECT_EQ(kept["Location"], entry["Location"]) << name;
    // A fixture without scenes is written back with an empty scene table.
    const zelo::Value& scenes = entry["ScenesMain"];
    EXPECT_EQ(kept["ScenesMain"], scenes.isNull() ? zelo::Value::dictionary({}) : scenes) << name;
  }
  {
    auto p = start();
    quitCleanly(*p);
  }
  const zelo::Value second = zelo::readPropertyListFile(workingCopy()).value_or(zelo::Value());
  EXPECT_EQ(second["Data"]["ScenesMain"], first["Data"]["ScenesMain"]);
  EXPECT_EQ(second["Data"]["DataByFixtureName"], first["Data"]["DataByFixtureName"]);
}


// A damaged movie shows black, and its take says why: one line naming the
// file and the reason, and the program runs on and quits cleanly.
struct Damage {
  const char* name;
  std::function<void(Bytes&)> apply;
};
// Printed by its name, so the test's name in CTest is plain text.
void PrintTo(const Damage& damage, std::ostream* os) { *os << damage.name; }

class MainRoadDamagedMovie : public MainRoad, public ::testing::WithParamInterface<Damage> {};

TEST_P(MainRoadDamagedMovie, TakeLogsTheFileAndTheReason) {
  const fs::path movie = work / "Demo/Media/002.Movies/001.Countdown.mov";
  std::string text = testkit::readFile(movie);
  ASSERT_FALSE(text.empty());
  Bytes bytes(text.begin(), text.end());
  GetParam().apply(bytes);
  {
    FILE* f = std::fopen(movie.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    if (!bytes.empty()) {
      ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    }
    std::fclose(f);
  }
  Udp feedback(kOscFeedbackPort);
  ASSERT_TRUE(feedback.bound());
  auto p = start({show().string()});
  ASSERT_TRUE(p->waitForLog("_osc._udp port 9000", std::chrono::seconds(60))) << p->log();
  Udp tx;
  const std::vector<OscSeen> seen = SendOscUntilSeen(tx, feedback, "/zp/go/2", "/zp/clip/2");
  ASSERT_TRUE(HasOsc(seen, "/zp/clip/2", "1.000000")) << p->log();
  // "... unplayable file (002.001): ... - '<path>': <why>" when it does not
  // open, "... damaged movie (002.001) '<path>': <why>" when a frame does not
  // decode.
  const std::regex line(R"((unplayable file|damaged movie) \(002\.001\)[^\n]*'[^'\n]*/001\.Countdown\.mov': [^\n]+)");
  const auto end = Clock::now() + std::chrono::seconds(60);
  while (Clock::now() < end && !std::regex_search(p->log(), line))
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const std::string log = p->log();
  EXPECT_TRUE(std::regex_search(log, line)) << log;
  // Once a take, never once a frame.
  const auto lines = std::distance(std::sregex_iterator(log.begin(), log.end(), line), std::sregex_iterator());
  EXPECT_LE(lines, 5) << log;
  EXPECT_TRUE(p->alive()) << log;
  quitCleanly(*p);
}

// The movie as ffmpeg wrote it: the header ('moov') after the samples.
size_t Find(const Bytes& b, const char* what) {
  const auto at = std::search(b.begin(), b.end(), what, what + std::strlen(what));
  return at == b.end() ? std::string::npos : size_t(at - b.begin());
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, MainRoadDamagedMovie,
    ::testing::Values(Damage{"Empty", [](Bytes& b) { b.clear(); }},
                      Damage{"CutInHalf", [](Bytes& b) { b.resize(b.size() / 2); }},
                      Damage{"FlippedSamples",
                             [](Bytes& b) {
                               const size_t moov = std::min(Find(b, "moov"), b.size());
                               for (size_t at = 64; at < moov; at += 61) b[at] ^= 0xFF;
                             }},
                      Damage{"GarbledHeader",
                             [](Bytes& b) {
                               const size_t moov = Find(b, "moov");
                               if (moov == std::string::npos) return;
                               for (size_t at = moov + 4; at < b.size(); ++at) b[at] = uint8_t(b[at] * 7 + 13);
                             }}),
    [](const ::testing::TestParamInfo<Damage>& info) { return std::string(info.param.name); });

}  // namespace
