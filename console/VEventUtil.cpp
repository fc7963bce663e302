/*
 * Turns console codes, cue numbers, parameter masks and channel sets into text or words, and reads
 * parameter names and thru expressions back. Word codes pass through wordFor, which picks a
 * vocabulary table by range and leaves the slot check to listed. Parameter names and masks rest on
 * one Tables object, which holds the upper-cased name map and the group masks that ParamMaskText
 * compares with. PutThruExpression and ParseThruExpression are two directions of one word
 * sequence: channels are zero-based in a set and 1-based in the words. InstallParamNameLookups
 * hands core two plain functions that end in the same parameter data.
 */
#include "console/VEventUtil.h"

#include <cctype>
#include <cstring>
#include <string>
#include <unordered_map>

#include "console/BufferStream.h"
#include "console/VCDescStream.h"
#include "console/VocabularyTables.h"
#include "core/ChannelSet.h"
#include "core/ParamMask128.h"
#include "core/TextUtil.h"
#include "core/VLogFrontEnds.h"

namespace {

using namespace vocabulary;

constexpr int kMaxNameLength = 255;

struct Group {
  const char* name;
  char letter;
};
constexpr Group kGroups[6] = {{"Inten", 'I'}, {"Focus", 'F'}, {"Color", 'C'},
                              {"Beam", 'B'},  {"Edge", 'E'},  {"Gobo", 'G'}};

// Stops after 255 characters, so names that differ only beyond that share one key. The cast is
// needed because toupper is undefined for negative char values.
std::string upper(const char* text) {
  std::string out;
  for (int i = 0; text[i] && i < kMaxNameLength; ++i)
    out += char(std::toupper(static_cast<unsigned char>(text[i])));
  return out;
}

// Built once; read-only afterwards.
struct Tables {
  std::unordered_map<std::string, uint16_t> paramIDs;
  ParamMask128 groups[6];
  ParamMask128 allGroups;
  Tables() {
    // Ids start at 1 while table slots and mask bits start at 0, so id 1 is slot 0 and bit 0.
    for (int id = 1; id <= kParamNameCount; ++id) {
      const ParamEntry& p = kParams[id - 1];
      // emplace keeps an existing entry: if two names are equal in upper case, the lower id wins.
      paramIDs.emplace(upper(p.name), uint16_t(id));
      // A parameter with a negative group is in no mask, so "All params" does not depend on its
      // bit.
      if (p.group >= 0) {
        groups[p.group].Set(id - 1);
        allGroups.Set(id - 1);
      }
    }
  }
};

const Tables& tables() {
  static const Tables t;
  return t;
}

// The word of a code within a table's list (which ends at its first empty slot).
template <size_t N>
const char* listed(const char* const (&table)[N], int index) {
  if (index < 0 || size_t(index) >= N) return nullptr;
  // An empty slot hides everything after it: with slot 3 empty, index 5 gives null even if slot 5
  // has text.
  for (int i = 0; i <= index; ++i)
    if (!table[i][0]) return nullptr;
  return table[index];
}

const char* wordFor(int code) {
  // Keywords are indexed by the code itself, not by an offset from 1, so slot 0 must be non-empty
  // for any keyword to be found.
  if (code >= 1 && code <= 19) return listed(kKeywords, code);
  if (code >= 20 && code <= 99) return listed(kValues, code - 20);
  if (code >= 100 && code <= 199) return listed(kObjectClasses, code - 100);
  if (code >= 200 && code <= 349) return listed(kProperties, code - 200);
  if (code >= 500 && code <= 599) return listed(kDeviceTypes, code - 500);
  return nullptr;
}

// The slot of a class code read straight from the table block.
const char* classSlot(int code) {
  if (code >= 100 && code <= 199) return kObjectClasses[code - 100];
  if (code >= 200 && code <= 345) return kProperties[code - 200];
  return "";
}

// With all set, asks whether a holds every bit of b; otherwise whether they share at least one.
// For a = 0x03 and b = 0x07 the answers are false and true. An empty b gives true for the first
// question and false for the second.
bool setBits(const ParamMask128& a, const ParamMask128& b, bool all) {
  for (int i = 0; i < 16; ++i) {
    uint8_t common = a.bytes[i] & b.bytes[i];
    if (all ? common != b.bytes[i] : common != 0) return all ? false : true;
  }
  return all;
}

}  // namespace

VEventUtil::VEventUtil() {
  (void)tables();
}

VEventUtil& VEventUtil::Instance() {
  static VEventUtil* instance = new VEventUtil();  // never destroyed
  return *instance;
}

VStr255 VEventUtil::ParamNameForID(int id) const {
  if (id < 1 || id > kParamNameCount) return VStr255();
  return VStr255(kParams[id - 1].name);
}

uint16_t VEventUtil::ParamIDForName(const char* name) const {
  if (!name) return 0;
  auto it = tables().paramIDs.find(upper(name));
  return it == tables().paramIDs.end() ? 0 : it->second;
}

