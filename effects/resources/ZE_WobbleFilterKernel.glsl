// Kernels of ZEWobble: each takes the picture and the mixer, then the values
// of its mode. Offsets are fractions of the picture's size; every kernel
// ends by mixing the moved picture over the source by the mixer.
//
// The rippling repeats whenever its phase grows by its period; the caller
// reduces the phase so.
const float ZE_Wobble_rippling_period = 6.283185307179586;

vec4 wobbleMix(Sampler src, vec4 moved, float mixer) {
  return mix(sampleImage(src, destCoord()), moved, mixer);
}
// The picture moved by `offset` (fractions of its size).
vec4 wobbleShifted(Sampler src, vec2 offset) {
  vec4 e = samplerExtent(src);
  return sampleImage(src, destCoord() - offset * e.zw);
}
// Position p wrapped into the picture along the axes where `axes` is 1.
vec2 wobbleWrap(Sampler src, vec2 p, vec2 axes) {
  vec4 e = samplerExtent(src);
  vec2 wrapped = e.xy + mod(p - e.xy, max(e.zw, vec2(1.0)));
  return mix(p, wrapped, axes);
}

kernel vec4 ZE_Wobble_shake(Sampler src, float mixer, float x, float y) {
  return wobbleMix(src, wobbleShifted(src, vec2(x, y)), mixer);
}
kernel vec4 ZE_Wobble_wobble(Sampler src, float mixer, float x, float y, float cosA, float sinA) {
  vec4 e = samplerExtent(src);
  vec2 centre = e.xy + 0.5 * e.zw;
  vec2 d = destCoord() - centre - vec2(x, y) * e.zw;
  vec2 turned = vec2(cosA * d.x + sinA * d.y, -sinA * d.x + cosA * d.y);
  return wobbleMix(src, sampleImage(src, centre + turned), mixer);
}
kernel vec4 ZE_Wobble_flicker(Sampler src, float mixer, float x, float y, float f) {
  vec4 moved = wobbleShifted(src, vec2(x, y));
  return wobbleMix(src, vec4(moved.rgb * clamp(1.0 - f, 0.0, 1.0), moved.a), mixer);
}
// The rolls: the picture runs through itself by `position` of its height or
// width, wrapping round between the fractions low and high of the side.
vec4 wobbleRoll(Sampler src, float mixer, vec2 direction, float position, float low, float high) {
  vec4 e = samplerExtent(src);
  vec2 p = destCoord() - direction * position * e.zw;
  vec2 span = max(e.zw * (high - low), vec2(1.0));
  vec2 start = e.xy + e.zw * low;
  vec2 wrapped = start + mod(p - start, span);
  return wobbleMix(src, sampleImage(src, mix(p, wrapped, abs(direction))), mixer);
}
kernel vec4 ZE_Wobble_rollDown(Sampler src, float mixer, float position, float low, float high) {
  return wobbleRoll(src, mixer, vec2(0.0, -1.0), position, low, high);
}
kernel vec4 ZE_Wobble_rollUp(Sampler src, float mixer, float position, float low, float high) {
  return wobbleRoll(src, mixer, vec2(0.0, 1.0), position, low, high);
}
kernel vec4 ZE_Wobble_rollRight(Sampler src, float mixer, float position, float low, float high) {
  return wobbleRoll(src, mixer, vec2(1.0, 0.0), position, low, high);
}
kernel vec4 ZE_Wobble_rollLeft(Sampler src, float mixer, float position, float low, float high) {
  return wobbleRoll(src, mixer, vec2(-1.0, 0.0), position, low, high);
}
// Rows shifted sideways by a travelling sine: `frequency` waves over the
// height, `amplitude` of the width.
kernel vec4 ZE_Wobble_rippling(Sampler src, float mixer, float frequency, float amplitude, float phase) {
  vec4 e = samplerExtent(src);
  vec2 p = destCoord();
  float v = (p.y - e.y) / max(e.w, 1.0);
  float dx = amplitude * e.z * sin(6.283185307179586 * frequency * 0.05 * v + phase);
  return wobbleMix(src, sampleImage(src, p - vec2(dx, 0.0)), mixer);
}
kernel vec4 ZE_Wobble_roll_XY(Sampler src, float mixer, float x, float y) {
  vec4 e = samplerExtent(src);
  vec2 p = wobbleWrap(src, destCoord() - vec2(x, y) * e.zw, vec2(1.0));
  return wobbleMix(src, sampleImage(src, p), mixer);
}
// A fixed wrap by (x, y) of the picture's size, slanted by c (x per height)
// and d (y per width).
kernel vec4 ZE_Wobble_wrap_XY(Sampler src, float mixer, float x, float y, float c, float d) {
  vec4 e = samplerExtent(src);
  vec2 q = destCoord() - e.xy;
  vec2 slant = vec2(c * q.y, d * q.x);
  vec2 p = wobbleWrap(src, destCoord() - vec2(x, y) * e.zw - slant, vec2(1.0));
  return wobbleMix(src, sampleImage(src, p), mixer);
}
