#pragma once
// An ordered list of console channels grouped into parts, as a console
// keeps the channels of a multi-part cue. Each item holds a channel 1 to 2000
// in bits 0 to 13 (0 = none) and bit 15 when it starts a part; an item
// 0x8000 is an empty part. A channel set beside the items answers membership.
//
// Word form (16-bit words, ended by a 0 word):
//   c                  one item (c & 0x3FFF != 0, bit 14 clear)
//   f|0x4000, l        f to l by 1 (up or down); only f keeps f's part bit
//   f|0x4000, l|0x4000, s   the same by s
//   f|0x4000, l|0x8000 every channel f to l, each starting a part
//   0x8000             one empty part
//   0xC000, n          n empty parts
//   0                  end (also as the second word of a range)

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/ChannelSet.h"

class ByteSink;

class ThruList {
 public:
  static constexpr int kMaxItems = 3999;
  static constexpr int kMaxChannel = 2000;
  static constexpr uint16_t kPartBit = 0x8000;
  static constexpr uint16_t kRangeBit = 0x4000;
  static constexpr uint16_t kChannelMask = 0x3FFF;
  static constexpr uint16_t kEmptyPart = kPartBit;

  ThruList() { Clear(); }

  void Clear();
  void FromChannelSet(const ConsoleChannelSet& set);
  void AllChannels();
  void Copy(const ThruList& other) { *this = other; }
  void Append(const ThruList& other);
  void AppendChannel(int channel);
  void AppendRange(int first, int last);
  void NewPart();
  void AddToPart(int channel);
  void AppendPartFromSet(const ConsoleChannelSet& set);
  void CopyPart(const ThruList& other, int part);
  void AppendChannels(const ConsoleChannelSet& set);
  void AddChannels(const ConsoleChannelSet& set);
  void RemoveChannels(const ConsoleChannelSet& set);
  void RemoveChannel(int channel);
  void RemoveRange(int a, int b);
  void KeepChannels(const ConsoleChannelSet& set);
  void ToggleChannels(const ConsoleChannelSet& set);
  void ToggleChannel(int channel);
  void ToggleRange(int a, int b);

  int PartCount() const;
  int ChannelCount() const;
  int PartOf(int channel) const;
  int FirstChannel() const;
  int LastChannel() const;
  int ChannelAfter(int channel) const;
  int ChannelBefore(int channel) const;
  bool IsChannelOneAlone() const { return count_ == 1 && items_[0] == (kPartBit | 1); }

  friend bool operator==(const ThruList& a, const ThruList& b);

  // Reads the word form from the given words only. A malformed form (a
  // channel outside 1 to 2000, a step of 0, no end word) is logged once and
  // rejected: Decode then leaves the list empty, DecodeMore as it was.
  // Items past 3999 are dropped. Answers whether the form was accepted.
  bool Decode(std::span<const uint16_t> words);
  bool DecodeMore(std::span<const uint16_t> words);
  // Words taken by the last Decode or DecodeMore (the end word included).
  size_t WordsRead() const { return readPosition_; }

  void Encode(ByteSink& out) const;
  // " P 1 C 10-16 by 2": sent to the console log after the prefix, in
  // chunks of a little over 80 characters.
  void LogText(int kind, const char* prefix) const;

  int Count() const { return count_; }
  uint16_t Item(int i) const { return i >= 0 && i < count_ ? items_[i] : 0; }
  const ConsoleChannelSet& Channels() const { return set_; }

 private:
  struct Element;
  Element elementAt(int i) const;
  bool push(uint16_t item);
  void rebuildSet();
  static bool validChannel(int c) { return c >= 1 && c <= kMaxChannel; }

  uint16_t items_[kMaxItems + 1];
  uint16_t count_ = 0;
  ConsoleChannelSet set_;
  size_t readPosition_ = 0;
};

// Walks a list item by item, keeping the part number.
class ThruListCursor {
 public:
  explicit ThruListCursor(const ThruList& list) : list_(&list) { Reset(); }

  void Reset() {
    index_ = static_cast<uint16_t>(list_->Count());
    part_ = 0;
  }
  bool Next();
  bool Previous();
  int Channel() const { return outside() ? 0 : list_->Item(index_) & ThruList::kChannelMask; }
  int Part() const { return part_; }

 private:
  bool outside() const { return index_ >= list_->Count(); }
  void moveOutside() {
    index_ = static_cast<uint16_t>(list_->Count());
    part_ = 0;
  }

  const ThruList* list_;
  uint16_t index_;
  uint16_t part_;
};