std::string VEventUtil::CommandName(int index) const {
  if (index < 1 || index > kCommandWordCount) return "";
  const char* w = listed(kCommands, index - 1);
  return w ? w : "";
}

std::string VEventUtil::WordName(int code) const {
  const char* w = wordFor(code);
  return w ? w : "";
}

void VEventUtil::WriteCommandName(int index, VOBufferStream& out) const {
  out.WriteCString(CommandName(index).c_str());
}

void VEventUtil::WriteWordName(int code, VOBufferStream& out) const {
  out.WriteCString(WordName(code).c_str());
}

namespace {
// Core takes plain function pointers, so this adapter stands in for the member call. The name is
// upper-cased again on the way, which leaves it unchanged.
int paramIDLookup(const char* upperCaseName) {
  return VEventUtil::Instance().ParamIDForName(upperCaseName);
}
const char* paramNameLookup(int id) {
  if (id < 1 || id > kParamNameCount) return nullptr;
  return kParams[id - 1].name;
}
}  // namespace

// Classifies by range alone: 350 gives 4 although wordFor has no word for it, and a negative code
// gives 1.
int EventCodeClass(int code) {
  if (code == 0) return 0;
  if (code < 20) return 1;
  if (code < 100) return 2;
  if (code < 200) return 3;
  if (code < 500) return 4;
  return 5;
}

int MaxNumberForCode(int code) {
  switch (code) {
    case 5:
    case 122:
      return 2000;
    case 104:
    case 150:
      return 500;
    case 105:
    case 124:
    case 125:
    case 126:
    case 133:
    case 134:
    case 135:
    case 137:
    case 148:
      return 1000;
    case 123:
    case 179:
      return 10000;
    case 131:
      return 30;
    case 139:
      return 50;
    case 197:
      return 20;
    case 203:
      return 59;
    default:
      return 0;
  }
}

bool IsValidNumberForCode(int code, int n) {
  int max = MaxNumberForCode(code);
  return max > 0 && n >= 1 && n <= max;
}

const char* ConsoleClassName(int code) {
  if (code >= 102 && code <= 232) {
    const char* w = classSlot(code);
    // An empty slot fails the isprint test on its terminator, so a class without a name falls
    // through to the log lines below.
    if (std::isprint(static_cast<unsigned char>(w[0])) && std::strlen(w) < 30) return w;
  }
  if (code >= 234) {
    // Tries the code with its two low bytes exchanged: 0x6900 becomes 0x0069, which is 105 and in
    // range, so it is reported as an unswapped class.
    int swapped = ((code & 0xFF) << 8) | ((code >> 8) & 0xFF);
    if (swapped >= 101 && swapped <= 232) {
      VLogPrintf(kClassNameLogKind, "!!unswapped!! class %d %s (%x)", swapped, classSlot(swapped), code);
      return "Unswapped Class";
    }
  }
  VLogPrintf(kClassNameLogKind, "invalid class %d (%x)", code, code);
  return "Invalid Class";
}

std::string CueSpecText(uint32_t cueSpec, bool trim, bool numberOnly) {
  if (cueSpec == 0) return "";
  uint32_t list = cueSpec >> 20;
  uint32_t hundredths = cueSpec & 0xFFFFF;
  std::string out;
  if (list != 0 && !numberOnly) out += std::to_string(list) + "-";
  out += std::to_string(hundredths / 100);
  uint32_t tens = hundredths / 10 % 10, units = hundredths % 10;
  if (!trim) {
    out += '.';
    out += char('0' + tens);
    out += char('0' + units);
  } else if (tens || units) {
    out += '.';
    // The tens digit is written even when it is 0: 1505 must read 15.05, not 15.5. A trimmed 1500
    // skips this branch and reads 15.
    out += char('0' + tens);
    if (units) out += char('0' + units);
  }
  return out;
}

std::string ParamMaskText(const ParamMask128& mask) {
  static const ParamMask128 zero{};
  if (std::memcmp(mask.bytes, zero.bytes, 16) == 0) return "(empty)";
  const Tables& t = tables();
  if (setBits(mask, t.allGroups, true)) return "All params";
  bool present[6], partial[6];
  int presentCount = 0;
  for (int g = 0; g < 6; ++g) {
    present[g] = setBits(mask, t.groups[g], false);
    partial[g] = present[g] && !setBits(mask, t.groups[g], true);
    presentCount += present[g];
  }
  // Reached when the only bits set belong to parameters without a group: the mask is not empty,
  // yet no group can be named.
  if (presentCount == 0) return "";
  // A single group gets its full name only when complete. A part of Inten alone goes on to the
  // letters and gives "i_____".
  if (presentCount == 1)
    for (int g = 0; g < 6; ++g)
      if (present[g] && !partial[g]) return kGroups[g].name;
  std::string out;
  for (int g = 0; g < 6; ++g)
    out += present[g] ? (partial[g] ? char(std::tolower(kGroups[g].letter)) : kGroups[g].letter) : '_';
  return out;
}

