// Kernels of ZE_CloudGenerator.
//
// The clouds drift at `speed` cells a second along a circle so large that
// it looks straight; one turn takes the period below, after which the sky
// repeats exactly, so the caller reduces the time by it.
const float ZE_CloudGenerator_cloudGen_1_period = 3600.0;  // seconds

const float kTwoPi = 6.283185307179586;
const float kDriftCellsPerSpeed = 10.0;

uint cloudHash(uvec2 v) {
  uint h = v.x * 0x8da6b343u ^ v.y * 0xd8163841u;
  h ^= h >> 15;
  h *= 0x2c1b3c6du;
  h ^= h >> 12;
  h *= 0x297a2d39u;
  h ^= h >> 15;
  return h;
}
float cloudLattice(vec2 cell) {
  return float(cloudHash(uvec2(ivec2(cell)))) / 4294967295.0;
}
float valueNoise(vec2 p) {
  vec2 i = floor(p), f = fract(p);
  vec2 u = f * f * (3.0 - 2.0 * f);
  float a = cloudLattice(i), b = cloudLattice(i + vec2(1, 0));
  float c = cloudLattice(i + vec2(0, 1)), d = cloudLattice(i + vec2(1, 1));
  return mix(mix(a, b, u.x), mix(c, d, u.x), u.y);
}
float fbm(vec2 p) {
  float sum = 0.0, amplitude = 0.5;
  for (int i = 0; i < 5; ++i) {
    sum += amplitude * valueNoise(p);
    p = p * 2.03 + vec2(17.1, 5.3);
    amplitude *= 0.5;
  }
  return sum / 0.96875;
}

// t: seconds; scale: cells across the picture's height; cover -5 ... 7 from
// clear sky to overcast; alpha 0 ... 20 opacity gain; brightness -0.5 ... 0.5.
kernel vec4 ZE_CloudGenerator_cloudGen_1(Sampler src, float t, float scale, float speed, float cover, float alpha,
                                         float brightness) {
  vec4 e = samplerExtent(src);
  vec2 q = (destCoord() - e.xy) / max(e.w, 1.0) * scale;
  float turn = kTwoPi * t / ZE_CloudGenerator_cloudGen_1_period;
  float radius = speed * kDriftCellsPerSpeed * ZE_CloudGenerator_cloudGen_1_period / kTwoPi;
  q += radius * vec2(cos(turn), sin(turn));
  float n = fbm(q) * 2.0 - 1.0;
  float density = clamp(n * 2.0 + cover * 0.2, 0.0, 1.0);
  float opacity = clamp(density * alpha * 0.1, 0.0, 1.0);
  float shade = clamp(0.8 + 0.2 * n + brightness, 0.0, 1.0);
  return vec4(vec3(shade) * opacity, opacity);
}
