/*
 * Keeps an ordered list of 16-bit items, each a channel with an optional part bit, beside a
 * channel set that answers membership quickly. Appending goes through one push that updates both,
 * while removal compacts the items and rebuilds the set. Channels count from 1 but their bits in
 * the set from 0, hence the shifts by one. Encoding and logging split the list into the same runs,
 * and decoding expands such runs back into items. A cursor walks the items and keeps the part
 * number.
 */
#include "core/ThruList.h"

#include <cstring>
#include <string>

#include "core/ByteSink.h"
#include "core/ConsoleLogSink.h"
#include "core/VLogFrontEnds.h"

namespace {

constexpr int kErrorKind = 2;
constexpr size_t kLogTextChunk = 80;  // characters gathered before a chunk is sent

int channelOf(uint16_t item) {
  return item & ThruList::kChannelMask;
}
bool startsPart(uint16_t item) {
  return item & ThruList::kPartBit;
}

}  // namespace

// A run of neighbouring items that Encode writes as one form and LogText prints as one piece.
// Following elements start at index + items, so items must be at least 1.
struct ThruList::Element {
  enum Kind { kEmptyParts, kSingle, kTwoSingles, kRange, kPartRange, kStepped } kind;
  int index;  // first item
  int items;  // items covered
  int step;   // channel difference, kept with its sign
};

void ThruList::Clear() {
  count_ = 0;
  items_[0] = 0;
  set_.Clear();
  readPosition_ = 0;
}

// Appends one item and keeps the rules the other methods rely on: a 0 follows the last item, for
// which the array has one slot to spare, and the set holds each listed channel. A full list is
// left unchanged and gives false, which the loops use to stop. An empty part has channel 0 and
// leaves the set alone.
bool ThruList::push(uint16_t item) {
  if (count_ >= kMaxItems) return false;
  items_[count_++] = item;
  items_[count_] = 0;
  if (int c = channelOf(item)) set_.Set(c - 1);
  return true;
}

void ThruList::rebuildSet() {
  set_.Clear();
  for (int i = 0; i < count_; ++i)
    if (int c = channelOf(items_[i])) set_.Set(c - 1);
}

// Each channel becomes a part of its own. FirstChannel and NextChannel give zero-based indexes,
// and a negative one ends the walk.
void ThruList::FromChannelSet(const ConsoleChannelSet& set) {
  Clear();
  for (int i = set.FirstChannel(); i >= 0; i = set.NextChannel(i))
    push(static_cast<uint16_t>(kPartBit | (i + 1)));
}

void ThruList::AllChannels() {
  Clear();
  for (int c = 1; c <= kMaxChannel; ++c) push(static_cast<uint16_t>(kPartBit | c));
}

void ThruList::Append(const ThruList& other) {
  // Only the items that fit, so the set keeps matching the items.
  for (int i = 0; i < other.count_ && push(other.items_[i]); ++i) {
  }
}

void ThruList::AppendChannel(int channel) {
  if (validChannel(channel)) push(static_cast<uint16_t>(kPartBit | channel));
}

// Includes both ends and follows their order: 5 to 3 appends 5, 4, 3, each starting a part. If the
// list fills up, the rest is dropped.
void ThruList::AppendRange(int first, int last) {
  if (!validChannel(first) || !validChannel(last)) return;
  int step = first <= last ? 1 : -1;
  for (int c = first;; c += step) {
    if (!push(static_cast<uint16_t>(kPartBit | c)) || c == last) break;
  }
}

void ThruList::NewPart() {
  push(kEmptyPart);
}

// Adds to the last part. If that is an empty part, the channel takes over its item: NewPart
// followed by 7 leaves the single item 0x8007, not 0x8000 and 7. In an empty list the channel
// starts the first part, so it is never left without one.
void ThruList::AddToPart(int channel) {
  if (!validChannel(channel)) return;
  if (count_ == 0) {
    push(static_cast<uint16_t>(kPartBit | channel));
  } else if (items_[count_ - 1] == kEmptyPart) {
    items_[count_ - 1] = static_cast<uint16_t>(kPartBit | channel);
    // The item was replaced in place without push, so the set must be updated here.
    set_.Set(channel - 1);
  } else {
    push(static_cast<uint16_t>(channel));
  }
}

