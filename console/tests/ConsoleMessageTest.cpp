/*
 * Pins the wire format, bounds checks and lifetime of console messages. Messages are built,
 * changed through their setters, and read back as header words, payload bytes or described text.
 * SetLength stores a length as given, so the tests forge bad or byte-swapped headers and check
 * what Length, PayloadChecksum and the swap functions make of them. Where a log entry is expected,
 * a ConsoleLogRecorder has to be alive before the call. Swap routines stay registered beyond a
 * test, so a test that adds one takes it out again.
 */
#include "console/ConsoleMessage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "console/tests/ConsoleLogRecorder.h"

namespace {

// Exchanges the two bytes, so 0x2329 becomes 0x2923 and a second pass restores it. The shift works
// on a promoted int, and the cast drops the bits above 16.
uint16_t swap16(uint16_t v) {
  return static_cast<uint16_t>((v >> 8) | (v << 8));
}

std::unique_ptr<VMsgMax> cueMessage() {
  auto m = std::make_unique<VMsgMax>(kCmdCue, 3, 9001, kAddressAllConsoles);
  const uint8_t payload[4] = {1, 2, 3, 4};
  m->Append(payload, 4);
  return m;
}

// Not reset between tests, so the check for exactly 1 in SwapFromNet holds only if nothing called
// countingSwap before it.
int swapCalls = 0;
void countingSwap(VMsg&) {
  ++swapCalls;
}

}  // namespace

TEST(VMsg, DescribeGivesOneLineAndNeverOverrunsItsBuffer) {
  auto m = cueMessage();
  char text[200];
  const int n = m->Describe(text, sizeof text);
  EXPECT_STREQ(text, "Zelo Helmic kCmdCue 28 03 2329 FFFD 0004 01020304");
  EXPECT_EQ(n, static_cast<int>(std::strlen(text)));

  char small[60];
  std::memset(small, 'x', sizeof small);
  // The text has 49 characters and would fit into 60 bytes, yet the call answers 66 and stores an
  // empty string. An answer above the buffer size is therefore not an index into the buffer.
  EXPECT_EQ(m->Describe(small, sizeof small), 66);
  EXPECT_STREQ(small, "");

  // The dump stops while 5 bytes of room are left.
  std::unique_ptr<VMsgMax> big = std::make_unique<VMsgMax>(kCmdCue, 0, 0, 0);
  uint8_t lots[400] = {};
  big->Append(lots, sizeof lots);
  char line[120];
  std::memset(line, 'x', sizeof line);
  const int used = big->Describe(line, sizeof line);
  EXPECT_LT(used, static_cast<int>(sizeof line));
  EXPECT_EQ(line[used], 0);

  VMsgSimple reg(kMsgConsoleRegistration, 5, 8000);
  char wide[120];
  reg.Describe(wide, sizeof wide, "Desk");
  EXPECT_STREQ(wide, "Desk kMsgConsoleRegistration/PRIMARY 0B 05 0000 1F40 0000");
}

TEST(VMsg, SimpleMessageHasNoPayloadRoomAndIsNeverReadPastItsHeader) {
  VMsgSimple m(kCmdCue, 0, kAddressExtended);
  const uint8_t b[2] = {1, 2};
  m.Append(b, 2);
  EXPECT_EQ(m.Length(), 0);
  EXPECT_EQ(m.MaxPayload(), 0);
  EXPECT_EQ(m.LuminaireNumber(), 0);

  // A lying length word: the dump, the checksum and a clone read nothing.
  ConsoleLogRecorder log;
  m.SetLength(40);
  char text[200];
  m.Describe(text, sizeof text);
  EXPECT_STREQ(text, "Zelo Helmic kCmdCue 28 00 0000 FFFB 0028");
  EXPECT_EQ(PayloadChecksum(m), kPayloadChecksumInvalid);
  // The clone has real payload room but takes length 0, not the forged 40. The intact guard byte
  // shows that nothing was written past its payload.
  std::unique_ptr<VMsgMax> copy(m.Clone(0));
  EXPECT_EQ(copy->Length(), 0);
  EXPECT_EQ(copy->Guard(), VMsgMax::kGuardByte);
}

