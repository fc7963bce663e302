// The program with show editing in its cells, from outside: on the demo
// show (OSC in on 9000, feedback to 8000 on 127.0.0.1) a client's "/zp" with
// one float asks for all feedback again, "/zp/go/1" and "/zp/go/3" take
// their scenes with the clip feedback they give, the cells' own feedback
// pass stays uncalled (nothing is sent at "/zh/..." addresses), and the
// program quits cleanly with its show intact in the working copy.
#include <gtest/gtest.h>

#include <cstring>

#include "app/tests/MainRoadFixture.h"

namespace {

using namespace mainroad;

// An OSC message with one float argument.
Bytes OscFloat(const std::string& address, float value) {
  Bytes b(address.begin(), address.end());
  b.resize((b.size() / 4 + 1) * 4, 0);
  b.insert(b.end(), {',', 'f', 0, 0});
  uint32_t v;
  std::memcpy(&v, &value, 4);
  b.insert(b.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
  return b;
}

bool AnyFixtureFeedback(const std::vector<OscSeen>& seen) {
  for (const OscSeen& s : seen)
    if (s.address.rfind("/zh/", 0) == 0) return true;
  return false;
}

TEST_F(MainRoad, ShowEditingLeavesTheOscRoadAsItWas) {
  Udp feedback(kOscFeedbackPort);
  ASSERT_TRUE(feedback.bound());
  auto p = start({show().string()});
  ASSERT_TRUE(p->waitForLog("_osc._udp port 9000", std::chrono::seconds(60))) << p->log();
  Udp tx;

  // The refresh: the client becomes a feedback client, no cell reports.
  tx.send(kOscPort, OscFloat("/zp", 1.0f));
  std::vector<OscSeen> all = feedback.receiveOsc(std::chrono::milliseconds(1500));

  const std::vector<OscSeen> first = SendOscUntilSeen(tx, feedback, "/zp/go/1", "/zp/clip/1");
  EXPECT_TRUE(HasOsc(first, "/zp/clip/1", "1.000000")) << p->log();
  EXPECT_TRUE(HasOsc(first, "/zp/clip", "1.000000"));
  EXPECT_TRUE(HasOsc(first, "/zp/previewclip", "1"));
  all.insert(all.end(), first.begin(), first.end());

  tx.send(kOscPort, OscMessage("/zp/go/3"));
  const std::vector<OscSeen> next = feedback.receiveOsc(std::chrono::milliseconds(3000));
  EXPECT_TRUE(HasOsc(next, "/zp/clip/3", "1.000000")) << p->log();
  EXPECT_TRUE(HasOsc(next, "/zp/clip/1", "0.000000"));
  all.insert(all.end(), next.begin(), next.end());

  // A second refresh and a few more frames: still nothing from the cells.
  tx.send(kOscPort, OscFloat("/zp", 0.0f));
  const std::vector<OscSeen> later = feedback.receiveOsc(std::chrono::milliseconds(1500));
  all.insert(all.end(), later.begin(), later.end());
  EXPECT_FALSE(AnyFixtureFeedback(all));
  ASSERT_TRUE(p->alive()) << p->log();
  EXPECT_EQ(p->log().find("Error adding to Undo buffer"), std::string::npos) << p->log();
  EXPECT_EQ(p->log().find("Undo may not be available"), std::string::npos) << p->log();

  quitCleanly(*p);
  // The working copy still holds the demo show's scenes for layer 1.
  const zelo::Value saved = zelo::readPropertyListFile(workingCopy()).value_or(zelo::Value());
  const zelo::Value& layer1 = saved["Data"]["DataByFixtureName"]["Player Layer 1"];
  ASSERT_TRUE(layer1.isDictionary()) << "no working copy of the demo show";
  EXPECT_GT(layer1["ScenesMain"].size(), 0u);
}

}  // namespace
