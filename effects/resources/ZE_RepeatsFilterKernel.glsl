// Kernels of ZE_Repeats: (picture, scale, repeats, x offset, y offset).
// Copies are laid out in the picture's unit square: `repeats` copies a side
// (at least one), each shown `scale` times as large about its middle, the
// whole pattern moved by the offsets in copies.
vec4 repeatsAt(Sampler src, vec2 uv) {
  vec4 e = samplerExtent(src);
  return sampleImage(src, e.xy + uv * e.zw);
}
vec2 repeatsUnit(Sampler src) {
  vec4 e = samplerExtent(src);
  return (destCoord() - e.xy) / max(e.zw, vec2(1.0));
}
float repeatsCount(float repeats) {
  return max(floor(repeats), 1.0);
}
// Within one copy: zoomed by scale about its middle.
vec2 repeatsZoom(vec2 cell, float scale) {
  return (cell - 0.5) / max(scale, 0.0001) + 0.5;
}
vec4 repeatsCell(Sampler src, vec2 cell, float scale) {
  vec2 q = repeatsZoom(cell, scale);
  if (any(lessThan(q, vec2(0.0))) || any(greaterThan(q, vec2(1.0)))) return vec4(0.0);
  return repeatsAt(src, q);
}

// Plain tiles.
kernel vec4 ZE_Repeats_repeats1(Sampler src, float scale, float repeats, float x, float y) {
  vec2 g = repeatsUnit(src) * repeatsCount(repeats) - vec2(x, y);
  return repeatsCell(src, fract(g), scale);
}
// Tiles mirrored every other one.
kernel vec4 ZE_Repeats_repeats2(Sampler src, float scale, float repeats, float x, float y) {
  vec2 g = repeatsUnit(src) * repeatsCount(repeats) - vec2(x, y);
  vec2 f = fract(g), odd = mod(floor(g), 2.0);
  return repeatsCell(src, mix(f, 1.0 - f, odd), scale);
}
// Rows laid as bricks, each offset by half a copy.
kernel vec4 ZE_Repeats_repeats3(Sampler src, float scale, float repeats, float x, float y) {
  vec2 g = repeatsUnit(src) * repeatsCount(repeats) - vec2(x, y);
  g.x += 0.5 * mod(floor(g.y), 2.0);
  return repeatsCell(src, fract(g), scale);
}
// Columns laid as bricks.
kernel vec4 ZE_Repeats_repeats4(Sampler src, float scale, float repeats, float x, float y) {
  vec2 g = repeatsUnit(src) * repeatsCount(repeats) - vec2(x, y);
  g.y += 0.5 * mod(floor(g.x), 2.0);
  return repeatsCell(src, fract(g), scale);
}
// Each row shifted by a quarter more than the one below it.
kernel vec4 ZE_Repeats_repeats5(Sampler src, float scale, float repeats, float x, float y) {
  vec2 g = repeatsUnit(src) * repeatsCount(repeats) - vec2(x, y);
  g.x += 0.25 * floor(g.y);
  return repeatsCell(src, fract(g), scale);
}
// Every other copy turned a quarter.
kernel vec4 ZE_Repeats_repeats6(Sampler src, float scale, float repeats, float x, float y) {
  vec2 g = repeatsUnit(src) * repeatsCount(repeats) - vec2(x, y);
  vec2 f = fract(g);
  if (mod(floor(g.x) + floor(g.y), 2.0) > 0.5) f = vec2(f.y, 1.0 - f.x);
  return repeatsCell(src, f, scale);
}
// Copies round the middle, repeats of them a turn.
kernel vec4 ZE_Repeats_repeats7(Sampler src, float scale, float repeats, float x, float y) {
  vec2 d = repeatsUnit(src) - 0.5;
  float n = repeatsCount(repeats);
  float a = atan(d.y, d.x) / 6.283185307179586 + 0.5;
  vec2 polar = vec2(fract(a * n - x * 0.125), fract(length(d) * 2.0 - y * 0.125));
  return repeatsCell(src, polar, scale);
}
// Rings: copies along the radius.
kernel vec4 ZE_Repeats_repeats8(Sampler src, float scale, float repeats, float x, float y) {
  vec2 d = repeatsUnit(src) - 0.5;
  float n = repeatsCount(repeats);
  float r = fract(length(d) * 2.0 * n - y * 0.25);
  float a = fract(atan(d.y, d.x) / 6.283185307179586 + 0.5 - x * 0.125);
  return repeatsCell(src, vec2(a, r), scale);
}
// A kaleidoscope of 2 x repeats mirrored wedges.
kernel vec4 ZE_Repeats_repeats9(Sampler src, float scale, float repeats, float x, float y) {
  vec2 d = repeatsUnit(src) - 0.5;
  float n = repeatsCount(repeats) * 2.0;
  float wedge = 6.283185307179586 / n;
  float a = mod(atan(d.y, d.x) + x * 0.25, wedge);
  a = min(a, wedge - a);
  vec2 q = length(d) * vec2(cos(a), sin(a)) + 0.5 + vec2(0.0, y * 0.0625);
  return repeatsCell(src, fract(q), scale);
}
// Strips across: repeats of them, the picture squeezed into each.
kernel vec4 ZE_Repeats_repeats10(Sampler src, float scale, float repeats, float x, float y) {
  vec2 u = repeatsUnit(src);
  vec2 g = vec2(u.x - x * 0.125, u.y * repeatsCount(repeats) - y);
  return repeatsCell(src, fract(g), scale);
}
// Strips up and down.
kernel vec4 ZE_Repeats_repeats11(Sampler src, float scale, float repeats, float x, float y) {
  vec2 u = repeatsUnit(src);
  vec2 g = vec2(u.x * repeatsCount(repeats) - x, u.y - y * 0.125);
  return repeatsCell(src, fract(g), scale);
}
// A tunnel: the picture nested in itself, repeats deep.
kernel vec4 ZE_Repeats_repeats12(Sampler src, float scale, float repeats, float x, float y) {
  vec2 d = repeatsUnit(src) - 0.5 - vec2(x, y) * 0.0625;
  float n = repeatsCount(repeats);
  float m = max(abs(d.x), abs(d.y)) * 2.0;
  float level = clamp(floor(-log2(max(m, 1.0e-6))), 0.0, n - 1.0);
  vec2 q = d * exp2(level) + 0.5;
  return repeatsCell(src, q, scale);
}
// Tiles each nudged by its own fixed offset.
kernel vec4 ZE_Repeats_repeats13(Sampler src, float scale, float repeats, float x, float y) {
  vec2 g = repeatsUnit(src) * repeatsCount(repeats);
  vec2 cell = floor(g);
  vec2 jitter = fract(sin(vec2(dot(cell, vec2(12.9898, 78.233)), dot(cell, vec2(39.346, 11.135)))) * 43758.5453);
  vec2 f = fract(g - (jitter - 0.5) * 0.25 * vec2(x, y));
  return repeatsCell(src, f, scale);
}