TEST(VMsg, InvalidLengthReadsAsZeroAndIsLogged) {
  ConsoleLogRecorder log;
  auto m = std::make_unique<VMsgMax>(kCmdCue, 0, 0, 0);
  m->SetLength(0x03F9);
  EXPECT_EQ(m->Length(), 0);
  ASSERT_EQ(log.entries().size(), 1u);
  EXPECT_EQ(log.entries()[0].first, 6);
  EXPECT_EQ(log.entries()[0].second, "Invalid message data length 1017, message ID 40");
  EXPECT_FALSE(m->Fits(1017));
  EXPECT_TRUE(m->Fits(1016));
}

TEST(VMsg, PayloadChecksumSumsBigEndianWordsWithinThePayload) {
  ConsoleLogRecorder log;
  VMsgMax m(kCmdCue, 0, 0, 0);
  const uint8_t payload[4] = {0x00, 0x01, 0x00, 0x02};
  m.Append(payload, 4);
  // The words 0x0001 and 0x0002 add up to 3. StampChecksum then puts the sum into the source
  // field, over whatever address was there.
  EXPECT_EQ(PayloadChecksum(m), 3);
  StampChecksum(m);
  EXPECT_EQ(m.Source(), 3);

  // One byte holds no whole word, so the sum is 0; reading the word 0x0001 regardless would give
  // 1.
  m.SetLength(1);
  EXPECT_EQ(PayloadChecksum(m), 0);
  m.SetLength(1017);  // beyond the 1016-byte payload: refused, not read
  EXPECT_EQ(PayloadChecksum(m), kPayloadChecksumInvalid);
  m.SetLength(2033);
  EXPECT_EQ(PayloadChecksum(m), kPayloadChecksumInvalid);
  EXPECT_EQ(log.count("Invalid message data length"), 2);
}

TEST(VMsg, SwapFromNet) {
  ConsoleLogRecorder log;
  // Tagged as host order: the payload is left alone.
  VMsgMax tagged(kCmdCue, 0, swap16(9001), swap16(kAddressAllConsoles));
  const uint8_t payload[2] = {0x12, 0x34};
  tagged.Append(payload, 2);
  // Has to come after Append, which sets a host order length of its own. 0x8002 is the tag bit
  // 0x8000 plus length 2.
  tagged.SetLength(swap16(0x8002));
  tagged.SwapFromNet();
  EXPECT_EQ(tagged.Source(), 9001);
  EXPECT_EQ(tagged.Destination(), kAddressAllConsoles);
  EXPECT_EQ(tagged.Header().length, 2);
  EXPECT_EQ(tagged.Payload()[0], 0x12);
  EXPECT_EQ(tagged.Id(), kCmdCue);

  // Untagged with no routine: marked invalid.
  VMsgMax plain(77, 0, 0, 0);
  plain.SetLength(swap16(2));
  plain.SwapFromNet();
  EXPECT_EQ(plain.Id(), kMsgInvalid);
  EXPECT_EQ(log.count("Missing Msg Swap Routine 77"), 1);
  EXPECT_EQ(log.entries().back().first, 0x82);

  // A registered routine converts it.
  RegisterSwapRoutine(78, &countingSwap);
  VMsgMax routed(78, 0, 0, 0);
  routed.SetLength(swap16(2));
  routed.SwapFromNet();
  EXPECT_EQ(swapCalls, 1);
  EXPECT_EQ(routed.Id(), 78);
  RegisterSwapRoutine(78, nullptr);

  // A bad length is cut to 15 bits and marks the message.
  VMsgMax bad(kCmdCue, 0, 0, 0);
  // 0x83F9 is the tag bit plus 1017. The length stays readable in the header once the id is
  // invalid, unlike in CheckLength, which zeroes it.
  bad.SetLength(swap16(0x83F9));
  bad.SwapFromNet();
  EXPECT_EQ(bad.Id(), kMsgInvalid);
  EXPECT_EQ(bad.Header().length, 0x03F9);
}

