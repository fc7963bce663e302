#pragma once
// The console library's vocabulary: the 59 parameter names, the command
// words and the word codes (keywords 1-19, values 20-99, object classes
// 100-199, properties 200-349, device types 500-599), and the texts built
// from console data: cue numbers, parameter masks by group, thru
// expressions of channel sets, message class names, case helpers.
//
// The tables are built once, on first use, and only read afterwards, so
// every lookup may run on any thread.
#include <cstdint>
#include <string>

#include "console/VCDesc.h"
#include "core/VString.h"

class VOBufferStream;
class VCDescStream;
class ConsoleChannelSet;
struct ParamMask128;

constexpr int kParamNameCount = 59;
constexpr int kCommandWordCount = 73;
// Word codes used by the thru expression.
constexpr uint16_t kWordPlus = 6;
constexpr uint16_t kWordMinus = 7;
constexpr uint16_t kWordThru = 8;
constexpr uint16_t kWordChannel = 122;
// Log kind of the class-name lines and of the thru-expression lines.
constexpr int kClassNameLogKind = 130;
constexpr int kThruLogKind = 7;

class VEventUtil {
 public:
  static VEventUtil& Instance();

  // The name of a parameter id 1-59; empty otherwise.
  VStr255 ParamNameForID(int id) const;
  // The id of a name (case-insensitive, first 255 characters); 0 when unknown.
  uint16_t ParamIDForName(const char* name) const;

  virtual int Reserved() const { return 0; }
  // The command word of index 1-73; nothing otherwise.
  virtual void WriteCommandName(int index, VOBufferStream& out) const;
  // The word of a code; nothing for codes without one.
  virtual void WriteWordName(int code, VOBufferStream& out) const;

  // The same as texts (empty when there is no word).
  std::string CommandName(int index) const;
  std::string WordName(int code) const;

  VEventUtil();
  virtual ~VEventUtil() = default;
  VEventUtil(const VEventUtil&) = delete;
  VEventUtil& operator=(const VEventUtil&) = delete;
};

// Registers the parameter-name lookups with core's string helpers.
void InstallParamNameLookups();

// 0 for code 0; 1 below 20; 2 below 100; 3 below 200; 4 below 500; 5 from 500.
int EventCodeClass(int code);
// The largest number that may follow a word; 0 when there is none.
int MaxNumberForCode(int code);
bool IsValidNumberForCode(int code, int n);

// The name of a message class code; logs and answers "Unswapped Class" or
// "Invalid Class" for codes outside the table.
const char* ConsoleClassName(int classCode);

// A cue spec (list << 20 | hundredths) as text: "2-15.50", trimmed "2-15.5".
std::string CueSpecText(uint32_t cueSpec, bool trim, bool numberOnly);
// A parameter mask by group: "Inten", "I_c___", "All params", "(empty)".
std::string ParamMaskText(const ParamMask128& mask);

// A channel set as words into the open descriptor: Channel 1, thru 3, + 7.
void PutThruExpression(VCDescStream& writer, const ConsoleChannelSet& set);
// Reads such words back from the cursor (left past what was read) into the
// set; 0 on success, 1 at the first malformed word (channels read so far stay).
int ParseThruExpression(VCDesc& cursor, uint16_t objectCode, ConsoleChannelSet& set, int& count, int maximum);

void UppercasePString(uint8_t* pascal);
void LowercasePString(uint8_t* pascal);
void UppercaseCString(char* text);
void LowercaseCString(char* text);
