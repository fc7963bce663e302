/*
 * Converts between one-byte fade codes and times by way of a 256-entry table of hundredths built
 * on first use. Seconds become a code by searching that table upwards, while whole hundredths go
 * through straight-line formulas, so the two ways can pick different codes of equal length: 30 s
 * gives 101 by search and 102 by formula.
 */
#include "show/FadeCode.h"

#include <array>
#include <cmath>

namespace {

// Whole seconds of codes 54-254: each entry is the last code of a run and
// the seconds of every code in it.
struct SecondsRun {
  uint8_t lastCode;
  uint16_t seconds;
};
// A run begins one past the previous lastCode: {62, 14} after {59, 13} gives codes 60 to 62
// fourteen seconds. The last codes must rise and end at 254, or some codes would keep time 0.
constexpr SecondsRun kSecondsRuns[] = {
    {55, 11},   {57, 12},   {59, 13},   {62, 14},   {64, 15},   {67, 16},   {69, 17},   {72, 18},
    {74, 19},   {77, 20},   {80, 21},   {82, 22},   {85, 23},   {87, 24},   {90, 25},   {92, 26},
    {95, 27},   {97, 28},   {100, 29},  {103, 30},  {105, 31},  {108, 32},  {110, 33},  {113, 34},
    {115, 35},  {118, 36},  {120, 37},  {123, 38},  {126, 39},  {128, 40},  {131, 41},  {133, 42},
    {136, 43},  {138, 44},  {141, 45},  {143, 46},  {146, 47},  {148, 48},  {151, 49},  {154, 50},
    {156, 51},  {159, 52},  {161, 53},  {164, 54},  {166, 55},  {169, 56},  {171, 57},  {174, 58},
    {177, 59},  {179, 60},  {182, 65},  {184, 70},  {187, 75},  {189, 80},  {192, 85},  {194, 90},
    {197, 95},  {199, 100}, {202, 110}, {205, 120}, {207, 130}, {210, 140}, {212, 150}, {215, 160},
    {217, 170}, {220, 180}, {222, 190}, {225, 200}, {228, 210}, {230, 220}, {233, 230}, {235, 240},
    {238, 250}, {240, 260}, {243, 270}, {245, 280}, {248, 290}, {250, 300}, {254, 310},
};

std::array<float, 256> BuildTable() {
  std::array<float, 256> t{};
  t[0] = 0;
  t[1] = 10;
  t[2] = 17;
  t[3] = 33.5f;
  t[4] = 75;
  // Code 5 is 100, or 1 s, and code 53 is 100 + 20 x 48 = 1060, or 10.6 s. The runs take over at
  // 54 with 11 s.
  for (int c = 5; c <= 53; ++c) t[c] = 100.0f + 20.0f * static_cast<float>(c - 5);
  int code = 54;
  for (const SecondsRun& run : kSecondsRuns)
    for (; code <= run.lastCode; ++code) t[code] = static_cast<float>(run.seconds) * 100.0f;
  t[255] = 1;
  return t;
}

const std::array<float, 256>& Table() {
  static const std::array<float, 256> table = BuildTable();
  return table;
}

}  // namespace

float FadeCodeHundredths(FadeCode code) {
  return Table()[code];
}

FadeCode SecondsToFadeCode(float seconds) {
  if (!(seconds > 0)) return kFadeCodeNone;
  if (seconds < 0.05f) return kFadeCodeSnap;
  // Half a hundredth of slack so a time read back from a code gives that code.
  const float wanted = seconds * 100.0f - 0.51f;
  const auto& table = Table();
  // Picks the first code that is long enough: 1.5 s wants 149.49, code 7 has 140, so code 8 with
  // 160 is taken. Code 255 must stay out of the search, since its entry of 1 breaks the rising
  // order.
  for (int code = 1; code <= 253; ++code)
    if (table[code] >= wanted) return static_cast<FadeCode>(code);
  return kFadeCodeLongest;
}

float FadeCodeToSeconds(FadeCode code) {
  if (code == kFadeCodeNone) return 0;
  const double t = Table()[code];
  // Half a sixtieth is added before truncating, which rounds to the nearest sixtieth. Code 255 is
  // 0.6 sixtieths and becomes one, where plain truncation would give 0.
  return static_cast<float>(std::trunc((t / 100.0 + 1.0 / 120.0) * 60.0) / 60.0);
}

FadeCode HundredthsToFadeCode(uint16_t h) {
  const int n = h;
  if (n == 0) return 0;
  if (n == 1) return 255;
  if (n <= 15) return 1;
  if (n <= 32) return 2;
  if (n <= 73) return 3;
  if (n <= 98) return 4;
  if (n <= 1100) return static_cast<FadeCode>(n / 20);
  // Integer arithmetic; this and the next two formulas start at the code where the one before
  // ended: 55, 178 and 200. For 3000, 233700 / 4900 is 47, giving code 102, which the table holds
  // as 30 s.
  if (n <= 6000) return static_cast<FadeCode>((n * 123 - 135300) / 4900 + 55);
  if (n <= 10000) return static_cast<FadeCode>((n * 22 - 132000) / 4000 + 178);
  if (n <= 31000) return static_cast<FadeCode>((n * 54 - 540000) / 21000 + 200);
  return 255;
}
