// The audio device pop-up on a real combo box (offscreen platform), over the
// stand-in output devices.
#include "ui/inputs/AudioDevicePopUp.h"

#include <gtest/gtest.h>

#include <QComboBox>

#include "inputs/AudioDevices.h"
#include "testkit/TempDir.h"

using namespace zelo;

namespace {

TEST(AudioDevicePopUp, NoneThenTheDevicesCarryingTheirUidsWithTheAskedOneSelected) {
  testkit::TempDir dir;
  const std::string first = PlugNullAudioDevice((dir.path() / "first.wav").string());
  const std::string second = PlugNullAudioDevice((dir.path() / "second.wav").string());
  QComboBox popUp;
  popUp.addItem("stale");
  int changes = 0;
  QObject::connect(&popUp, &QComboBox::currentIndexChanged, [&] { ++changes; });

  RefreshAudioDevicePopUp(&popUp, second, true);
  ASSERT_GE(popUp.count(), 3);
  EXPECT_EQ(popUp.itemText(0), "None");
  EXPECT_EQ(popUp.itemData(0).toString(), "None");
  const Value list = GetAudioDeviceList(true);
  ASSERT_TRUE(list.isArray());
  ASSERT_EQ(size_t(popUp.count()), list.asArray()->size() + 1);
  for (size_t i = 0; i < list.asArray()->size(); ++i) {
    const Value& d = (*list.asArray())[i];
    EXPECT_EQ(popUp.itemText(int(i) + 1).toStdString(), d["deviceName"].stringValue()) << i;
    EXPECT_EQ(popUp.itemData(int(i) + 1).toString().toStdString(), d["deviceUID"].stringValue()) << i;
  }
  EXPECT_EQ(popUp.currentText(), "Null Output second.wav");
  EXPECT_EQ(popUp.currentData().toString().toStdString(), second);
  EXPECT_EQ(changes, 0) << "filling is not the operator's choice";

  // A UID no device has selects nothing; one that left is gone after a refresh.
  FillAudioDevicePopUp(&popUp, "no such device", true, false);
  EXPECT_EQ(popUp.currentIndex(), -1);
  UnplugNullAudioDevice(first);
  RefreshAudioDevicePopUp(&popUp, first, true);
  EXPECT_EQ(popUp.currentIndex(), -1);
  EXPECT_EQ(popUp.findData(QString::fromStdString(first)), -1);
  EXPECT_GE(popUp.findData(QString::fromStdString(second)), 1);
  UnplugNullAudioDevice(second);
  // A missing pop-up is left alone.
  FillAudioDevicePopUp(nullptr, second, true, false);
}

}  // namespace
