// The handlers of server status messages by opcode.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "control/StatusInfoHooks.h"

namespace {

using namespace zelo;

std::vector<uint8_t> Message(int opcode) {
  const size_t length = 44;
  std::vector<uint8_t> m(length, 0);
  // The eight bytes copied include the terminating NUL, so the identifier fills bytes 2 to 9 and
  // byte 10 stays zero before the opcode.
  std::memcpy(&m[2], "ZvOStat", 8);
  m[11] = uint8_t(opcode);
  return m;
}

TEST(StatusInfoHooks, MessagesReachTheHandlersOfTheirOpcode) {
  ClearStatusInfoHandlers();
  std::vector<std::pair<int, size_t>> got;
  // Both ends of the range belong to it: 234 and 236 arrive, while their neighbours 233 and 237
  // return false.
  AddStatusInfoHandler(234, 236, [&](const uint8_t* m, size_t n, uint32_t) { got.emplace_back(m[11], n); });
  for (int op : {233, 234, 236, 237}) {
    const auto m = Message(op);
    EXPECT_EQ(HandleStatusInfoPacket(m.data(), m.size(), 0x7F000001), op >= 234 && op <= 236) << op;
  }
  EXPECT_EQ(got, (std::vector<std::pair<int, size_t>>{{234, 44}, {236, 44}}));
  // Not a status message: too short, or without its identifier.
  auto shortOne = Message(234);
  // Eleven bytes end at index 10, so the opcode at index 11 is gone.
  shortOne.resize(11);
  EXPECT_FALSE(HandleStatusInfoPacket(shortOne.data(), shortOne.size(), 0));
  auto foreign = Message(234);
  foreign[2] = 'X';
  EXPECT_FALSE(HandleStatusInfoPacket(foreign.data(), foreign.size(), 0));
  EXPECT_EQ(got.size(), 2u);
  // The handler refers to the local vector, so it must be gone before the test returns.
  ClearStatusInfoHandlers();
}

}  // namespace
