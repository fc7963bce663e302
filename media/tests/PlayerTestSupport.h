#pragma once
// Players for the tests: a registered handle and its record, driven turn by
// turn on the test's thread (no player thread). Handles join the engine's
// list, which never shrinks, so they live for the test program.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>

#include "media/MediaLibrary.h"
#include "media/MediaRec.h"
#include "media/Player.h"
#include "media/PlayerEngine.h"

namespace playertest {

using namespace zelo::media;

struct TestPlayer {
  PlayerHandle* h = nullptr;
  qt_player* p = nullptr;
};

inline TestPlayer MakeTestPlayer() {
  TestPlayer t;
  t.h = new PlayerHandle;
  RegisterPlayerHandle(t.h);
  t.p = MakePlayerRecord(t.h, 64, 64);
  return t;
}

// A clip of count frames of period ns, range in..out (16-bit), at a speed
// byte and play mode, positioned by a first update at now.
inline void SetClip(qt_player* p, int32_t count, int64_t period, uint16_t in = 0, uint16_t out = 65535,
                    uint32_t speed = 128, uint32_t mode = 120, int64_t now = 1'000'000'000) {
  PlayerPositionState& t = p->timing;
  t.frameCount = count;
  t.framePeriod = period;
  t.total = period * count;
  t.inFrame = t.requestedIn = in;
  t.outFrame = t.requestedOut = out;
  t.speedFactor = SpeedMap(p, speed);
  t.requestedMode = mode;
  t.requestedTens = mode / 10;
  t.requestedUnits = mode % 10;
  t.lastUpdateTime.store(now);
  UpdatePlayerPositionAt(p, true, now);
}

// Posts one command made now.
inline int Post(TestPlayer& t, uint32_t code, int32_t value = 0, const void* data = nullptr) {
  PlayerCommand c;
  c.code = code;
  c.value = value;
  c.data = data;
  c.time = 1000;
  return PostPlayerCommand(t.h, c);
}

// An open descriptor of a record (kept by the caller).
struct Clip {
  zelo::MediaRec rec;
  std::unique_ptr<zelo::ZeloMediaReference> ref;
  MediaOpenDescriptor d;
  Clip(uint32_t type, uint32_t aux, uint32_t number = 0x0105, const std::string& path = "") {
    rec.number = number;
    rec.type = type;
    rec.aux = aux;
    rec.fullPath = path;
    rec.setName("clip");
    ref = zelo::ZeloMediaReference::createMediaRefWithMediaRec(rec);
    d.stateWord = 1;
    d.record = &rec;
    d.reference = ref.get();
    d.outFrame = 65535;
    d.speed = 128;
    d.playMode = 120;
  }
};

inline void Open(TestPlayer& t, Clip& c) {
  Post(t, kCmdOpen, 0, &c.d);
  DrainPlayerCommands(t.p);
}

// The frame-map entry of frame n, or null.
inline FrameEntry* Entry(qt_player* p, int32_t n) {
  std::lock_guard lock(p->frames.lock);
  auto it = p->frames.map.find(n);
  return it == p->frames.map.end() ? nullptr : it->second.get();
}

// The four components of pixel (x, y) (top row 0), in memory order; 16-bit
// little-endian components for RGBA64.
inline std::array<uint32_t, 4> Pixel(const zelo::PixelBufferRef& b, uint32_t x, uint32_t y) {
  b->lock(zelo::LockMode::ReadOnly);
  const auto* base = static_cast<const uint8_t*>(b->baseAddress());
  std::array<uint32_t, 4> out{};
  if (b->format() == zelo::PixelFormat::RGBA64) {
    const uint8_t* px = base + size_t(y) * b->bytesPerRow() + size_t(x) * 8;
    for (int i = 0; i < 4; ++i) out[i] = px[i * 2] | (uint32_t(px[i * 2 + 1]) << 8);
  } else {
    const uint8_t* px = base + size_t(y) * b->bytesPerRow() + size_t(x) * 4;
    for (int i = 0; i < 4; ++i) out[i] = px[i];
  }
  b->unlock(zelo::LockMode::ReadOnly);
  return out;
}

}  // namespace playertest
