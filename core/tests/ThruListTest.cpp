/*
 * Checks a list of console channels grouped into parts, and its compact form as 16-bit words. In
 * an item, 0x8000 marks the start of a part and the rest is the channel, 1 to 2000, with 0 for an
 * empty part. In the word form 0x4000 also marks a range, and a zero word ends the list. Tests
 * build a list by decoding or by editing calls, then compare its items, its channel set, the
 * encoded words or the logged text. The channel set counts from 0, so channel 5 is index 4.
 */
#include "core/ThruList.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/ByteSink.h"
#include "core/tests/RecordingConsoleLog.h"

namespace {

// Byte-buffer stream double: words in machine order, or big-endian with the
// swap flag.
class VectorSink : public ByteSink {
 public:
  explicit VectorSink(bool swap = false) : swap_(swap) {}
  void WriteBytes(const void* bytes, size_t count) override {
    const auto* p = static_cast<const uint8_t*>(bytes);
    data.insert(data.end(), p, p + count);
  }
  void WriteWord(uint16_t w) override {
    // On a little-endian machine, swapping the bytes before they are copied out gives big-endian
    // order in the buffer.
    if (swap_) w = static_cast<uint16_t>((w >> 8) | (w << 8));
    WriteBytes(&w, 2);
  }
  // Reads the bytes back in machine order, so it suits a sink made without the swap flag.
  std::vector<uint16_t> Words() const {
    std::vector<uint16_t> out(data.size() / 2);
    std::memcpy(out.data(), data.data(), out.size() * 2);
    return out;
  }
  std::vector<uint8_t> data;

