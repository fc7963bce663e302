// The pixel mapper in the running program: a headless ZeloPlayer in the
// test's own network namespace.
#include "app/tests/MainRoadFixture.h"

namespace mainroad {
namespace {

class PixelMapProgram : public MainRoad {};

TEST_F(PixelMapProgram, WhitePointsAreSetAtStartUp) {
  auto p = start();
  ASSERT_TRUE(p->waitForLog("lime_white_pointVal set to: 1.33, 1.00, 255.00")) << p->log();
  const std::string log = p->log();
  ExpectInOrder(log, {"amber_white_pointVal set to: 1.00, 1.33, 255.00",
                      "rgbw2_white_tuningVal set to: 1.00, 1.00, 1.00",
                      "lime_white_pointVal set to: 1.33, 1.00, 255.00"});
  quitCleanly(*p);
}

// A pixel map in the support folder's "PixelMapping" (one RGB pixel at the
// centre of mix 2, KiNET DMXOUT to 127.0.0.1): the frame cycle runs, but
// "pixmap_enable" is 0 from start-up, so nothing reaches the KiNET port
// after a take. An ArtPollReply on the Art-Net port reaches the pixel
// mapper's hook while the converter's tap still takes the desk's ArtDmx.
TEST_F(PixelMapProgram, FrameCycleRunsAndArtPollRepliesReachTheirHook) {
  const fs::path support = home() / "data/Zelo";
  fs::create_directories(support / "PixelMapping");
  fs::copy_file(work / "Demo/dmx2osc.json", support / "dmx2osc.json");
  using zelo::Value;
  Value fixture = Value::dictionary(
      {{"fix_addr", 1}, {"fix_univ", "1"}, {"fix_protocol", "KiNET_DMXOUT"}, {"fix_cnt", 3}, {"fix_level", 1.0},
       {"pixels", Value::array({Value::dictionary({{"pix_type", 1}, {"pix_cnt", 3}, {"pix_x", 8.0}, {"pix_y", 8.0}})})}});
  Value context = Value::dictionary(
      {{"context", Value::dictionary({{"context_size", "{16, 16}"}, {"source_id", -2}})},
       {"fixtures", Value::array({fixture})}});
  Value map = Value::dictionary({{"pmap_version", 3950},
                                 {"profiles", Value(zelo::Array{})},
                                 {"destinations", Value::dictionary({{"KiNET_DMXOUT", Value::dictionary({{"1", "127.0.0.1"}})}})},
                                 {"contexts", Value::array({context})}});
  ASSERT_TRUE(zelo::writePropertyListFile(map, support / "PixelMapping/001.Test.pmap", zelo::PlistFormat::Xml));
  Udp kinet(6038);
  ASSERT_TRUE(kinet.bound());
  Udp feedback(kOscFeedbackPort);
  ASSERT_TRUE(feedback.bound());
  auto p = start({show().string()});
  ASSERT_TRUE(p->waitForLog("pixmap frame cycle: first frame")) << p->log();
  ASSERT_TRUE(p->waitForLog("_osc._udp port 9000", std::chrono::seconds(60))) << p->log();
  ASSERT_TRUE(p->waitForLog("dmx2osc param: ArtNet 5.1, /zp/go/1", std::chrono::seconds(30))) << p->log();
  Udp tx;
  Bytes reply(180, 0);  // an ArtPollReply too short for its ports
  std::memcpy(reply.data(), "Art-Net", 8);
  reply[9] = 0x21;
  tx.send(kArtNetPort, reply);
  ASSERT_TRUE(p->waitForLog("### pixmap ArtPollReply of 180 bytes from 127.0.0.1 dropped", std::chrono::seconds(20)))
      << p->log();
  // The desk's channel 1 of Art-Net universe 5 takes scene 1 through the converter.
  std::vector<OscSeen> seen;
  for (int attempt = 0; attempt < 10 && !HasOsc(seen, "/zp/clip/1", "1.000000"); ++attempt) {
    Bytes u(kDmxChannels, 0);
    u[0] = 255;
    tx.send(kArtNetPort, ArtDmxPacket(5, uint8_t(attempt + 1), u));
    seen = feedback.receiveOsc(std::chrono::milliseconds(1000));
  }
  EXPECT_TRUE(HasOsc(seen, "/zp/clip/1", "1.000000")) << p->log();
  // Pixel mapping stays off: nothing on the KiNET port.
  pollfd pf{kinet.fd(), POLLIN, 0};
  EXPECT_EQ(poll(&pf, 1, 2000), 0);
  quitCleanly(*p);
}

}  // namespace
}  // namespace mainroad
