// The OSC preferences' status for the scene list's OSC line: OSC switched
// on and off, and each message handled since the last look.
#include <gtest/gtest.h>

#include "control/OscPrefs.h"
#include "control/tests/OscTestSupport.h"

namespace {

using namespace zelo;

class OscStatusLineTest : public osctest::OscFixture {};

TEST_F(OscStatusLineTest, TheLineHearsSwitchesAndMessages) {
  // The settings stay here: no endpoint is opened.
  OscHooks hooks = OscPlaythreadMgr::instance().hooks();
  // The hook receives both heap objects and frees them here, so nothing is passed on; the
  // fixture's other hooks stay as they were.
  hooks.postToPlaythread = [](Value* settings, std::vector<uint8_t>* packet) {
    delete settings;
    delete packet;
  };
  OscPlaythreadMgr::instance().setHooks(hooks);
  Value stored = settings(false, 9000, 8000);
  // Reads return the local stored and writes replace it, so assigning to stored below acts as an
  // edit of the show's settings.
  OscPrefs::setShowDataHooks({[&](const std::string&) { return stored; }, [&](const std::string&, const Value& v) {
                                stored = v;
                              },
                              nullptr});
  std::vector<std::optional<std::string>> shown;
  OscPrefs::setStatusLineHook([&](const std::optional<std::string>& text) { shown.push_back(text); });
  OscPrefs::updateStatusLine();
  EXPECT_TRUE(shown.empty()) << "the first look only notes what the set-up showed";

  stored = settings(true, 9000, 8000);
  // Assigning stored is not enough on its own: the settings are read again before the next look
  // reports the switch.
  OscPrefs::readShowData();
  OscPrefs::updateStatusLine();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0], std::optional<std::string>("enabled, no messages received"));

  parse(osctest::message("/zp/foo"));
  // The first look reports the new message. The second finds nothing handled since, so shown grows
  // from 1 entry to 2, not 3.
  OscPrefs::updateStatusLine();
  OscPrefs::updateStatusLine();
  ASSERT_EQ(shown.size(), 2u) << "one message, one line";
  EXPECT_EQ(shown[1], std::optional<std::string>(
                          "/zp/foo  '/zp/?' unrecognized command 'foo', expecting '/zp/take' or '/zp/menu'"));

  stored = settings(false, 9000, 8000);
  OscPrefs::readShowData();
  OscPrefs::updateStatusLine();
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[2], std::nullopt) << "off hides the line";
  // The hook writes to the local shown by reference, so it is cleared before that vector goes out
  // of scope.
  OscPrefs::setStatusLineHook(nullptr);
}

}  // namespace
