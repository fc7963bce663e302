// The image remap in the running program: a "MultiScreenData.plist" of one
// 400 x 300 screen in the child's support folder, a scene that puts the
// demo's red still on layer 1 with remap configuration 1 ("Object Option 3",
// layer ident 38, the record's byte 54), the show output "Output" read back
// by a shared-texture client, the screen's position control fed by sACN,
// and the remote editor's "multiscreen" messages on the status port.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <sstream>

#include "app/tests/MainRoadFixture.h"
#include "core/PropertyList.h"
#include "platform/SharedTextures.h"

namespace {

using namespace mainroad;
using zelo::Value;

constexpr int kObjectOption3 = 38;
constexpr uint16_t kStatusPort = 6437;
constexpr uint16_t kRemapUniverse = 5;  // sACN
constexpr uint8_t kRed[3] = {230, 20, 20};
// The screen in world pixels: the show output (mix 002) sits where the
// player window's default layout puts it on one display, 1920 x 1080 from
// (0, 270), below the preview row.
constexpr int kOutputLeft = 0, kOutputTop = 270;
constexpr int kScreenX = 760, kScreenY = 660, kScreenW = 400, kScreenH = 300;

bool IsRed(const zelo::SharedTextureFrame& f, int x, int y) {
  const auto p = f.pixel(x, y);
  return std::abs(p[2] - kRed[0]) <= 16 && std::abs(p[1] - kRed[1]) <= 16 && std::abs(p[0] - kRed[2]) <= 16;
}

bool IsBlack(const zelo::SharedTextureFrame& f, int x, int y) {
  const auto p = f.pixel(x, y);
  return p[0] < 16 && p[1] < 16 && p[2] < 16;
}

std::string At(const zelo::SharedTextureFrame& f, int x, int y) {
  const auto p = f.pixel(x, y);
  std::ostringstream s;
  s << "(" << x << "," << y << ")=" << int(p[2]) << "," << int(p[1]) << "," << int(p[0]) << " ";
  return s.str();
}

// A content-editor message (opcode 22, or 24 with set), as an editor sends it.
Bytes ContentEditorMessage(const std::string& text, bool set) {
  Bytes b(16, 0);
  b[1] = 14;
  std::memcpy(&b[2], "ZvOStat", 8);
  b[11] = set ? 24 : 22;
  PutBE16(b, 14, text.size() + 2);
  b.insert(b.end(), text.begin(), text.end());
  b.push_back(0);
  b.push_back(0);
  return b;
}

// The parts of a whole (single-datagram) opcode-23 reply.
std::vector<std::string> ReplyParts(const Bytes& b) {
  if (b.size() < 17 || std::memcmp(&b[2], "ZvOStat", 8) != 0 || b[11] != 23 || b[12] != 0) return {};
  std::string text(reinterpret_cast<const char*>(&b[16]), strnlen(reinterpret_cast<const char*>(&b[16]), b.size() - 16));
  std::vector<std::string> parts;
  std::stringstream s(text);
  for (std::string part; std::getline(s, part, '\v');) parts.push_back(part);
  return parts;
}

class MainRoadImageRemap : public MainRoad {
 protected:
  void SetUp() override {
    MainRoad::SetUp();
    if (IsSkipped()) return;
    ASSERT_EQ(RunCommand({"python3", EnvOr("ZELO_SOURCE_DIR", ".") + "/tools/make_demo_show.py",
                          (work / "Demo").string(), "--red-scene", "7", "--layer1-value", "7",
                          std::to_string(kObjectOption3), "1"}),
              0);
    const Value control = Value::dictionary({{"name", "x"},
                                             {"universe", "0"},
                                             {"address", "0"},
                                             {"format", "2"},
                                             {"scale", "1"},
                                             {"offset", "0"},
                                             {"parameter", "2"},
                                             {"layerstride", "0"},
                                             {"min_max", "{0, 0}"}});
    const Value screen = Value::dictionary({{"name", "one"},
                                            {"ortho", "1"},
                                            {"activeRect", "{{760, 660}, {400, 300}}"},
                                            {"texRect", "{{8, 8}, {304, 164}}"},
                                            {"controls", Value::array({control})}});
    const Value data = Value::dictionary(
        {{"scale3D", 1.0},
         {"texGain", 1.0},
         {"posnGain", 1.0},
         {"universes", Value::array({std::to_string(kRemapUniverse)})},
         {"configurations", Value::array({Value::dictionary({{"name", "Stage"},
                                                             {"texSize", "{320, 180}"},
                                                             {"displaySize", "{1920, 1350}"},
                                                             {"screens", Value::array({screen})}})})}});
    fs::create_directories(supportFile().parent_path());
    ASSERT_TRUE(zelo::writePropertyListFile(data, supportFile(), zelo::PlistFormat::Xml));
  }
  fs::path supportFile() const { return home() / "data/Zelo/MultiScreenData.plist"; }

