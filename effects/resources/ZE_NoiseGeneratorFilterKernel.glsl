// Kernels of ZE_NoiseGenerator: five numbers each, (time, scale, density,
// drift x, drift y), and no picture.
//
// The lattices repeat every kCells cells in x and y and the noises repeat in
// time, so each pattern comes back exactly when its time grows by its
// timePeriod or its drift by its driftPeriod; the caller reduces them so.
const float ZE_NoiseGenerator_perlinNoiseKernel_timePeriod = 1024.0;
const float ZE_NoiseGenerator_perlinNoiseKernel_driftPeriod = 16384.0;
const float ZE_NoiseGenerator_flowNoiseKernel_timePeriod = 64.0;
const float ZE_NoiseGenerator_flowNoiseKernel_driftPeriod = 256.0;
const float ZE_NoiseGenerator_causticNoiseKernel_timePeriod = 256.0;
const float ZE_NoiseGenerator_causticNoiseKernel_driftPeriod = 256.0;
const float ZE_NoiseGenerator_voronoiNoiseKernel_timePeriod = 256.0;
const float ZE_NoiseGenerator_voronoiNoiseKernel_driftPeriod = 256.0;

const float kCells = 256.0;
const float kTwoPi = 6.283185307179586;

uint noiseHash(uvec3 v) {
  uint h = v.x * 0x8da6b343u ^ v.y * 0xd8163841u ^ v.z * 0xcb1ab31fu;
  h ^= h >> 15;
  h *= 0x2c1b3c6du;
  h ^= h >> 12;
  h *= 0x297a2d39u;
  h ^= h >> 15;
  return h;
}
// A lattice cell wrapped into 0 ... period - 1.
vec3 wrapCell(vec3 cell, vec3 period) {
  return cell - period * floor(cell / period);
}
float unitHash(vec3 cell, vec3 period) {
  return float(noiseHash(uvec3(wrapCell(cell, period)))) / 4294967295.0;
}
vec3 gradient(vec3 cell, vec3 period) {
  uint h = noiseHash(uvec3(wrapCell(cell, period)));
  float z = float(h & 0xffffu) / 32767.5 - 1.0;
  float a = float(h >> 16) / 65535.0 * kTwoPi;
  float r = sqrt(max(1.0 - z * z, 0.0));
  return vec3(r * cos(a), r * sin(a), z);
}
// Gradient noise in 3D, repeating with `period` cells; about -1 ... 1.
float gradientNoise(vec3 p, vec3 period) {
  vec3 i = floor(p), f = fract(p);
  vec3 u = f * f * f * (f * (f * 6.0 - 15.0) + 10.0);
  float n000 = dot(gradient(i, period), f);
  float n100 = dot(gradient(i + vec3(1, 0, 0), period), f - vec3(1, 0, 0));
  float n010 = dot(gradient(i + vec3(0, 1, 0), period), f - vec3(0, 1, 0));
  float n110 = dot(gradient(i + vec3(1, 1, 0), period), f - vec3(1, 1, 0));
  float n001 = dot(gradient(i + vec3(0, 0, 1), period), f - vec3(0, 0, 1));
  float n101 = dot(gradient(i + vec3(1, 0, 1), period), f - vec3(1, 0, 1));
  float n011 = dot(gradient(i + vec3(0, 1, 1), period), f - vec3(0, 1, 1));
  float n111 = dot(gradient(i + vec3(1, 1, 1), period), f - vec3(1, 1, 1));
  return 1.6 * mix(mix(mix(n000, n100, u.x), mix(n010, n110, u.x), u.y),
                   mix(mix(n001, n101, u.x), mix(n011, n111, u.x), u.y), u.z);
}
vec4 grey(float v) {
  return vec4(vec3(clamp(v, 0.0, 1.0)), 1.0);
}

// Perlin noise: scale 0.1 ... 5.1 cells per 256 pixels; drift in 1/64 cells;
// time moves through the third lattice axis at a quarter cell a unit.
const float kPerlinDriftPerCell = 64.0;
const float kPerlinCellsPerTime = 0.25;
kernel vec4 ZE_NoiseGenerator_perlinNoiseKernel(float t, float scale, float density, float dx, float dy) {
  vec3 period = vec3(kCells, kCells, ZE_NoiseGenerator_perlinNoiseKernel_timePeriod * kPerlinCellsPerTime);
  vec2 q = destCoord() * scale / 256.0 + vec2(dx, dy) / kPerlinDriftPerCell;
  vec3 p = vec3(q, t * kPerlinCellsPerTime);
  float n = 0.0, amplitude = 0.5;
  for (int i = 0; i < 4; ++i) {
    n += amplitude * gradientNoise(p, period);
    p.xy *= 2.0;
    period.xy *= 2.0;
    amplitude *= 0.5;
  }
  return grey(0.5 + 0.5 * n);
}

