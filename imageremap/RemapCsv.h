#pragma once
// Image-remap screens and controls as comma-separated text, for
// spreadsheets: the reader that turns a file's rows into screens or
// controls and merges them into the editor's data, and the two writers.
//
// A screens file has the header of ImageRemapScreenImportKeys() (every key,
// "vertices" included, in any order), then one row per screen: name, the
// active and texture rectangles, the two centres (or "nil"), tmode (or
// "nil") and four values x, y, u, v per vertex. A controls file has the
// header of ImageRemapControlImportKeys(), then one row per control with
// the address counted from 1 and the parameter and format by name.
//
// Fields follow RFC 4180: a value holding a comma, a double quote or a line
// end is written in double quotes (inner quotes doubled) and read back
// whole. An empty field inside a data row keeps its column; empty header
// fields, empty vertex values and trailing empty fields are dropped, so
// files written without quotes read as they always did. Numbers are written
// as whole numbers where the files hold whole numbers, signs kept.
//
// The import builds every new item before it changes anything: a failing
// header or row leaves the data as it was. Plain data, any thread.
#include <string>
#include <vector>

#include "core/Value.h"

namespace zelo {

// The dialog's import actions.
enum RemapImportAction : int {
  kRemapImportScreensAppend = 0,
  kRemapImportScreensReplace = 1,
  kRemapImportScreensNewConfiguration = 2,
  kRemapImportControlsAppend = 3,
  kRemapImportControlsReplace = 4,
  kRemapImportControlsAllScreensAppend = 5,
  kRemapImportControlsAllScreensReplace = 6,
};

// Where an import goes: the editor's top-level data, what is selected (0
// nothing usable, 1 a configuration, 2 a screen), that dictionary inside
// data (none for 0) and the selected configuration's position (-1 none).
struct RemapImportTarget {
  Value* data = nullptr;
  int selectionType = 0;
  Value* selected = nullptr;
  int selectedIndex = -1;
};

inline constexpr const char* kRemapImportSuccess = "Success!";

// The header lines, the import key lists joined by commas.
std::string StandardScreensImportHeader();
std::string StandardControlsImportHeader();

// The fields of one line, RFC 4180 quotes read.
std::vector<std::string> SplitRemapCsvLine(const std::string& line);
// One value as a field: quoted when it holds a comma, a quote or a line end.
std::string RemapCsvField(const std::string& value);

// Reads a file's text and merges its rows as the action says; baseName
// names a new configuration. The status: "Success!" or what went wrong.
std::string ImportRemapCsv(const std::string& text, const std::string& baseName, int action,
                           RemapImportTarget& target);

// Builds the new configuration of a screens import (name, sizes from the
// last configuration, "[%i]" UID) and inserts it after the selected one,
// or appends it.
void InsertImportedConfiguration(RemapImportTarget& target, const std::string& baseName, Array screens,
                                 const Value* texSize);
// Appends or replaces the selected configuration's screens.
void MergeImportedScreens(RemapImportTarget& target, int action, Array screens);

// The writers: the whole file text.
std::string RemapScreensCsv(const Value& configuration);
std::string RemapControlsCsv(const Value& screen);
// The names the save panel proposes: "Config - <name or number> - Screens.csv"
// and "Screen - <name or number> - Controls.csv" (extension as given).
std::string RemapExportConfigName(const Value& configuration, const std::string& extension);
std::string RemapExportScreenName(const Value& screen);

// A text with every character but digits, commas, points and minus signs
// removed: "{{-10, 5}, {3, 4}}" gives "-10,5,3,4".
std::string RemapNumbersOnly(const std::string& text);

}  // namespace zelo
