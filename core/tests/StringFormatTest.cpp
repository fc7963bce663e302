#include "core/StringFormat.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

struct Fixture {
  std::string description() const { return "Fixture<Spot 1>"; }
};

TEST(StringFormat, PrintfConversionsAndObjects) {
  const std::string name = "Layer 1";
  EXPECT_EQ(StringWithFormat("%@ has %d cues", name, 12), "Layer 1 has 12 cues");
  EXPECT_EQ(StringWithFormat("%s|%5s|%-5s|%.2s", "ab", "ab", "ab", "abcd"), "ab|   ab|ab   |ab");
  EXPECT_EQ(StringWithFormat("%03d %x %04X %lu %lld", 7, 255, 0xab, 9UL, -3LL), "007 ff 00AB 9 -3");
  EXPECT_EQ(StringWithFormat("%.1f%% %5.2f", 12.34, 1.5), "12.3%  1.50");
  EXPECT_EQ(StringWithFormat("%@ %@", Fixture{}, std::runtime_error("boom")), "Fixture<Spot 1> boom");
  EXPECT_EQ(StringWithFormat("%@ %@ %@", std::string_view("sv"), 3, true), "sv 3 1");
  EXPECT_EQ(StringWithFormat("%*d|%-*d|", 4, 5, 3, 6), "   5|6  |");
  EXPECT_EQ(StringWithFormat("%c%c", 'o', 'k'), "ok");
  // A negative int in hex keeps its own width, as printf would.
  EXPECT_EQ(StringWithFormat("%x", -1), "ffffffff");
}

TEST(StringFormat, HostileFormatsAndArgumentsAreSafe) {
  const char* null = nullptr;
  EXPECT_EQ(StringWithFormat("a %s b", null), "a (null) b");
  EXPECT_EQ(StringWithFormat(nullptr, 1), "");
  // "%" inside an argument is literal, a missing argument writes nothing,
  // "%n" never writes, a mismatch prints the argument as it is.
  EXPECT_EQ(StringWithFormat("%s", "100% %s %n"), "100% %s %n");
  EXPECT_EQ(StringWithFormat("x=%d y=%d", 1), "x=1 y=");
  int n = 42;
  EXPECT_EQ(StringWithFormat("a%nb", &n), "ab");
  EXPECT_EQ(n, 42);
  EXPECT_EQ(StringWithFormat("%d", "text"), "text");
  EXPECT_EQ(StringWithFormat("%s", 17), "17");
  EXPECT_EQ(StringWithFormat("trailing %", 1), "trailing %");
  EXPECT_EQ(StringWithFormat("%k %d", 5), "%k 5");
  EXPECT_EQ(StringWithFormat("%999999999d", 1).size(), 4096u);
}

}  // namespace