 private:
  bool swap_;
};

std::vector<uint16_t> encode(const ThruList& list) {
  VectorSink sink;
  list.Encode(sink);
  return sink.Words();
}

std::vector<uint16_t> items(const ThruList& list) {
  std::vector<uint16_t> out;
  for (int i = 0; i < list.Count(); ++i) out.push_back(list.Item(i));
  return out;
}

using Words = std::vector<uint16_t>;

TEST(ThruList, DecodesSingleAndRangeElements) {
  ThruList list;
  // 0x8001 opens part 1 with channel 1; 0x4002 with 5 is the range 2 to 5 in the same part.
  const Words words{0x8001, 0x4002, 0x0005, 0};
  ASSERT_TRUE(list.Decode(words));
  EXPECT_EQ(items(list), (Words{0x8001, 2, 3, 4, 5}));
  EXPECT_EQ(list.PartCount(), 1);
  EXPECT_EQ(list.ChannelCount(), 5);
  // The end word is counted too.
  EXPECT_EQ(list.WordsRead(), 4u);
  EXPECT_TRUE(list.Channels().Test(4));
  EXPECT_FALSE(list.Channels().Test(5));
}

TEST(ThruList, WordFormRoundTrips) {
  // Each row holds for both directions, so the words must be exactly the form Encode chooses. In
  // the first, 0xC00A starts a part and a range at 10; 0x4010 is the end, 16, and its 0x4000 bit
  // says a step word follows. A part bit on both ends of a range makes each channel its own part.
  struct Case {
    const char* name;
    Words items;
    Words words;
  } cases[] = {
      {"stepped part", {0x8000 | 10, 12, 14, 16}, {0xC00A, 0x4010, 0x0002, 0}},
      {"one empty part", {0x8000}, {0x8000, 0}},
      {"two empty parts", {0x8000, 0x8000}, {0x8000, 0x8000, 0}},
      {"three empty parts", {0x8000, 0x8000, 0x8000}, {0xC000, 3, 0}},
      {"range of parts", {0x8005, 0x8004, 0x8003}, {0xC005, 0x8003, 0}},
      {"descending range", {0x8009, 8, 7}, {0xC009, 7, 0}},
      {"two far apart", {0x8001, 20}, {0x8001, 20, 0}},
      {"parts not by one", {0x8001, 0x8003, 0x8005}, {0x8001, 0x8003, 0x8005, 0}},
      {"part bit on the second", {1, 0x8002, 0x8003}, {1, 0xC002, 0x8003, 0}},
      {"repeated channel", {0x8007, 7, 7}, {0x8007, 7, 7, 0}},
      {"empty list", {}, {0}},
  };
  for (const auto& c : cases) {
    ThruList list;
    ASSERT_TRUE(list.Decode(c.words)) << c.name;
    EXPECT_EQ(items(list), c.items) << c.name;
    EXPECT_EQ(encode(list), c.words) << c.name;
  }
}

TEST(ThruList, SwappedStreamsGetBigEndianWords) {
  ThruList list;
  list.AppendChannel(10);
  VectorSink sink(true);
  list.Encode(sink);
  EXPECT_EQ(sink.data, (std::vector<uint8_t>{0x80, 0x0A, 0x00, 0x00}));
}

TEST(ThruList, RejectedFormsAreLoggedAndLeaveNoTrace) {
  struct Case {
    const char* name;
    Words words;
  } cases[] = {
      {"channel 2001", {0x8001, 2001, 0}},
      {"channel 16383", {0x8000 | 0x3FFF, 0}},
      {"range end out of range", {0xC001, 0x0900, 0}},
      {"range from channel 0", {0x4000, 5, 0}},
      {"step of 0", {0xC00A, 0x4010, 0, 0}},
      {"no end word", {0x8001, 0x8002}},
      {"range cut off", {0xC001}},
      {"empty parts without a count", {0xC000}},
  };
  // A failed DecodeMore must leave the earlier item and its channel set untouched, while a failed
  // Decode leaves the list empty. Each failure logs one entry, hence two per case.
  for (const auto& c : cases) {
    RecordingConsoleLog log;
    ThruList list;
    list.AppendChannel(7);
    EXPECT_FALSE(list.DecodeMore(c.words)) << c.name;
    EXPECT_EQ(items(list), (Words{0x8007})) << c.name;
    EXPECT_EQ(list.Channels().Count(), 1) << c.name;
    EXPECT_FALSE(list.Decode(c.words)) << c.name;
    EXPECT_EQ(list.Count(), 0) << c.name;
    EXPECT_TRUE(list.Channels().IsEmpty()) << c.name;
    ASSERT_EQ(log.Entries().size(), 2u) << c.name;
    EXPECT_EQ(log.Entries()[0].first, 2);
    EXPECT_EQ(log.Entries()[0].second.rfind("Channel list rejected: ", 0), 0u) << log.Entries()[0].second;
  }
}

TEST(ThruList, DecodeReadsOnlyTheGivenWords) {
  // The end word lies beyond the span handed over.
  const Words storage{0x8001, 0x8002, 0};
  ThruList list;
  RecordingConsoleLog log;
  // The span stops after two words, so this is a list without an end word and is rejected.
  EXPECT_FALSE(list.Decode(std::span(storage).first(2)));
  EXPECT_TRUE(list.Decode(storage));
  EXPECT_EQ(list.Count(), 2);
  // A range cut short by the end word ends the list.
  EXPECT_TRUE(list.Decode(Words{0x8003, 0xC004, 0}));
  EXPECT_EQ(items(list), (Words{0x8003}));
}

TEST(ThruList, NoOperationStoresMoreThan3999Items) {
  ThruList list;
  list.AllChannels();
  // 2000 items plus 2000 would make 4000; the last one is left out, and the calls after it change
  // nothing.
  list.AppendRange(1, 2000);
  EXPECT_EQ(list.Count(), ThruList::kMaxItems);
  list.AppendChannel(5);
  list.NewPart();
  list.AddToPart(6);
  EXPECT_EQ(list.Count(), ThruList::kMaxItems);

  ThruList big;
  big.AllChannels();
  big.Append(list);
  EXPECT_EQ(big.Count(), ThruList::kMaxItems);

  // 0xC000 65535 empty parts, and a 1-to-2000 range of parts twice over.
  ThruList decoded;
  ASSERT_TRUE(decoded.Decode(Words{0xC000, 0xFFFF, 0}));
  EXPECT_EQ(decoded.Count(), ThruList::kMaxItems);
  ASSERT_TRUE(decoded.Decode(Words{0xC001, 0x8000 | 2000, 0xC001, 0x8000 | 2000, 0x8001, 0}));
  EXPECT_EQ(decoded.Count(), ThruList::kMaxItems);
  // Items past the limit are dropped, but decoding still reads to the end word, so the word count
  // covers the whole list.
  EXPECT_EQ(decoded.WordsRead(), 6u);
}

TEST(ThruList, BuildingParts) {
  ThruList list;
  list.AppendChannel(0);
  list.AppendChannel(2001);
  EXPECT_EQ(list.Count(), 0);

  list.AddToPart(4);  // into an empty list: the first part
  list.AddToPart(5);
  list.NewPart();
  list.AddToPart(9);  // replaces the trailing empty part
  // A range may run downwards, and each channel in it becomes a part of its own.
  list.AppendRange(3, 1);
  EXPECT_EQ(items(list), (Words{0x8004, 5, 0x8009, 0x8003, 0x8002, 0x8001}));
  EXPECT_EQ(list.PartOf(5), 1);
  // The parts are 4-5, 9, 3, 2 and 1, so channel 2 is in the fourth. Zero means the channel isn't
  // in the list.
  EXPECT_EQ(list.PartOf(2), 4);
  EXPECT_EQ(list.PartOf(77), 0);
  // First, last, before and after follow the order of the list, not the channel numbers.
  EXPECT_EQ(list.FirstChannel(), 4);
  EXPECT_EQ(list.LastChannel(), 1);
  EXPECT_EQ(list.ChannelAfter(5), 9);
  EXPECT_EQ(list.ChannelBefore(4), 0);
  EXPECT_EQ(list.ChannelAfter(1), 0);

  ThruList part;
  part.CopyPart(list, 1);
  EXPECT_EQ(items(part), (Words{0x8004, 5}));

  ConsoleChannelSet set;
  set.Set(19);
  set.Set(29);
  ThruList fromSet;
  fromSet.AppendPartFromSet(set);
  // Here the set becomes one part, so only channel 20 carries the part bit; FromChannelSet
  // replaces the list and gives each channel its own part.
  EXPECT_EQ(items(fromSet), (Words{0x8014, 30}));
  fromSet.FromChannelSet(set);
  EXPECT_EQ(items(fromSet), (Words{0x8014, 0x801E}));
  fromSet.AddChannels(list.Channels());
  // The two channels from the set plus 1, 2, 3, 4, 5 and 9.
  EXPECT_EQ(fromSet.Count(), 8);
  EXPECT_FALSE(fromSet.IsChannelOneAlone());
  ThruList one;
  one.AppendChannel(1);
  EXPECT_TRUE(one.IsChannelOneAlone());
}

TEST(ThruList, RemovingPassesThePartBitOn) {
  ThruList list;
  ASSERT_TRUE(list.Decode(Words{0xC001, 3, 0x800A, 11, 0x8000, 0}));  // P1 1-3, P2 10-11, P3 empty
  list.RemoveChannel(1);
  // Channel 1 carried the part bit, so channel 2 takes it over; otherwise part 1 would vanish and
  // its channels lose their grouping.
  EXPECT_EQ(items(list), (Words{0x8002, 3, 0x800A, 11, 0x8000}));
  EXPECT_EQ(list.PartCount(), 3);
  list.RemoveRange(11, 10);
  // Removing all the channels of part 2 removes the part as well, but the part that was already
  // empty stays.
  EXPECT_EQ(items(list), (Words{0x8002, 3, 0x8000}));
  EXPECT_FALSE(list.Channels().Test(9));

  ThruList keep;
  ASSERT_TRUE(keep.Decode(Words{0xC001, 5, 0}));
  ConsoleChannelSet wanted;
  wanted.SetRange(1, 2, true);  // channels 2 and 3
  keep.KeepChannels(wanted);
  EXPECT_EQ(items(keep), (Words{0x8002, 3}));
}

TEST(ThruList, Toggling) {
  ThruList list;
  list.AppendRange(1, 3);
  // The bounds may come in either order, and channels that join go to the end as new parts.
  list.ToggleRange(4, 2);  // 3 and 2 leave, 4 comes in
  EXPECT_EQ(items(list), (Words{0x8001, 0x8004}));
  list.ToggleChannel(1);
  list.ToggleChannel(9);
  EXPECT_EQ(items(list), (Words{0x8004, 0x8009}));
  ConsoleChannelSet set;
  set.Set(8);
  set.Set(0);
  list.ToggleChannels(set);
  EXPECT_EQ(items(list), (Words{0x8004, 0x8001}));
}

TEST(ThruList, EqualityComparesItems) {
  ThruList a, b;
  a.AppendRange(1, 3);
  // The list on the left was appended, this one decoded from a range; equality doesn't depend on
  // how the items got there.
  ASSERT_TRUE(b.Decode(Words{0xC001, 0x8003, 0}));
  EXPECT_TRUE(a == b);
  b.AddToPart(4);
  EXPECT_TRUE(a != b);
}

TEST(ThruList, LogText) {
  RecordingConsoleLog log;
  ThruList list;
  ASSERT_TRUE(list.Decode(Words{0xC00A, 0x4010, 2, 0}));
  list.LogText(5, "");
  // The space in front follows the title, which is empty here.
  ASSERT_EQ(log.Texts(), (std::vector<std::string>{" P 1 C 10-16 by 2"}));

  log.Clear();
  // Three empty parts, then channels 5 to 7 as parts 4 to 6, then part 7 with channels 1 and 2.
  // Neighbours are logged as one range where parts and channels both run on.
  ASSERT_TRUE(list.Decode(Words{0xC000, 3, 0xC005, 0x8007, 0x8001, 2, 0}));
  list.LogText(5, "Cue:");
  EXPECT_EQ(log.Texts(), (std::vector<std::string>{"Cue: P 1-3 P 4-6 C 5-7 P 7 C 1-2"}));

  log.Clear();
  list.AllChannels();
  list.LogText(3, "All");
  EXPECT_EQ(log.Texts(), (std::vector<std::string>{"All P 1-2000 C 1-2000"}));

  log.Clear();
  ConsoleChannelSet odd;
  // Even indexes are the odd channels 1, 3, 5 and so on; no two are neighbours, so nothing joins
  // into a range.
  for (int i = 0; i < 2000; i += 2) odd.Set(i);
  list.FromChannelSet(odd);
  list.LogText(3, "All");
  // One element per channel: sent in chunks just over 80 characters.
  ASSERT_GT(log.Entries().size(), 100u);
  for (const auto& e : log.Entries()) {
    EXPECT_EQ(e.first, 3);
    // The longest element, " P 1000 C 1999", adds 14 characters, so a chunk that was at most 80
    // before it stays within 95.
    EXPECT_LE(e.second.size(), 95u);
  }
  EXPECT_EQ(log.Entries()[0].second.rfind("All P 1 C 1 P 2 C 3", 0), 0u);
}

// A new cursor stands outside the list, so Previous starts at the last item. Running off an end
// returns false, sets part and channel to 0 and puts the cursor outside again, from where Next
// starts at the first item.
TEST(ThruList, CursorWalksBothWays) {
  ThruList list;
  ASSERT_TRUE(list.Decode(Words{0xC001, 2, 0xC00A, 11, 0}));  // two parts of two channels
  ThruListCursor cursor(list);
  std::vector<int> parts, channels;
  while (cursor.Previous()) {
    parts.push_back(cursor.Part());
    channels.push_back(cursor.Channel());
  }
  EXPECT_EQ(parts, (std::vector<int>{2, 2, 1, 1}));
  EXPECT_EQ(channels, (std::vector<int>{11, 10, 2, 1}));
  EXPECT_EQ(cursor.Part(), 0);
  EXPECT_EQ(cursor.Channel(), 0);

  parts.clear();
  while (cursor.Next()) parts.push_back(cursor.Part());
  EXPECT_EQ(parts, (std::vector<int>{1, 1, 2, 2}));
  EXPECT_EQ(cursor.Part(), 0);

  ThruList empty;
  ThruListCursor none(empty);
  EXPECT_FALSE(none.Next());
  EXPECT_FALSE(none.Previous());
}

}  // namespace
