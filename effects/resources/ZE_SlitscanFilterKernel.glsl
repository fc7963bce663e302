// Kernels of ZESlitscan: (picture, mixer, amount, swing, speed, ticks,
// softness). A slit sweeps across the picture; the further a row (or
// column) is from the slit, the more of the slit it shows, by `amount`.
//
// The motion is a whole number of turns over the period: the speed is held
// to steps of 1/65536 turn a tick, so the kernels repeat exactly every
// period of ticks, and the caller reduces the ticks so.
const float ZE_Slitscan_Horiz_period = 65536.0;
const float ZE_Slitscan_Vert_period = 65536.0;
const float ZE_Slitscan_SwingHorizSin_period = 65536.0;
const float ZE_Slitscan_SwingVertSin_period = 65536.0;
const float ZE_Slitscan_SwingHorizRand_period = 65536.0;
const float ZE_Slitscan_SwingVertRand_period = 65536.0;

// Turns of the sweep at this tick, from 0 to 1: speed 1 is 256/65536 of a
// turn a tick (a turn in about 13 s), counted in whole numbers.
float slitPhase(float speed, float ticks) {
  uint n = uint(clamp(round(speed * 256.0), 0.0, 4096.0));
  uint t = uint(max(ticks, 0.0));
  return float((n * t) & 0xFFFFu) / 65536.0;
}
uint slitHash(uint x) {
  x ^= x >> 16;
  x *= 0x7feb352du;
  x ^= x >> 15;
  x *= 0x846ca68bu;
  x ^= x >> 16;
  return x;
}
// The picture read towards a slit at `slit` (0 ... 1 of the side) on the
// axis `axis` (0 rows, 1 columns).
vec4 slitRead(Sampler src, float mixer, float amount, float slit, float softness, int axis) {
  vec4 e = samplerExtent(src);
  vec2 p = destCoord();
  vec2 uv = (p - e.xy) / max(e.zw, vec2(1.0));
  float u = axis == 0 ? uv.y : uv.x;
  float pulled = mix(u, slit, clamp(amount, 0.0, 1.1) * smoothstep(0.0, max(softness, 1.0e-7) + 0.0001, abs(u - slit)));
  vec2 q = axis == 0 ? vec2(uv.x, pulled) : vec2(pulled, uv.y);
  vec4 moved = sampleImage(src, e.xy + q * e.zw);
  return mix(sampleImage(src, p), moved, mixer);
}

kernel vec4 ZE_Slitscan_Horiz(Sampler src, float mixer, float amount, float swing, float speed, float ticks,
                              float softness) {
  return slitRead(src, mixer, amount, slitPhase(speed, ticks), softness, 0);
}
kernel vec4 ZE_Slitscan_Vert(Sampler src, float mixer, float amount, float swing, float speed, float ticks,
                             float softness) {
  return slitRead(src, mixer, amount, slitPhase(speed, ticks), softness, 1);
}
// The slit swings round the middle, `swing` tenths of the side each way.
float slitSwingSin(float swing, float speed, float ticks) {
  return 0.5 + clamp(swing * 0.05, 0.0, 0.5) * sin(6.283185307179586 * slitPhase(speed, ticks));
}
kernel vec4 ZE_Slitscan_SwingHorizSin(Sampler src, float mixer, float amount, float swing, float speed,
                                      float ticks, float softness) {
  return slitRead(src, mixer, amount, slitSwingSin(swing, speed, ticks), softness, 0);
}
kernel vec4 ZE_Slitscan_SwingVertSin(Sampler src, float mixer, float amount, float swing, float speed,
                                     float ticks, float softness) {
  return slitRead(src, mixer, amount, slitSwingSin(swing, speed, ticks), softness, 1);
}
// The slit jumps to a new place sixteen times a turn.
float slitSwingRand(float swing, float speed, float ticks) {
  uint step = uint(floor(slitPhase(speed, ticks) * 16.0));
  float r = float(slitHash(step + 0x9e3779b9u) & 0xFFFFu) / 65535.0;
  return 0.5 + clamp(swing * 0.05, 0.0, 0.5) * (2.0 * r - 1.0);
}
kernel vec4 ZE_Slitscan_SwingHorizRand(Sampler src, float mixer, float amount, float swing, float speed,
                                       float ticks, float softness) {
  return slitRead(src, mixer, amount, slitSwingRand(swing, speed, ticks), softness, 0);
}
kernel vec4 ZE_Slitscan_SwingVertRand(Sampler src, float mixer, float amount, float swing, float speed,
                                      float ticks, float softness) {
  return slitRead(src, mixer, amount, slitSwingRand(swing, speed, ticks), softness, 1);
}
