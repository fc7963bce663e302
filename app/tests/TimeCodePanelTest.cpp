// The timecode panel over a real generator (its thread not started), under
// the offscreen platform.
#include "app/TimeCodePanel.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "platform/PlaythreadQueue.h"

using zelo::TimeCodePanel;
using zelo::ZeloTimeCodeInput;

TEST(TimeCodePanelTest, TransportFollowsTheGeneratorAndLocksWhileEngaged) {
  ZeloTimeCodeInput generator;
  zelo::PlaythreadQueue queue;
  generator.setPlaythreadQueue(&queue);
  TimeCodePanel panel(generator);
  generator.start();

  panel.playPauseButton()->click();
  EXPECT_TRUE(generator.isPlaying());
  generator.update();
  EXPECT_EQ(panel.playPauseButton()->text(), "Pause");

  panel.runStopButton()->click();
  EXPECT_TRUE(generator.engaged());
  generator.update();
  EXPECT_FALSE(panel.playPauseButton()->isEnabled());
  EXPECT_FALSE(panel.rewindButton()->isEnabled());
  panel.playPauseButton()->click();  // disabled: nothing happens
  EXPECT_TRUE(generator.isPlaying());

  zelo::TimeCodeEvent key{zelo::TimeCodeEvent::kKeyDown, false, "p", false, false};
  EXPECT_FALSE(generator.allowEvent(key));
  EXPECT_EQ(panel.runStopButtonType(), zelo::kButtonTypeHighlighted);

  panel.runStopButton()->click();
  generator.update();
  EXPECT_FALSE(generator.engaged());
  EXPECT_FALSE(generator.isPlaying());
  EXPECT_TRUE(panel.playPauseButton()->isEnabled());
  EXPECT_EQ(panel.playPauseButton()->text(), "Play");
  EXPECT_EQ(panel.runStopButtonType(), zelo::kButtonTypeNormal);
}

TEST(TimeCodePanelTest, LocationFieldsTakeOnlyNumbers) {
  ZeloTimeCodeInput generator;
  std::vector<std::pair<std::string, double>> stored;
  zelo::TimeCodeHooks hooks;
  hooks.setPref = [&](const zelo::Value& v, const std::string& key) {
    stored.push_back({key, v.doubleValue()});
  };
  generator.setHooks(hooks);
  TimeCodePanel panel(generator);
  panel.longitudeField()->setText("13.4");
  emit panel.longitudeField()->editingFinished();
  panel.longitudeField()->setText("east");
  emit panel.longitudeField()->editingFinished();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].first, "longitude");
  EXPECT_DOUBLE_EQ(stored[0].second, 13.4);
  EXPECT_FALSE(panel.sunsetLabel()->text().isEmpty());
}