TEST(VMsg, ExtendedAddressesAndHeaderToNet) {
  VMsgMax m(kCmdCue, 0, 9001, kAddressExtended);
  m.PutWord(0, 7005);
  m.PutWord(2, 12);
  m.SetLength(4);
  EXPECT_EQ(m.LuminaireNumber(), 12);
  EXPECT_EQ(m.ConsoleNumber(), 7005);

  m.SwapHeaderToNet();
  EXPECT_EQ(m.Header().source, swap16(9001));
  EXPECT_EQ(m.Header().destination, swap16(kAddressExtended));
  EXPECT_EQ(m.Header().length, swap16(0x8004));
  // The console number is part of an extended address, so it is swapped although the tag bit
  // declares the payload to be in host order. SwapFromNet has to swap it back for the same reason.
  EXPECT_EQ(m.Word(0), swap16(7005));
  // The receiver undoes it without a routine.
  m.SwapFromNet();
  EXPECT_EQ(m.Length(), 4);
  EXPECT_EQ(m.ConsoleNumber(), 7005);
}

TEST(VMsg, CloneCopiesPayloadAndCallerWordsAndCountsLiveMessages) {
  const int32_t before = LiveMessageCount();
  auto m = cueMessage();
  m->callerWords[1] = 99;
  VMsgMax* copy = m->Clone(9005);
  EXPECT_EQ(LiveMessageCount(), before + 2);
  EXPECT_EQ(copy->Destination(), 9005);
  // The sender of a clone is this console, not the 9001 of the original.
  EXPECT_EQ(copy->Source(), OwnConsoleAddress());
  EXPECT_EQ(copy->Length(), 4);
  EXPECT_EQ(copy->Payload()[3], 4);
  EXPECT_EQ(copy->callerWords[1], 99);
  // A new message starts without references, so after two AddRef calls the second Release deletes
  // it, and copy must not be used from there on.
  copy->AddRef();
  copy->AddRef();
  copy->Release();
  EXPECT_EQ(LiveMessageCount(), before + 2);
  copy->Release();
  EXPECT_EQ(LiveMessageCount(), before + 1);
}

TEST(VMsg, Names) {
  EXPECT_STREQ(MessageName(kCmdCue), "kCmdCue");
  EXPECT_STREQ(MessageName(255), "kMsgInvalid");
  EXPECT_STREQ(MessageName(67), "");
  EXPECT_STREQ(RegistrationStateName(5), "PRIMARY");
  EXPECT_STREQ(RegistrationStateName(24), "OFFLINE");
  EXPECT_STREQ(RegistrationStateName(30), "invalid");
  EXPECT_STREQ(RegistrationStateName(254), "Mac lost CIC");
}

TEST(VMsg, CheckLengthMarksBadHeaders) {
  ConsoleLogRecorder log;
  VMsgHeader h{kCmdCue, 0, 0, 0, 1016};
  EXPECT_TRUE(CheckLength(h));
  h.length = 1017;
  EXPECT_FALSE(CheckLength(h));
  EXPECT_EQ(h.id, kMsgInvalid);
  EXPECT_EQ(h.length, 0);
  EXPECT_EQ(log.count("Bad msg length: 3f9 ()"), 1);
}

TEST(VMsg, SwapToNet) {
  ConsoleLogRecorder log;
  // No routine: a system message is sent with its payload in host order.
  VMsgMax system(5, 0, 9001, kAddressSystem);
  system.PutWord(0, 0x0102);
  system.SetLength(2);
  SwapToNet(system);
  EXPECT_EQ(system.Header().destination, swap16(kAddressSystem));
  EXPECT_EQ(system.Header().length, swap16(0x8002));
  EXPECT_EQ(system.Word(0), 0x0102);
  // Any other is refused and left alone.
  VMsgMax other(5, 0, 9001, 9002);
  SwapToNet(other);
  EXPECT_EQ(other.Destination(), 9002);
  // Both messages have id 5, so a count of 1 means that only one of the two calls logged.
  EXPECT_EQ(log.count("Missing System Msg Swap Routine 5"), 1);

  // A download message carries its payload checksum as its source.
  RegisterSwapRoutine(kMsgDownloadCueData, &countingSwap);
  VMsgMax download(kMsgDownloadCueData, 0, 9001, 9002);
  const uint8_t payload[4] = {0x00, 0x05, 0x00, 0x07};
  download.Append(payload, 4);
  SwapToNet(download);
  // 0x0005 + 0x0007 = 12 takes the place of source 9001. The length carries no tag bit here, since
  // a registered routine has handled the payload.
  EXPECT_EQ(download.Header().source, swap16(12));
  EXPECT_EQ(download.Header().destination, swap16(9002));
  EXPECT_EQ(download.Header().length, swap16(4));
  RegisterSwapRoutine(kMsgDownloadCueData, nullptr);
}
