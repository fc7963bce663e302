#pragma once
// Small services the render core shares: the semaphore the render thread
// waits on, digit strings for the heads-up pages, the DMX fade-time table,
// linear control-value mapping and the legacy bitmap text.
#include <condition_variable>
#include <cstdint>
#include <mutex>

struct mglContext;

// A condition variable with its mutex. A signal given while nobody waits is
// remembered, so a wait entered after the work finished returns at once.
struct TnSemaphore {
  std::condition_variable condition;
  std::mutex mutex;
  bool signalled = false;
};
constexpr int kTnSemaphoreTimedOut = 60;  // ETIMEDOUT

void TnSemaphoreInit(TnSemaphore* s);
void TnSemaphoreDestroy(TnSemaphore* s);
void TnSemaphoreSignal(TnSemaphore* s);
// Forgets a signal nobody took (a pass starting a new frame).
void TnSemaphoreClear(TnSemaphore* s);
// Milliseconds when timeout >= 0, microseconds (its absolute value) when
// negative. 0 when signalled, kTnSemaphoreTimedOut otherwise.
int TnSemaphoreWait(TnSemaphore* s, int64_t timeout);
int TnSemaphoreWaitNanoseconds(TnSemaphore* s, uint64_t ns);

// The last n digits (n <= 8) of value as eight zero-padded digits, with "."
// before the digit that has p digits left; no terminating zero is written.
// Writes n characters, or n + 1 with a point.
void TnFormatDigits(char* out, uint32_t value, int n, int p, int ignored = 0);

// The fade time of an 8-bit DMX code in milliseconds; 0 outside 0..255.
double ZeloDmxTimeValue(int code);

// low + (v + 1) / 65536 x (high - low); width = high - low.
double TnMapValue16(uint16_t v, double low, double high, double* width = nullptr);
// low + v / 255 x (high - low).
double TnMapValue8(uint8_t v, double low, double high, double* width = nullptr);

// The legacy path's bitmap text: the 8 x 13 cells of the glyph sheet drawn
// as immediate quads from (x, -y) into the current context.
void TnDrawBitmapString(float x, float y, const char* text, mglContext* cx = nullptr);