// The first channel takes over the new empty part; an empty set leaves that part standing.
void ThruList::AppendPartFromSet(const ConsoleChannelSet& set) {
  NewPart();
  for (int i = set.FirstChannel(); i >= 0; i = set.NextChannel(i)) AddToPart(i + 1);
}

// Parts count from 1. The channels join the last part of this list, so call NewPart first if they
// should form their own.
void ThruList::CopyPart(const ThruList& other, int part) {
  int p = 0;
  for (int i = 0; i < other.count_; ++i) {
    if (startsPart(other.items_[i])) ++p;
    if (p == part) {
      if (int c = channelOf(other.items_[i])) AddToPart(c);
    } else if (p > part) {
      break;
    }
  }
}

// Channels already listed are appended again; AddChannels is the form that skips them.
void ThruList::AppendChannels(const ConsoleChannelSet& set) {
  for (int i = set.FirstChannel(); i >= 0 && count_ < kMaxItems; i = set.NextChannel(i)) AppendChannel(i + 1);
}

void ThruList::AddChannels(const ConsoleChannelSet& set) {
  AppendChannels(set.AndNot(set_));
}

// Compacts the items in place; out never passes i, so no unread item is overwritten. Removing 1
// from 0x8001, 2, 3 leaves 0x8002, 3. A part that loses all its channels disappears, but parts
// that were already empty stay, since their channel is 0.
void ThruList::RemoveChannels(const ConsoleChannelSet& set) {
  if (set.IsEmpty()) return;
  int out = 0;
  bool pendingPart = false;
  for (int i = 0; i < count_; ++i) {
    uint16_t item = items_[i];
    int c = channelOf(item);
    if (c && set.Test(c - 1)) {
      // The part this item started passes to the next item kept.
      pendingPart = pendingPart || startsPart(item);
      continue;
    }
    if (pendingPart) item |= kPartBit;
    pendingPart = false;
    items_[out++] = item;
  }
  count_ = static_cast<uint16_t>(out);
  items_[count_] = 0;
  rebuildSet();
}

void ThruList::RemoveChannel(int channel) {
  if (!validChannel(channel)) return;
  ConsoleChannelSet one;
  one.Set(channel - 1);
  RemoveChannels(one);
}

void ThruList::RemoveRange(int a, int b) {
  if (!validChannel(a) || !validChannel(b)) return;
  ConsoleChannelSet range;
  range.SetRange(a - 1, b - 1, true);
  RemoveChannels(range);
}

// Removes what is listed but not in the given set. Empty parts are kept.
void ThruList::KeepChannels(const ConsoleChannelSet& set) {
  RemoveChannels(set_.AndNot(set));
}

void ThruList::ToggleChannels(const ConsoleChannelSet& set) {
  // Both sets are taken before any edit, because removing changes set_ and the removed channels
  // would then count as absent and be appended again.
  ConsoleChannelSet present = set & set_;
  ConsoleChannelSet absent = set.AndNot(set_);
  RemoveChannels(present);
  AppendChannels(absent);
}

void ThruList::ToggleChannel(int channel) {
  if (!validChannel(channel)) return;
  if (set_.Test(channel - 1))
    RemoveChannel(channel);
  else
    AppendChannel(channel);
}

void ThruList::ToggleRange(int a, int b) {
  if (!validChannel(a) || !validChannel(b)) return;
  ConsoleChannelSet range;
  range.SetRange(a - 1, b - 1, true);
  // Taken before the removal for the same reason as in ToggleChannels. With only 4 listed,
  // toggling 5 to 3 removes 4 and appends 5, then 3.
  ConsoleChannelSet absent = range.AndNot(set_);
  RemoveChannels(range & set_);
  // New parts follow the direction a to b.
  int step = a <= b ? 1 : -1;
  for (int c = a;; c += step) {
    if (absent.Test(c - 1) && !push(static_cast<uint16_t>(kPartBit | c))) break;
    if (c == b) break;
  }
}

