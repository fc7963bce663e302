// Model files come from media folders and other servers: damaged ones must
// end in a clear status, never a crash, a hang or a read past the buffer
// (the test build runs under AddressSanitizer).
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "meshbake/tests/MeshbakeTestSupport.h"

namespace meshbake {
namespace {

// Builds a small valid binary model, the unit square as four points, for the tests below to
// damage. Values are copied in the machine's own byte order.
std::string kmeSeed() {
  std::string b = "KMPS";
  auto put = [&](const void* p, size_t n) { b.append(static_cast<const char*>(p), n); };
  uint16_t type = 2;
  int32_t count = 4;
  // Counts from the length field itself to the end: 4 for the length, 4 for the count and 4 * 59
  // for the points, 244 in all. A changed point layout has to change this sum too.
  int32_t length = 4 + 4 + 4 * (3 + 32 + 24);
  put(&type, 2);
  put(&length, 4);
  put(&count, 4);
  double xy[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  for (auto& p : xy) {
    // One point is written as two runs of doubles, the first four and the last three, each behind
    // a byte of 1. The closing byte of 0 has no data after it.
    double block[7] = {p[0], p[1], 0, 1, p[0], p[1], 0};
    b += char(1);
    put(block, 32);
    b += char(1);
    put(block + 4, 24);
    b += char(0);
  }
  return b;
}

// Damages valid files at random and checks what holds for any input: the status is 0 or 255, and
// the output is a whole file whose first word equals its size. Text formats draw new characters
// from their own syntax, so many edits get past the first checks of the reader; the binary one
// takes any byte.
TEST(MeshbakeHostileInput, MutatedFilesEndCleanly) {
  struct Seed {
    const char* type;
    std::string text;
    const char* alphabet;
  } seeds[] = {
      {"obj",
       "# ZeloOstrel: scale 2\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvt 0 0\nvt 1 1\nvn 0 0 1\n"
       "f 1/1/1 2/2/1 3/1/1 4/2/1\nf 1 3 2\nf 4//1 2//1 1//1\n",
       "0123456789-/ \n#.eEvfnt"},
      {"svg",
       "<svg viewBox=\"0 0 100 100\" ZvO_Detail_4>\n<path d=\"M 10 10 C 20 0 30 0 40 10 s 10 10 20 0 "
       "L 50 50 h -5 v 5 Z\"/>\n<polygon points=\"0,0 10,0 5,8\"/>\n<rect x=\"5\" y=\"5\" width=\"10\" "
       "height=\"10\"/>\n<circle cx=\"50\" cy=\"50\" r=\"20\"/>\n<ellipse cx=\"5\" cy=\"5\" rx=\"2\" "
       "ry=\"1\"/>\n"
       "<rect x=\"50\" y=\"50\" height=\"0\"/>\n</svg>\n",
       "0123456789-., \n<>/\"=MmLlCcSsZzHhVvQA"},
      {"kme", kmeSeed(), nullptr},
  };
  // The fixed seed makes a failing round repeatable by its type and number.
  std::mt19937 random(20011);
  testkit::TempDir dir;
  auto out = dir / "out.vtxa";
  for (const Seed& seed : seeds) {
    for (int round = 0; round < 150; ++round) {
      std::string text = seed.text;
      int edits = 1 + int(random() % 6);
      // A cut at position 0 empties the text, and the next edit would then divide by zero when it
      // picks a position.
      for (int e = 0; e < edits && !text.empty(); ++e) {
        size_t at = random() % text.size();
        switch (random() % 4) {
          case 0:
            text.resize(at);
            break;
          case 1:
            text.erase(at, 1 + random() % 8);
            break;
          case 2:
            text[at] = seed.alphabet ? seed.alphabet[random() % std::strlen(seed.alphabet)] : char(random());
            break;
          default:
            text.insert(
                at, 1, seed.alphabet ? seed.alphabet[random() % std::strlen(seed.alphabet)] : char(random()));
        }
      }
      auto in = dir.write("model", text);
      // The extra options send files that still parse through flattening, smoothing and scaling as
      // well.
      test::Outcome o =
          test::runInProcess({"-q", "-f", "-sm", "-n", "-t", seed.type, "-o", out.string(), in.string()});
      ASSERT_TRUE(o.status == 0 || o.status == 255) << seed.type << " round " << round;
      std::string written = testkit::readFile(out);
      // 52 bytes is the fixed part of an output file, and the check also covers the four bytes
      // copied below.
      ASSERT_GE(written.size(), 52u);
      uint32_t total;
      std::memcpy(&total, written.data(), 4);
      EXPECT_EQ(total, written.size()) << seed.type << " round " << round;
      if (o.status == 255) {
        EXPECT_EQ(written.size(), 1824u) << seed.type << " round " << round << "\n" << o.out;
      }
    }
  }
}

// A coordinate that is not a number must end in the reader's error and the fallback shape, for all
// three formats.
TEST(MeshbakeHostileInput, NotANumberNeverReachesTheTessellator) {
  std::string kme = kmeSeed();
  double nan = __builtin_nan("");
  // Skips the magic (4), type and length (6), count (4) and the byte before the first run, landing
  // on offset 15.
  std::memcpy(kme.data() + 4 + 6 + 4 + 1, &nan, 8);  // x of the first point
  struct Case {
    const char* type;
    std::string text;
  } cases[] = {
      {"obj", "v nan 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0.5 0.5 0\nf 1 2 3 4\nf 5 4 3 2 1\n"},
      {"svg", "<svg>\n<path d=\"M nan 0 L 1 0 L 5 1 L 0 3 L 4 4 L 2 -1 Z\"/>\n"},
      {"svg", "<svg>\n<path d=\"M 0 0 C inf 0 1 inf 2 2 L 0 2 Z\"/>\n"},  // inf - inf inside the curve
      {"kme", kme},
  };
  testkit::TempDir dir;
  auto out = dir / "out.vtxa";
  for (const Case& c : cases) {
    auto in = dir.write("model", c.text);
    test::Outcome o = test::runInProcess({"-q", "-f", "-t", c.type, "-o", out.string(), in.string()});
    EXPECT_EQ(o.status, 255) << c.text;
    EXPECT_TRUE(test::contains(o.out, "vertex coordinate is not a number\n")) << o.out;
    EXPECT_EQ(testkit::readFile(out).size(), 1824u);
  }
}

}  // namespace
}  // namespace meshbake
