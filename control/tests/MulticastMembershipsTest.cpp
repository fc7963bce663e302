// Membership sockets on loopback, with a small per-socket limit, and the
// limit read from its file.
#include "control/MulticastMemberships.h"

#include <gtest/gtest.h>
#include <netinet/in.h>

#include "control/DmxInputReceiver.h"
#include "testkit/TempDir.h"

using namespace zelo;

namespace {

TEST(ControlMulticastMemberships, TheLimitFromItsFile) {
  testkit::TempDir dir;
  const struct {
    const char* text;
    int limit;
  } cases[] = {{"5\n", 5}, {"200", 200}, {"abc\n", 20}, {"0\n", 20}, {"-3\n", 20}, {"", 20}};
  for (const auto& c : cases) EXPECT_EQ(IgmpMaxMemberships(dir.write("limit", c.text).string()), c.limit) << c.text;
  EXPECT_EQ(IgmpMaxMemberships((dir / "missing").string()), 20);
}

TEST(ControlMulticastMemberships, JoinsSpreadOverSocketsOfTheLimit) {
  MulticastMemberships m(3);
  for (int u = 1; u <= 7; ++u) ASSERT_TRUE(m.join(SacnMulticastGroup(u), INADDR_LOOPBACK)) << u;
  EXPECT_EQ(m.socketCount(), 3u);
  EXPECT_TRUE(m.join(SacnMulticastGroup(7), INADDR_LOOPBACK)) << "joined already";
  EXPECT_EQ(m.memberships().size(), 7u);

  // A left group frees its place on the socket that held it.
  m.leave(SacnMulticastGroup(2), INADDR_LOOPBACK);
  EXPECT_FALSE(m.joined(SacnMulticastGroup(2), INADDR_LOOPBACK));
  ASSERT_TRUE(m.join(SacnMulticastGroup(8), INADDR_LOOPBACK));
  EXPECT_EQ(m.socketCount(), 3u);
  m.closeAll();
  EXPECT_TRUE(m.memberships().empty());
  EXPECT_EQ(m.socketCount(), 0u);
}

}  // namespace