// Writes nothing for an empty set. Bits 0, 1, 2 and 6 give Channel 1; bits 1 and 2 only extend the
// run; bit 6 closes it with Thru 3 and opens the next with Plus 7.
void PutThruExpression(VCDescStream& writer, const ConsoleChannelSet& set) {
  int first = set.FirstChannel();
  if (first < 0) return;
  VLogChannelSet("Building Thru Expression ", set, kThruLogKind);
  // Runs of consecutive channels, 1-based.
  int runStart = first, runEnd = first;
  writer.PutUnsigned(kWordChannel, uint64_t(first + 1));
  for (int i = first + 1; i < ConsoleChannelSet::kChannels; ++i) {
    if (!set.Test(i)) continue;
    if (i == runEnd + 1) {
      runEnd = i;
      continue;
    }
    if (runEnd > runStart) writer.PutUnsigned(kWordThru, uint64_t(runEnd + 1));
    writer.PutUnsigned(kWordPlus, uint64_t(i + 1));
    runStart = runEnd = i;
  }
  // The loop closes a run only when it meets a later channel, so the last run must be closed here
  // or its end would be lost.
  if (runEnd > runStart) writer.PutUnsigned(kWordThru, uint64_t(runEnd + 1));
}

// Each pass reads an optional sign, a number and an optional Thru. count is added to, not reset,
// and grows by one for each descriptor passed. On failure the cursor stays where reading stopped.
int ParseThruExpression(VCDesc& cursor, uint16_t objectCode, ConsoleChannelSet& set, int& count,
                        int maximum) {
  while (true) {
    uint16_t word = VCDescKey(cursor);
    bool remove = word == kWordMinus;
    // A sign may carry the number itself, as PutThruExpression writes it, or stand alone before
    // the number. Only the second form is stepped over here; if it holds other data, the next key
    // must be objectCode.
    if ((word == kWordPlus || word == kWordMinus) && !VCDescIsInteger(cursor) && !VCDescIsFloat(cursor)) {
      if (VCDescDataPtr(cursor)) {
        if (objectCode == 0 || VCDescKey(VCDescNext(cursor)) != objectCode) return 1;
      }
      cursor = VCDescNext(cursor);
      ++count;
    }
    if (VCDescIsEnd(cursor) || (!VCDescIsInteger(cursor) && !VCDescIsFloat(cursor))) return 1;
    int e = VCDescUInt16(cursor);
    if (e == 0) return 1;
    cursor = VCDescNext(cursor);
    ++count;
    int f = e;
    if (!VCDescIsEnd(cursor) && VCDescKey(cursor) == kWordThru) {
      f = VCDescUInt16(cursor);
      // Refuses a descending range, and also Thru 0, since e is at least 1 here.
      if (f < e) return 1;
      cursor = VCDescNext(cursor);
      ++count;
    }
    // Checked before the set is touched, so a range beyond the limit changes no channel.
    if (e > maximum || f > maximum) return 1;
    // Ranges apply in reading order and Minus clears: 1 thru 5, minus 3, leaves 1, 2, 4 and 5.
    set.SetRange(e - 1, f - 1, !remove);
    uint16_t next = VCDescKey(cursor);
    if (!VCDescIsEnd(cursor) && (next == kWordPlus || next == kWordMinus)) {
      // The caller's maximum binds the first range only; those joined by Plus or Minus are checked
      // against 2000.
      maximum = 2000;
      continue;
    }
    if (objectCode == 0) VLogChannelSet("Thru Expression Channel(s): ", set, kThruLogKind);
    return 0;
  }
}

// Byte 0 holds the length and the text starts at 1. The int index lets a length of 255 end the
// loop. Bytes from 0x80 up stay as they are, whatever the locale.
void UppercasePString(uint8_t* pascal) {
  if (!pascal) return;
  for (int i = 1; i <= pascal[0]; ++i)
    if (pascal[i] < 0x80) pascal[i] = uint8_t(std::toupper(pascal[i]));
}
void LowercasePString(uint8_t* pascal) {
  if (!pascal) return;
  for (int i = 1; i <= pascal[0]; ++i)
    if (pascal[i] < 0x80) pascal[i] = uint8_t(std::tolower(pascal[i]));
}
void UppercaseCString(char* text) {
  for (; text && *text; ++text)
    if (static_cast<unsigned char>(*text) < 0x80)
      *text = char(std::toupper(static_cast<unsigned char>(*text)));
}
void LowercaseCString(char* text) {
  for (; text && *text; ++text)
    if (static_cast<unsigned char>(*text) < 0x80)
      *text = char(std::tolower(static_cast<unsigned char>(*text)));
}

// Creating the instance first builds the tables before core can call a lookup.
void InstallParamNameLookups() {
  (void)VEventUtil::Instance();
  zelo::SetParamNameTable(zelo::ParamNameTable{&paramIDLookup, &paramNameLookup});
}