// Flow noise: 2D gradient noise whose gradients turn as time passes, one
// whole turn per period (octave k turns k times); scale 100 ... 5000 pixels
// per ten cells; drift in cells.
float flowOctave(vec2 p, float turn, float k) {
  vec2 i = floor(p), f = fract(p);
  vec2 u = f * f * f * (f * (f * 6.0 - 15.0) + 10.0);
  float n[4];
  for (int c = 0; c < 4; ++c) {
    vec2 o = vec2(float(c & 1), float(c >> 1));
    vec3 cell = vec3(i + o, k);
    float h = unitHash(cell, vec3(kCells, kCells, 8.0));
    float spin = unitHash(cell + vec3(0.0, 0.0, 4.0), vec3(kCells, kCells, 8.0)) < 0.5 ? -1.0 : 1.0;
    float a = h * kTwoPi + spin * k * turn;
    n[c] = dot(vec2(cos(a), sin(a)), f - o);
  }
  return 1.4 * mix(mix(n[0], n[1], u.x), mix(n[2], n[3], u.x), u.y);
}
kernel vec4 ZE_NoiseGenerator_flowNoiseKernel(float t, float scale, float density, float dx, float dy) {
  vec2 q = destCoord() * 10.0 / max(scale, 1.0) + vec2(dx, dy);
  float turn = kTwoPi * t / ZE_NoiseGenerator_flowNoiseKernel_timePeriod;
  float n = 0.0, amplitude = 0.5;
  for (int i = 1; i <= 3; ++i) {
    n += amplitude * flowOctave(q, turn, float(i));
    // Each octave warps the next, which is what makes it flow.
    q = q * 2.0 + vec2(n * 0.5);
    amplitude *= 0.5;
  }
  return grey(0.5 + 0.6 * n);
}

// Caustics: bright ridges where the noise crosses its middle; scale 500 ...
// 5500 pixels per ten cells; drift in cells.
const float kCausticCellsPerTime = 0.25;
kernel vec4 ZE_NoiseGenerator_causticNoiseKernel(float t, float scale, float density, float dx, float dy) {
  vec3 period = vec3(kCells, kCells, ZE_NoiseGenerator_causticNoiseKernel_timePeriod * kCausticCellsPerTime);
  vec2 q = destCoord() * 10.0 / max(scale, 1.0) + vec2(dx, dy);
  vec3 p = vec3(q, t * kCausticCellsPerTime);
  float ridge1 = 1.0 - abs(gradientNoise(p, period));
  float ridge2 = 1.0 - abs(gradientNoise(vec3(p.xy * 2.0, p.z + 3.0), vec3(period.xy * 2.0, period.z)));
  float light = pow(ridge1, 8.0) + 0.5 * pow(ridge2, 8.0);
  return vec4(clamp(vec3(0.1, 0.35, 0.5) + vec3(0.9, 0.8, 0.6) * light, 0.0, 1.0), 1.0);
}

// Voronoi cells: scale 1 ... 501 and density 0.65 ... 20.65 set the cell
// size; each cell's point circles once per period; drift in cells.
kernel vec4 ZE_NoiseGenerator_voronoiNoiseKernel(float t, float scale, float density, float dx, float dy) {
  vec2 q = destCoord() * density / (max(scale, 1.0) + 50.0) + vec2(dx, dy);
  vec2 i = floor(q), f = fract(q);
  float turn = kTwoPi * t / ZE_NoiseGenerator_voronoiNoiseKernel_timePeriod;
  float nearest = 8.0;
  vec3 period = vec3(kCells, kCells, 4.0);
  for (int y = -1; y <= 1; ++y) {
    for (int x = -1; x <= 1; ++x) {
      vec2 o = vec2(float(x), float(y));
      float h1 = unitHash(vec3(i + o, 0.0), period), h2 = unitHash(vec3(i + o, 1.0), period);
      vec2 point = o + 0.5 + 0.4 * vec2(cos(turn + h1 * kTwoPi), sin(turn + h2 * kTwoPi));
      nearest = min(nearest, length(point - f));
    }
  }
  return grey(nearest);
}