int ThruList::PartCount() const {
  int n = 0;
  for (int i = 0; i < count_; ++i) n += startsPart(items_[i]);
  return n;
}

int ThruList::ChannelCount() const {
  int n = 0;
  for (int i = 0; i < count_; ++i) n += channelOf(items_[i]) != 0;
  return n;
}

// Counts part bits up to the first item with this channel, so a repeated channel gives its
// earliest part. 0 means not listed, or listed before any item with a part bit, which decoded
// words can produce.
int ThruList::PartOf(int channel) const {
  if (!validChannel(channel)) return 0;
  int part = 0;
  for (int i = 0; i < count_; ++i) {
    part += startsPart(items_[i]);
    if (channelOf(items_[i]) == channel) return part;
  }
  return 0;
}

int ThruList::FirstChannel() const {
  for (int i = 0; i < count_; ++i)
    if (int c = channelOf(items_[i])) return c;
  return 0;
}

int ThruList::LastChannel() const {
  for (int i = count_ - 1; i >= 0; --i)
    if (int c = channelOf(items_[i])) return c;
  return 0;
}

// Looks only at the item after the first match, even across a part boundary. 0 therefore means the
// end of the list, a channel that isn't listed, or an empty part coming next.
int ThruList::ChannelAfter(int channel) const {
  if (!validChannel(channel)) return 0;
  for (int i = 0; i < count_; ++i)
    if (channelOf(items_[i]) == channel) return i + 1 < count_ ? channelOf(items_[i + 1]) : 0;
  return 0;
}

int ThruList::ChannelBefore(int channel) const {
  if (!validChannel(channel)) return 0;
  for (int i = 0; i < count_; ++i)
    if (channelOf(items_[i]) == channel) return i > 0 ? channelOf(items_[i - 1]) : 0;
  return 0;
}

// Only the items count: the set follows from them, and the read position isn't part of the value.
bool operator==(const ThruList& a, const ThruList& b) {
  return a.count_ == b.count_ && std::memcmp(a.items_, b.items_, a.count_ * sizeof(uint16_t)) == 0;
}

// ---- Word form -----------------------------------------------------------

bool ThruList::Decode(std::span<const uint16_t> words) {
  Clear();
  if (DecodeMore(words)) return true;
  // Clear resets the read position, so it is carried over for WordsRead to report how far a
  // rejected form was read.
  const size_t read = readPosition_;
  Clear();
  readPosition_ = read;
  return false;
}

