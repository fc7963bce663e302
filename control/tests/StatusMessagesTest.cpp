// The status messages this program writes, byte for byte, the entry types
// of a status reply, daemon commands, and the diagnostic texts.
#include <gtest/gtest.h>

#include <string>

#include "control/StatusMessages.h"
#include "control/tests/CaptureLog.h"

namespace {

using namespace zelo;

// Keeps zero bytes, since the string is built from a range and not from a C string; whole messages
// can then be compared at once.
std::string Text(const StatusBytes& b) {
  return std::string(b.begin(), b.end());
}

// The explicit length keeps the NUL, which is part of the eight bytes on the wire.
const std::string kMagic("ZvOStat\0", 8);

TEST(StatusMessages, RequestsCarryTheirFlags) {
  struct Case {
    StatusRequest request;
    uint16_t flags;
  };
  // The first field decides which others count. With 1 the flags are just 1, with 2 they are the
  // second field, and with 0x4000 all three are combined: 0x4000, 2 and 0x10 give 0x4012.
  for (const Case& c : {Case{{1, 7, 9}, 1}, Case{{2, 0x0305, 9}, 0x0305}, Case{{0x4000, 2, 0x10}, 0x4012}}) {
    const StatusBytes m = BuildStatusRequest(c.request);
    const std::string flags = {char(c.flags >> 8), char(c.flags)};
    EXPECT_EQ(Text(m), std::string("\x00\x0e", 2) + kMagic + std::string("\x00\x0a", 2) + flags);
  }
  // The layer number goes into the low bits below 0x8000, so layer number 2 becomes 0x8002.
  const StatusBytes detail = BuildLayerDetailRequest(2);
  EXPECT_EQ(StatusBE16(detail.data() + 12), 0x8002);
  const StatusBytes dict = BuildPrefDictionaryRequest();
  EXPECT_EQ(dict.size(), 14u);
  EXPECT_EQ(dict[11], 16);
  EXPECT_EQ(StatusBE16(dict.data() + 12), 0);
}

TEST(StatusMessages, PreferenceMessages) {
  // The length field says 14 although the message has 20 bytes: it leaves out the two flag-like
  // trailing parts, the text length 4 and the texts "a" and "b" with their NULs.
  const auto set = BuildSetPrefMessage("a", "b", 0x0102);
  ASSERT_TRUE(set);
  EXPECT_EQ(Text(*set), std::string("\x00\x0e", 2) + kMagic + std::string("\x00\x14\x01\x02\x00\x04", 6) +
                            std::string("a\0b\0", 4));
  EXPECT_EQ(set->size(), 20u);

  const auto get = BuildGetPrefMessage("speed");
  ASSERT_TRUE(get);
  EXPECT_EQ(get->size(), 16u + 6);
  // Unlike the set message, this one counts its text in the length field: 16 bytes of header and
  // the six of "speed" with its NUL make 22.
  EXPECT_EQ(StatusBE16(get->data()), 22);
  EXPECT_EQ(StatusBE16(get->data() + 14), 6);
  EXPECT_EQ(Text(*get).substr(16), std::string("speed\0", 6));
  // 16 bytes of header, 239 characters and a NUL fill the 256 bytes exactly; one more character no
  // longer fits and gives no message.
  EXPECT_TRUE(BuildGetPrefMessage(std::string(239, 'n')));
  EXPECT_FALSE(BuildGetPrefMessage(std::string(240, 'n'))) << "it is built in 256 bytes";
}

TEST(StatusMessages, ContentEditorTextsUpToTheirLimit) {
  const auto request = BuildContentEditorMessage("hello", false);
  ASSERT_TRUE(request);
  EXPECT_EQ((*request)[11], 22);
  EXPECT_EQ(StatusBE16(request->data()), 14);
  // Five characters and two NULs make 7, while the length field at the start stays at 14.
  EXPECT_EQ(StatusBE16(request->data() + 14), 7);
  EXPECT_EQ(Text(*request).substr(16), std::string("hello\0\0", 7));
  EXPECT_EQ((*BuildContentEditorMessage("x", true))[11], 24);
  // With its two NULs this text counts 65000 and is still accepted. One more character makes
  // 65001, the number printed in the log line below.
  EXPECT_TRUE(BuildContentEditorMessage(std::string(64998, 't'), true));
  controltest::CaptureLog log;
  EXPECT_FALSE(BuildContentEditorMessage(std::string(64999, 't'), true));
  EXPECT_TRUE(log.contains("ERROR: cannot send content editor message length > 65535.  (65001)\n"));
}

TEST(StatusMessages, RemoteCommands) {
  // The low byte 0x39 becomes the opcode, and the two bytes above it, 0x0302, become the flags.
  const StatusBytes m = BuildRemoteCommand(0x030239);
  EXPECT_EQ(m.size(), 14u);
  EXPECT_EQ(m[11], 0x39);
  EXPECT_EQ(StatusBE16(m.data() + 12), 0x0302);
  const uint8_t data[] = {9, 8, 7};
  // Only the low byte 0xF2 is used as the opcode. The data starts at byte 12, where the flags
  // stand in other messages, and the length field covers it: 12 + 3 = 15.
  const StatusBytes d = BuildRemoteCommandWithData(0x10F2, data);
  EXPECT_EQ(Text(d), std::string("\x00\x0f", 2) + kMagic + std::string("\x00\xf2\x09\x08\x07", 5));
}

TEST(StatusMessages, DaemonCommandsInTheirThreeForms) {
  const uint8_t ab[] = {'a', 'b', 0};
  // The total length after "ZvOC" is little-endian, 0x13 for 19 bytes, but the data length after
  // the code is big-endian. The expected text is split after \x03 because the hex escape would
  // otherwise take in the "ab".
  EXPECT_EQ(Text(BuildDaemonCommand(FourCharCode("TEST"), DaemonCommandForm::kWithLength, ab)),
            std::string("ZvOC\x13\0\0\0TEST\0\0\0\x03" "ab\0", 19));
  // The plain form drops the data it is given and ends after the code, at 12 bytes.
  EXPECT_EQ(Text(BuildDaemonCommand(FourCharCode("SHOW"), DaemonCommandForm::kPlain, ab)),
            std::string("ZvOC\x0c\0\0\0SHOW", 12));
  // Here the data follows the code without a length of its own, so only the total, 15, tells where
  // it ends.
  EXPECT_EQ(Text(BuildDaemonCommand(FourCharCode("PORT"), DaemonCommandForm::kDataAfterCode, ab)),
            std::string("ZvOC\x0f\0\0\0PORTab\0", 15));
  // The first character lands in the highest byte: 'G' is 0x47.
  EXPECT_EQ(FourCharCode("GtDB"), 0x47744442u);
}

TEST(StatusMessages, EntryTypes) {
  struct Case {
    uint16_t type;
    StatusEntryKind kind;
    StatusRequest image;
    int layer;
  };
  // A layer detail comes in two forms: 0x0003 and up, where 0x0005 is layer 2, and 0x8801 and up,
  // where the low part counts from 1. Image types are turned back into the request that asks for
  // them: 0x2005 gives 0x2000 and 5, while 0x0300 gives 2 and the whole type.
  const Case cases[] = {
      {0x0001, StatusEntryKind::kGeneral, {}, -1},
      {0x0002, StatusEntryKind::kGeneral, {}, -1},
      {0x0003, StatusEntryKind::kLayerDetail, {}, 0},
      {0x0005, StatusEntryKind::kLayerDetail, {}, 2},
      {0x0000, StatusEntryKind::kTypeZero, {}, -1},
      {0x8801, StatusEntryKind::kLayerDetail, {}, 0},
      {0x8800, StatusEntryKind::kGeneral, {}, -1},
      {0x4801, StatusEntryKind::kGeneral, {}, -1},
      {0x8001, StatusEntryKind::kImage, {0x8000, 1, 0}, -1},
      {0x8000, StatusEntryKind::kImage, {0x8000, 0, 0}, -1},
      {0x0300, StatusEntryKind::kImage, {2, 0x0300, 0}, -1},
      {0x0100, StatusEntryKind::kImage, {2, 0x0100, 0}, -1},
      {0x2005, StatusEntryKind::kImage, {0x2000, 5, 0}, -1},
      {0x4001, StatusEntryKind::kImage, {0x4000, 1, 0}, -1},
      {0x6001, StatusEntryKind::kImage, {0x6000, 1, 0}, -1},
  };
  for (const Case& c : cases) {
    const StatusEntryClass got = ClassifyStatusEntry(c.type);
    EXPECT_EQ(got.kind, c.kind) << std::hex << c.type;
    // The image and the layer are compared only for the kinds that use them; the other rows hold
    // fillers.
    if (c.kind == StatusEntryKind::kImage) {
      EXPECT_EQ(got.image, c.image) << std::hex << c.type;
    }
    if (c.kind == StatusEntryKind::kLayerDetail) {
      EXPECT_EQ(got.layer, c.layer) << std::hex << c.type;
    }
  }
}

TEST(StatusMessages, DumpLineAndHexDiff) {
  const StatusBytes m = BuildStatusRequest({1, 0, 0});
  const DumpSender sender{0x7F000001, 4810};
  EXPECT_EQ(StatusMessageDumpLine("label", m.data(), m.size(), &sender, "x"),
            "   label x ip 127.0.0.1 p 4810 ZvOStat sz 14 v 0, op 10, f 1 ");
  // Without the status identifier, the line shows the first four bytes of the message instead.
  const std::string other = "MFTPabcdefghijklmnop";
  const std::string line =
      StatusMessageDumpLine(nullptr, reinterpret_cast<const uint8_t*>(other.data()), other.size(), nullptr, nullptr);
  EXPECT_EQ(line.substr(0, 5), "MFTP ");
  // However long the message is, its line stays within 200 characters.
  EXPECT_LE(StatusMessageDumpLine("l", reinterpret_cast<const uint8_t*>(std::string(4000, 'z').data()), 4000,
                                  nullptr, nullptr)
                .size(),
            200u);
  controltest::CaptureLog log;
  DumpStatusMessage("quiet", m.data(), m.size(), nullptr, nullptr);
  EXPECT_FALSE(log.contains("quiet")) << "the dump switch is off";
  SetStatusMessageDump(true);
  DumpStatusMessage("loud", m.data(), m.size(), nullptr, nullptr);
  // The switch outlives the test, so it is turned off before the check.
  SetStatusMessageDump(false);
  EXPECT_TRUE(log.contains("   loud ZvOStat sz 14"));

  const uint8_t a[] = {1, 2, 3}, b[] = {1, 9, 3};
  // The first row is all of a, the second only those bytes of b that differ, with "__" for equal
  // ones.
  EXPECT_EQ(HexDiffText(a, b, 3), "len 3\n010203\n__09__");
  EXPECT_EQ(HexDiffText(nullptr, b, 3), "p1 Null");
  EXPECT_EQ(HexDiffText(a, nullptr, 3), "p2 Null");
  EXPECT_EQ(HexDiffText(a, b, 0), "length 0");
}

}  // namespace
