#pragma once
// Formatting front-ends of the console log, its repeat filter, and the name
// shortener. Every finished text goes to ConsoleLog (kind, text).
//
// A kind's low bits choose the level; bit 0x80 asks for the short repeat
// filter, and a text starting with "\F" for the long one.

#include <cstdint>

class ConsoleChannelSet;

// Kind bit: filter repeats of this text by its first characters.
constexpr int kVLogShortFilter = 0x80;

// "%s %s" of a and b (at most 99 characters).
void VLogStrings(int kind, const char* a, const char* b);

// A label holding "%d" or "%x" is the format of the value; otherwise
// "<label> <value>" in decimal, or in 8 hex digits for a label starting with
// "x" (which is dropped). At most 99 characters.
void VLogValue(int kind, const char* label, uint32_t value);

// "%s %d %s %d" (at most 99 characters).
void VLogTwoValues(int kind, const char* a, int m, const char* b, int n);

// The formatted text, at most 1022 characters.
void VLogPrintf(int kind, const char* format, ...) __attribute__((format(printf, 2, 3)));
void VLogErrorPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The prefix and the set's channel numbers as ranges ("Ch 1-3, 7"), lines
// broken at 96 characters and continued with three spaces. Nothing for an
// empty set.
void VLogChannelSet(const char* prefix, const ConsoleChannelSet& set, int kind);

// True when the text is a repeat that must not be written. Both filter
// tables are cleared when a filtered text arrives more than 5000 ms after
// the last clearing. Thread-safe.
bool VLogCheckFlood(int kind, const char* text, uint64_t nowMilliseconds);

// Clears both filter tables, the previous start and the repeat counter (not
// the time of the last clearing).
void ResetVLogFlood();

// Shortens a name in place to at most maxLength characters: keeps letters,
// digits, "-" and ".", capitalises the letter after each dropped character,
// then drops lower-case vowels, lower-case letters and upper-case letters
// from the end (never the first character). "dimmer fine", 8 -> "dimmerFn".
void AbbreviateName(char* text, int maxLength);