// Appends the decoded items to the list. Nothing below the old count is touched, so a fault is
// undone by restoring the count, the end mark and the set. A full list is not a fault: reading
// goes on to the end word so that the position stays right for whatever follows.
bool ThruList::DecodeMore(std::span<const uint16_t> words) {
  const uint16_t oldCount = count_;
  const ConsoleChannelSet oldSet = set_;
  size_t pos = 0;
  const char* fault = nullptr;
  int badValue = 0;

  // 10 to 15 by 2 gives 10, 12, 14. c is a signed int because a downward run can step below zero:
  // 3 to 1 by 5 reaches -2, which ends the loop.
  auto pushRun = [&](int first, int last, int step, uint16_t firstPart, uint16_t restPart) {
    // step > 0; walks towards last, stopping on it or before passing it.
    const int dir = first <= last ? 1 : -1;
    push(static_cast<uint16_t>(firstPart | first));
    for (int c = first + dir * step; dir > 0 ? c <= last : c >= last; c += dir * step) {
      if (!push(static_cast<uint16_t>(restPart | c))) break;
    }
  };

  for (;;) {
    if (pos >= words.size()) {
      fault = "no end word";
      break;
    }
    const uint16_t w = words[pos++];
    if (w == 0) break;
    const int f = channelOf(w);
    const uint16_t part = w & kPartBit;
    if (!(w & kRangeBit)) {
      // The word isn't 0 and has no range bit, so channel 0 leaves only 0x8000, an empty part.
      if (f == 0) {
        push(kEmptyPart);
      } else if (!validChannel(f)) {
        fault = "channel out of range", badValue = f;
        break;
      } else {
        push(static_cast<uint16_t>(part | f));
      }
      continue;
    }
    // 0xC000 is followed by a count, not a channel. A count of 0 adds nothing, and a count beyond
    // the free space stops when push fails.
    if (f == 0 && part) {
      if (pos >= words.size()) {
        fault = "no end word";
        break;
      }
      for (int n = words[pos++]; n > 0 && push(kEmptyPart); --n) {
      }
      continue;
    }
    if (!validChannel(f)) {
      fault = "channel out of range", badValue = f;
      break;
    }
    if (pos >= words.size()) {
      fault = "no end word";
      break;
    }
    const uint16_t l = words[pos++];
    if (l == 0) break;  // a range cut short by the end word ends the list
    const int last = channelOf(l);
    if (!validChannel(last)) {
      fault = "channel out of range", badValue = last;
      break;
    }
    // The range bit is tested before the part bit, so a last word with both is read as a stepped
    // run. 0xC00A, 0x4010, 2 gives one part with 10, 12, 14, 16.
    if (l & kRangeBit) {
      if (pos >= words.size()) {
        fault = "no end word";
        break;
      }
      const int step = words[pos++];
      if (step == 0) {
        fault = "step of 0";
        break;
      }
      pushRun(f, last, step, part, 0);
    } else if (l & kPartBit) {
      pushRun(f, last, 1, kPartBit, kPartBit);
    } else {
      pushRun(f, last, 1, part, 0);
    }
  }

  readPosition_ = pos;
  if (!fault) return true;
  if (badValue)
    VLogPrintf(kErrorKind, "Channel list rejected: %s (%d) at word %zu of %zu", fault, badValue, pos,
               words.size());
  else
    VLogPrintf(kErrorKind, "Channel list rejected: %s at word %zu of %zu", fault, pos, words.size());
  count_ = oldCount;
  items_[count_] = 0;
  set_ = oldSet;
  return false;
}

// Takes the longest run starting at item i that one word form can express. 0x8001, 2, 3 is a range
// in one part; 0x8001, 0x8002, 0x8003 is a range of parts. There is no form for separate parts
// with a step other than 1, so those stay single items.
ThruList::Element ThruList::elementAt(int i) const {
  if (items_[i] == kEmptyPart) {
    int k = i;
    while (k < count_ && items_[k] == kEmptyPart) ++k;
    return {Element::kEmptyParts, i, k - i, 0};
  }
  const int j = i + 1;
  if (j >= count_ || channelOf(items_[j]) == 0) return {Element::kSingle, i, 1, 0};
  const bool firstPart = startsPart(items_[i]), secondPart = startsPart(items_[j]);
  const int d = channelOf(items_[j]) - channelOf(items_[i]);
  // A repeated channel (difference 0) never makes a run: its step would be 0.
  if ((!firstPart && secondPart) || d == 0 || (secondPart && d != 1 && d != -1))
    return {Element::kSingle, i, 1, 0};
  int k = j;
  // From the second item on, the difference and the part bit must stay the same. Only the first
  // item may differ in its part bit.
  while (k + 1 < count_ && channelOf(items_[k + 1]) != 0 &&
         channelOf(items_[k + 1]) - channelOf(items_[k]) == d && startsPart(items_[k + 1]) == secondPart)
    ++k;
  const int items = k - i + 1;
  if (d == 1 || d == -1) return {secondPart ? Element::kPartRange : Element::kRange, i, items, d};
  // Two plain words are shorter than the three of a stepped run.
  if (items == 2) return {Element::kTwoSingles, i, 2, d};
  return {Element::kStepped, i, items, d};
}

