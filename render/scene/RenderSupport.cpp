/*
 * Independent helpers for the render code: a semaphore that holds at most one signal, digit
 * formatting, conversion of control values to times and ranges, and bitmap text. The semaphore's
 * waits share one flag guarded by its mutex, and a successful wait resets it.
 */
#include "render/scene/RenderSupport.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "render/gpu/RenderContext.h"
#include "render/mgl/MglContext.h"

void TnSemaphoreInit(TnSemaphore* s) {
  if (s) s->signalled = false;
}
void TnSemaphoreDestroy(TnSemaphore*) {}

void TnSemaphoreSignal(TnSemaphore* s) {
  if (!s) return;
  {
    std::lock_guard l(s->mutex);
    // Signals are not counted: two before a wait release only one wait.
    s->signalled = true;
  }
  // Notified after unlocking, so the woken thread does not run straight into a held mutex.
  s->condition.notify_one();
}

void TnSemaphoreClear(TnSemaphore* s) {
  if (!s) return;
  std::lock_guard l(s->mutex);
  s->signalled = false;
}

int TnSemaphoreWaitNanoseconds(TnSemaphore* s, uint64_t ns) {
  if (!s) return kTnSemaphoreTimedOut;
  std::unique_lock l(s->mutex);
  // The predicate returns at once for a signal sent before the wait and ignores spurious wake-ups.
  const bool got = s->condition.wait_for(l, std::chrono::nanoseconds(ns), [s] { return s->signalled; });
  if (!got) return kTnSemaphoreTimedOut;
  s->signalled = false;
  return 0;
}

int TnSemaphoreWait(TnSemaphore* s, int64_t timeout) {
  // Zero or more is milliseconds, negative is microseconds: 5 waits 5,000,000 ns, -250 waits
  // 250,000 ns, and 0 only polls.
  const uint64_t ns =
      timeout >= 0 ? static_cast<uint64_t>(timeout) * 1000000ull : static_cast<uint64_t>(-timeout) * 1000ull;
  return TnSemaphoreWaitNanoseconds(s, ns);
}

void TnFormatDigits(char* out, uint32_t value, int n, int p, int) {
  if (!out || n <= 0) return;
  if (n > 8) n = 8;
  char digits[16];
  snprintf(digits, sizeof digits, "%08u", value % 100000000u);
  // Takes the last n of eight zero-padded digits, with the point before the last p: 1234 with n 5
  // and p 2 gives 012.34. No terminating zero is written, and the point needs one more byte than
  // n.
  const char* from = digits + 8 - n;
  for (int left = n; left > 0; --left) {
    if (left == p) *out++ = '.';
    *out++ = *from++;
  }
}