  // Sends the message until a reply to its key arrives; its parts. A late
  // answer to an earlier message (a loaded machine answers after the next
  // resend) is passed over.
  std::vector<std::string> ask(Udp& editor, const std::string& text, bool set) {
    const size_t keyAt = text.find('\v') + 1;
    const std::string key = text.substr(keyAt, text.find('\v', keyAt) - keyAt);
    for (int attempt = 0; attempt < 40; ++attempt) {
      editor.send(kStatusPort, ContentEditorMessage(text, set));
      const auto round = Clock::now() + std::chrono::milliseconds(1500);
      while (Clock::now() < round) {
        pollfd pfd{editor.fd(), POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(round - Clock::now()).count();
        if (poll(&pfd, 1, static_cast<int>(std::max<long>(left, 1))) <= 0) break;
        Bytes b(65536);
        const ssize_t n = recv(editor.fd(), b.data(), b.size(), 0);
        if (n <= 0) continue;
        b.resize(size_t(n));
        std::vector<std::string> parts = ReplyParts(b);
        if (parts.size() >= 2 && parts[1] == key) return parts;
      }
    }
    return {};
  }
};

// The screen: red inside, black around; one sACN frame moves it 100 pixels.
TEST_F(MainRoadImageRemap, AScreenShowsTheStillAndDmxMovesIt) {
  auto p = start({show().string()});
  ASSERT_TRUE(p->waitForLog("_osc._udp port 9000", std::chrono::seconds(60))) << p->log();
  Udp tx;
  const int x0 = kScreenX - kOutputLeft, y0 = kScreenY - kOutputTop;
  const auto shownAt = [&](int dx) {
    return [=](const zelo::SharedTextureFrame& f) {
      const int left = x0 + dx, cy = y0 + kScreenH / 2;
      return IsRed(f, left + 4, cy) && IsRed(f, left + kScreenW - 4, cy) && IsRed(f, left + kScreenW / 2, y0 + 4) &&
             IsRed(f, left + kScreenW / 2, y0 + kScreenH - 4) && IsBlack(f, left - 6, cy) &&
             IsBlack(f, left + kScreenW + 6, cy) && IsBlack(f, left + kScreenW / 2, y0 - 6) &&
             IsBlack(f, left + kScreenW / 2, y0 + kScreenH + 6) && IsBlack(f, 100, 100);
    };
  };
  const auto describe = [&](const zelo::SharedTextureFrame& f, int dx) {
    const int left = x0 + dx, cy = y0 + kScreenH / 2;
    return At(f, left + 4, cy) + At(f, left + kScreenW - 4, cy) + At(f, left - 6, cy) +
           At(f, left + kScreenW + 6, cy) + At(f, left + kScreenW / 2, y0 - 6) + At(f, 100, 100);
  };
  auto shown = until(*p, [&](uint8_t seq) { if (seq % 40 == 0) tx.send(kOscPort, OscMessage("/zp/go/7")); },
                     shownAt(0));
  ASSERT_TRUE(shown) << "no frame from the output\n" << p->log();
  ASSERT_TRUE(shownAt(0)(*shown)) << describe(*shown, 0) << "\n" << p->log();

  Bytes channels(kDmxChannels, 0);
  channels[0] = 100;
  auto moved = until(*p, [&](uint8_t seq) { tx.send(kSacnPort, SacnPacket(kRemapUniverse, seq, channels)); },
                     shownAt(100));
  ASSERT_TRUE(moved) << p->log();
  EXPECT_TRUE(shownAt(100)(*moved)) << describe(*moved, 100) << "\n" << p->log();
  quitCleanly(*p);
}

// A live editor's session: the "0,0" retrieval, then an edit, acknowledged
// and saved in the support folder.
TEST_F(MainRoadImageRemap, ARemoteEditorRetrievesAndEdits) {
  auto p = start({show().string()});
  ASSERT_TRUE(p->waitForLog("status listener on UDP 6437", std::chrono::seconds(60))) << p->log();
  Udp editor;
  // The first answers come before the data source exists (empty); the
  // editor asks again until it is there.
  std::vector<std::string> parts;
  std::optional<Value> top;
  const auto end = Clock::now() + std::chrono::seconds(60);
  while (Clock::now() < end) {
    parts = ask(editor, "multiscreen\v0,0", false);
    ASSERT_EQ(parts.size(), 3u) << p->log();
    top = zelo::readPropertyList(parts[2]);
    ASSERT_TRUE(top) << parts[2];
    if (top->size() >= 2) break;
  }
  ASSERT_TRUE(top && top->size() >= 2) << p->log();
  EXPECT_EQ(parts[0], "multiscreen");
  EXPECT_EQ(parts[1], "0,0");
  EXPECT_EQ((*top)["configurations"].intValue(), 1);
  EXPECT_EQ((*top)["__object_count"].stringValue(), "3");

  const Value edit = Value::dictionary({{"edit_number", "1"},
                                        {"itemkey", "name"},
                                        {"msgkey", "1,0"},
                                        {"value", "Edited"},
                                        {"operation", "update"}});
  const auto xml = zelo::writePropertyList(edit, zelo::PlistFormat::Xml);
  parts = ask(editor, "multiscreen\v1,0\v" + std::string(xml->begin(), xml->end()), true);
  ASSERT_EQ(parts.size(), 4u) << p->log();
  EXPECT_EQ(parts[1], "1,0");
  EXPECT_EQ(zelo::readPropertyList(parts[2]).value_or(Value())["edit_number"].stringValue(), "1");
  EXPECT_EQ(parts[3], "ack");

  // On disk once the frame that took it finalised.
  bool saved = false;
  for (int i = 0; i < 200 && !saved; ++i) {
    const auto r = RunCommand({"python3", "-c",
                               "import plistlib, sys\n"
                               "d = plistlib.load(open(sys.argv[1], 'rb'))\n"
                               "sys.exit(0 if d['configurations'][0]['name'] == 'Edited' else 1)\n",
                               supportFile().string()});
    saved = r == 0;
    if (!saved) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(saved) << testkit::readFile(supportFile());
  quitCleanly(*p);
}

}  // namespace