// Writes the shortest of the forms elementAt offers; decoding the words into an empty list gives
// the same items.
void ThruList::Encode(ByteSink& out) const {
  for (int i = 0; i < count_;) {
    const Element e = elementAt(i);
    const uint16_t first = items_[e.index];
    const uint16_t lastChannel = static_cast<uint16_t>(channelOf(items_[e.index + e.items - 1]));
    switch (e.kind) {
      case Element::kEmptyParts:
        // Up to two empty parts need no more words written singly than as 0xC000 and a count.
        if (e.items <= 2) {
          for (int k = 0; k < e.items; ++k) out.WriteWord(kEmptyPart);
        } else {
          out.WriteWord(kEmptyPart | kRangeBit);
          out.WriteWord(static_cast<uint16_t>(e.items));
        }
        break;
      case Element::kSingle:
        out.WriteWord(first);
        break;
      case Element::kTwoSingles:
        out.WriteWord(first);
        out.WriteWord(items_[e.index + 1]);
        break;
      case Element::kRange:
        out.WriteWord(first | kRangeBit);
        out.WriteWord(lastChannel);
        break;
      case Element::kPartRange:
        out.WriteWord(first | kRangeBit);
        out.WriteWord(lastChannel | kPartBit);
        break;
      case Element::kStepped:
        out.WriteWord(first | kRangeBit);
        out.WriteWord(lastChannel | kRangeBit);
        // Only the size of the step is written, since Decode takes the direction from the first
        // and last channel.
        out.WriteWord(static_cast<uint16_t>(e.step < 0 ? -e.step : e.step));
        break;
    }
    i += e.items;
  }
  out.WriteWord(0);
}

// Numbers parts with a running count, because items carry only a part bit. 0x800A, 12, 14, 16
// gives " P 1 C 10-16 by 2".
void ThruList::LogText(int kind, const char* prefix) const {
  std::string text = prefix ? prefix : "";
  int part = 0;
  auto partText = [&](int firstPart, int lastPart) {
    text += " P " + std::to_string(firstPart);
    if (lastPart != firstPart) text += "-" + std::to_string(lastPart);
  };
  auto channelText = [&](int index, int items, int step) {
    text += " C " + std::to_string(channelOf(items_[index]));
    if (items > 1) text += "-" + std::to_string(channelOf(items_[index + items - 1]));
    if (items > 1 && step != 1 && step != -1) text += " by " + std::to_string(step < 0 ? -step : step);
  };
  auto one = [&](int index) {
    if (startsPart(items_[index])) partText(part + 1, part + 1), ++part;
    channelText(index, 1, 1);
  };
  for (int i = 0; i < count_;) {
    const Element e = elementAt(i);
    switch (e.kind) {
      case Element::kEmptyParts:
        partText(part + 1, part + e.items);
        part += e.items;
        break;
      case Element::kSingle:
        one(e.index);
        break;
      case Element::kTwoSingles:
        one(e.index);
        one(e.index + 1);
        break;
      case Element::kPartRange:
        partText(part + 1, part + e.items);
        part += e.items;
        channelText(e.index, e.items, 1);
        break;
      case Element::kRange:
      case Element::kStepped:
        if (startsPart(items_[e.index])) partText(part + 1, part + 1), ++part;
        channelText(e.index, e.items, e.step);
        break;
    }
    i += e.items;
    // Checked between elements, so no range is torn apart. The prefix counts towards the first
    // chunk and isn't repeated in later ones.
    if (text.size() > kLogTextChunk) {
      ConsoleLog(kind, text.c_str());
      text.clear();
    }
  }
  if (!text.empty()) ConsoleLog(kind, text.c_str());
}

// ---- Cursor --------------------------------------------------------------

bool ThruListCursor::Next() {
  if (outside()) {
    if (list_->Count() == 0) return false;
    index_ = 0;
  } else if (++index_ >= list_->Count()) {
    moveOutside();
    return false;
  }
  if (list_->Item(index_) & ThruList::kPartBit) ++part_;
  return true;
}

bool ThruListCursor::Previous() {
  if (outside()) {
    if (list_->Count() == 0) return false;
    index_ = static_cast<uint16_t>(list_->Count() - 1);
    // Entering from the end, the last item belongs to the last part, so the number starts at the
    // part count.
    part_ = static_cast<uint16_t>(list_->PartCount());
    return true;
  }
  if (index_ == 0) {
    moveOutside();
    return false;
  }
  // Must come before the index moves: leaving an item that starts a part backwards enters the part
  // before it.
  if (list_->Item(index_) & ThruList::kPartBit) --part_;
  --index_;
  return true;
}
