// The capture-device list, on a temporary folder.
#include "inputs/CaptureDevices.h"

#include <gtest/gtest.h>

#include "testkit/TempDir.h"

namespace {

using namespace zelo;

// A plain text file carrying a node's name is put in the folder; the list must still hold one
// entry, identified as the test pattern.
TEST(CaptureDevices, NodesThatAreNoCaptureDevicesAreLeftOutAndTheTestPatternStays) {
  testkit::TempDir dev;
  dev.write("video0", "not a device");
  const std::vector<CaptureDeviceInfo> list = ListCaptureDevices(dev.path().string());
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].uniqueId, TestPatternDevice().uniqueId);
}

}  // namespace
