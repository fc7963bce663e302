#include <gtest/gtest.h>

#include "control/CitpBeacon.h"
#include "control/ZeloObject.h"

namespace {

using zelo::ZeloObject;

TEST(ZeloObjectProfiles, CompatibilityClasses) {
  struct Case {
    int a, b, answer;
  };
  const Case cases[] = {{10, 11, 2}, {9, 10, 0}, {5, 9, 1},  {12, 13, 3}, {14, 15, 4}, {16, 16, 5},
                        {21, 21, 10}, {16, 17, 0}, {0, 0, 0},  {4, 4, 0},   {22, 22, 0}, {25, 25, 0},
                        {-1, -1, 0},  {15, 16, 0}, {23, 23, 0}};
  for (const Case& c : cases) EXPECT_EQ(ZeloObject::profileIsCompatible(c.a, c.b), c.answer) << c.a << "," << c.b;
}

TEST(CitpBeacon, RestartStoresTheAddressAndCounts) {
  const uint8_t before = zelo::CitpBeaconRestartCount();
  zelo::RestartCitpBeacon(0x7F000001);
  EXPECT_EQ(zelo::CitpBeaconInterfaceAddress(), 0x7F000001u);
  zelo::RestartCitpBeacon(0);
  EXPECT_EQ(zelo::CitpBeaconInterfaceAddress(), 0u);
  EXPECT_EQ(static_cast<uint8_t>(zelo::CitpBeaconRestartCount() - before), 2);
}

}  // namespace
