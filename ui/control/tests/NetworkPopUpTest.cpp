// The interface manager's port pop-up in a real combo box.
#include "ui/control/NetworkPopUp.h"

#include <gtest/gtest.h>
#include <QComboBox>
#include <QStandardItemModel>

#include "platform/NetworkAddresses.h"

using namespace zelo;

namespace {

TEST(NetworkPopUp, TitlesDisabledItemsAndSelectionReachTheComboBox) {
  // Addresses are 32-bit numbers with the first part on top: 0x0A010203 is 10.1.2.3.
  SetInterfaceAddressSource([] {
    return std::vector<InterfaceAddress>{{"eth0", 1, true, 0x0A010203, 0xFFFFFF80}};
  });
  ZeloNetworkInterface manager;
  const std::string missing = "en9";
  QComboBox box;
  // Must be gone after the fill, or the count below would be 5.
  box.addItem("stale");
  int changes = 0;
  QObject::connect(&box, &QComboBox::currentIndexChanged, [&changes](int) { ++changes; });
  FillNetworkPopUp(&box, manager.loadNetworkPopUp(&missing, {"Local", "None"}));

  ASSERT_EQ(box.count(), 4);
  EXPECT_EQ(box.itemText(0).toStdString(), "Local");
  EXPECT_EQ(box.itemText(2).toStdString(), "eth0: 10.1.2.3");
  EXPECT_EQ(box.itemText(3).toStdString(), "en9");
  auto* items = qobject_cast<QStandardItemModel*>(box.model());
  ASSERT_NE(items, nullptr);
  EXPECT_TRUE(items->item(2)->isEnabled());
  EXPECT_FALSE(items->item(3)->isEnabled());  // a port that is not there
  EXPECT_EQ(box.currentIndex(), 3);
  // Filling keeps the box silent, so code that listens for a user's choice is not called.
  EXPECT_EQ(changes, 0);

  FillNetworkPopUp(&box, manager.loadNetworkPopUp(nullptr, {}));
  // With no port and no extra titles just eth0 is left, and nothing is selected.
  EXPECT_EQ(box.count(), 1);
  EXPECT_EQ(box.currentIndex(), -1);
  // The source is shared by the process, so it is cleared for later tests.
  SetInterfaceAddressSource({});
}

}  // namespace
