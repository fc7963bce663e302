#pragma once
// The console table: up to 32 lighting consoles, their registration state,
// machines, fader levels and masters, and which one is primary. And console
// text: short problem reports with a level, queued for the consoles while a
// console link is up (none exists in this program, so texts are dropped).
//
// Process-wide and unguarded: the play-tick thread (or the play-thread lock) only.
#include <cstdint>
#include <memory>

#include "console/ConsoleMessage.h"

constexpr int kConsoleCount = 32;
constexpr int kConsoleTableSize = kConsoleCount + 1;
constexpr int kConsoleChannelWords = 63;  // 252 bytes: a fixture bit set per console

struct ConsoleTable {
  uint8_t cueMode[kConsoleTableSize] = {};
  uint16_t consoleFlags[kConsoleTableSize] = {};  // bit 0: assigned to a slot; bit 1: mode stored
  uint8_t slotConsole[kConsoleTableSize] = {};
  uint8_t consoleInUse[kConsoleTableSize] = {};
  uint8_t consoleMaster[kConsoleTableSize] = {};
  uint8_t faderLevel[kConsoleTableSize][kConsoleTableSize] = {};  // [console][submaster fader]
  uint32_t consoleChannels[kConsoleTableSize][kConsoleChannelWords] = {};
  uint8_t registrationState[kConsoleTableSize] = {};
  uint8_t silence[kConsoleTableSize] = {};        // ageing ticks since the last registration, <= 250
  uint8_t machineStable[kConsoleTableSize] = {};  // registrations in a row from one machine, <= 250
  uint32_t machineId[kConsoleTableSize] = {};
  uint16_t primaryConsole = 0;
  uint32_t primaryMachineId = 0;
  uint32_t conflictHold = 0;  // 1 to 10 while a conflict report is held back
  uint32_t engineOptions = 0;
};

extern ConsoleTable gConsoleTable;

enum : uint8_t {
  kRegistrationPrimary = 5,
  kRegistrationPrimaryTakeover = 9,
  kRegistrationPrimaryConflict = 20,
  kRegistrationPrimaryDisabled = 21,
};

void ResetConsoleTables();
// A kMsgConsoleRegistration from console n; true when the primary changed.
bool UpdateConsoleRegistration(uint16_t console, const VMsg& message);
void StoreConsoleMode(const VMsg& message);
// Returns the console that lost its last slot, or 0.
int AssignConsoleSlot(int console, int slot);
void ClearConsoleFlags();
// One ageing tick.
void AgeConsoleCounters();

// ---- Console text ----

constexpr int kConsoleTextSlots = 5;
constexpr int kConsoleTextChars = 79;

struct ConsoleTextRing {
  struct Entry {
    char text[kConsoleTextChars + 1] = {};
    uint8_t length = 0;
    uint8_t level = 0;
  };
  Entry entries[kConsoleTextSlots];
  uint8_t writeIndex = 0;
  uint8_t readIndex = 0;
  uint16_t sentCount = 0;
  uint16_t linkWord = 0;  // non-zero while a console link is up
};

extern ConsoleTextRing gConsoleTextRing;

// Reports a text to the consoles (dropped without a link). The text is only
// ever data, never a format.
void ConsoleText(const char* text, int level);
void ConsoleTextf(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The oldest queued text as a kMsgLog message for the link to carry; null
// when the ring is empty.
std::unique_ptr<VMsgMax> FlushConsoleText();
bool IsQueuedText(const char* text);