namespace {

// Tenths of milliseconds for codes 56 to 254, in runs: {last code, value}.
struct Run {
  int last;
  uint32_t tenths;
};
constexpr Run kRuns[] = {
    {57, 1200},   {59, 1300},   {62, 1400},   {64, 1500},   {67, 1600},   {69, 1700},   {72, 1800},
    {74, 1900},   {77, 2000},   {80, 2100},   {82, 2200},   {85, 2300},   {87, 2400},   {90, 2500},
    {92, 2600},   {95, 2700},   {97, 2800},   {100, 2900},  {103, 3000},  {105, 3100},  {108, 3200},
    {110, 3300},  {113, 3400},  {115, 3500},  {118, 3600},  {120, 3700},  {123, 3800},  {126, 3900},
    {128, 4000},  {131, 4100},  {133, 4200},  {136, 4300},  {138, 4400},  {141, 4500},  {143, 4600},
    {146, 4700},  {148, 4800},  {151, 4900},  {154, 5000},  {156, 5100},  {159, 5200},  {161, 5300},
    {164, 5400},  {166, 5500},  {169, 5600},  {171, 5700},  {174, 5800},  {177, 5900},  {179, 6000},
    {182, 6500},  {184, 7000},  {187, 7500},  {189, 8000},  {192, 8500},  {194, 9000},  {197, 9500},
    {199, 10000}, {202, 11000}, {205, 12000}, {207, 13000}, {210, 14000}, {212, 15000}, {215, 16000},
    {217, 17000}, {220, 18000}, {222, 19000}, {225, 20000}, {228, 21000}, {230, 22000}, {233, 23000},
    {235, 24000}, {238, 25000}, {240, 26000}, {243, 27000}, {245, 28000}, {248, 29000}, {250, 30000},
    {254, 31000},
};

struct FadeTable {
  uint32_t tenths[256];
  FadeTable() {
    const uint32_t first[5] = {0, 10, 17, 33, 75};  // 0, 100, 170, 335 (rounded below), 750 ms
    for (int c = 0; c < 5; ++c) tenths[c] = first[c];
    // Codes 5 to 55 climb evenly; entries are multiplied by 10 on reading, so they run from 1000
    // to 11000 ms.
    for (int c = 5; c <= 55; ++c) tenths[c] = 100 + 20 * static_cast<uint32_t>(c - 5);
    // c carries on from run to run: the first fills 56 and 57, the second 58 and 59. The runs must
    // therefore ascend and end at 254.
    int c = 56;
    for (const Run& r : kRuns)
      for (; c <= r.last; ++c) tenths[c] = r.tenths;
    tenths[255] = 1;
  }
};

}  // namespace

double ZeloDmxTimeValue(int code) {
  static const FadeTable table;
  if (code < 0 || code > 255) return 0;
  // The table's 33 would give 330.
  if (code == 3) return 335;  // not a whole number of tenths
  return table.tenths[code] * 10.0;
}

double TnMapValue16(uint16_t v, double low, double high, double* width) {
  if (width) *width = high - low;
  // The top value reaches high exactly, while 0 lies one step of 1/65536 above low; 32767 is the
  // exact middle.
  return low + (v + 1.0) / 65536.0 * (high - low);
}

double TnMapValue8(uint8_t v, double low, double high, double* width) {
  if (width) *width = high - low;
  // Unlike the 16-bit mapping, 0 gives exactly low here, and 255 gives high.
  return low + v / 255.0 * (high - low);
}

void TnDrawBitmapString(float x, float y, const char* text, mglContext* cx) {
  if (!text) return;
  constexpr float kCellW = 8, kCellH = 13;     // drawn cell, pixels
  constexpr float kSheetW = 10, kSheetH = 16;  // sheet cell, texels
  mglContext* c = cx ? cx : mglCurrentContext();
  if (!c) return;
  // Kept so that the caller's texture can be bound again after the text.
  const zelo::gpu::TexturePtr saved = mglGetTexture(0, c);
  mglSetTexture(ZeloHUDTexture, 0, c);
  mglBegin(7, c);
  float px = x, py = -y;
  for (const char* t = text; *t; ++t) {
    // The sheet has 16 glyphs a row: A, code 65, is column 1 of row 4, at texel (10, 64). Codes
    // above 127 wrap onto the lower half, and a newline advances like any other character.
    const unsigned code = static_cast<unsigned char>(*t) & 0x7F;
    // Pixel coordinates into the sheet: the glyph sampler takes texels.
    const float s0 = (code % 16) * kSheetW, t0 = (code / 16) * kSheetH;
    const float s1 = s0 + kSheetW, t1 = t0 + kSheetH;
    mglTexCoord2f(c, s0, t0);
    mglVertex2f(c, px, py);
    mglTexCoord2f(c, s1, t0);
    mglVertex2f(c, px + kCellW, py);
    mglTexCoord2f(c, s1, t1);
    mglVertex2f(c, px + kCellW, py + kCellH);
    mglTexCoord2f(c, s0, t1);
    mglVertex2f(c, px, py + kCellH);
    px += kCellW;
  }
  mglEnd(c);
  mglSetTexture(saved, 0, c);
}
