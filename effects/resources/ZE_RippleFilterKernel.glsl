// Kernels of ZE_Ripple. Positions and sizes are in pixels; the rings push
// the picture outwards and inwards along the radius from the origin.
//
// The rings of the multiple ripple are a function of the time reduced by its
// period (every ring's life divides it), so the caller reduces the time so.
const float ZE_Ripple_multiRipple_period = 1024.0;

// The radial push of a ring of radius `radius`: a sine of `period` pixels
// under a window of `width` pixels round the ring.
float rippleWave(float d, float radius, float amplitude, float period, float width) {
  float x = d - radius;
  float window = width > 0.0 ? smoothstep(width, 0.0, abs(x)) : 0.0;
  return amplitude * window * sin(6.283185307179586 * x / max(period, 1.0));
}

// One ring, `age` seconds old, fading by `fade`; decay weakens it as it grows.
kernel vec4 ZE_Ripple_singleRipple(Sampler src, float x, float y, float amplitude, float period, float speed,
                                   float age, float width, float decay, float fade) {
  vec2 p = destCoord(), o = vec2(x, y);
  vec2 v = p - o;
  float d = length(v);
  float radius = age * speed * 10.0;
  float push = rippleWave(d, radius, amplitude, period, width) * exp(-decay * radius) * fade;
  vec2 dir = d > 0.0 ? v / d : vec2(0.0);
  return sampleImage(src, p - dir * push);
}

// `count` rings, each living four seconds, spaced evenly in time.
kernel vec4 ZE_Ripple_multiRipple(Sampler src, float x, float y, float amplitude, float period, float speed,
                                  float seconds, float decay, float count) {
  vec2 p = destCoord(), o = vec2(x, y);
  vec2 v = p - o;
  float d = length(v);
  float n = clamp(floor(count), 1.0, 30.0);
  float push = 0.0;
  for (float i = 0.0; i < n; i += 1.0) {
    float age = fract(seconds / 4.0 + i / n) * 4.0;
    float radius = age * speed * 10.0;
    push += rippleWave(d, radius, amplitude, period, 30.0) * exp(-decay * radius) * (1.0 - age / 4.0);
  }
  vec2 dir = d > 0.0 ? v / d : vec2(0.0);
  return sampleImage(src, p - dir * push);
}
