// Kernels of ZELumaLines: (picture, mixer, divisions, gap, scale). The
// picture is cut into rows (or square blocks) `divisions` to its height, one
// at the least; each shows a line (or block) as thick as its brightness,
// less `gap` pixels, taken from the picture `scale` pixels (one at the
// least) further along.
vec4 lumaCell(Sampler src, vec2 p, float divisions, float scale, bool blocks, out vec2 within) {
  vec4 e = samplerExtent(src);
  float n = max(floor(divisions), 1.0);
  float h = e.w / n;
  vec2 size = blocks ? vec2(h) : vec2(max(scale, 1.0), h);
  vec2 cell = floor((p - e.xy) / size);
  within = (p - e.xy) / size - cell;
  return sampleImage(src, e.xy + (cell + 0.5) * size);
}
float lumaOf(vec4 c) {
  return c.a > 0.0 ? dot(c.rgb / c.a, vec3(0.2126, 0.7152, 0.0722)) : 0.0;
}
kernel vec4 ZE_LumaLines_lumaLines(Sampler src, float mixer, float divisions, float gap, float scale) {
  vec2 p = destCoord(), within;
  vec4 c = lumaCell(src, p, divisions, scale, false, within);
  vec4 e = samplerExtent(src);
  float h = e.w / max(floor(divisions), 1.0);
  float thick = max(lumaOf(c) * h - gap, 0.0) / max(h, 1.0);
  float on = step(abs(within.y - 0.5) * 2.0, thick);
  return mix(sampleImage(src, p), c * on, mixer);
}
kernel vec4 ZE_LumaLines_lumaBlocks(Sampler src, float mixer, float divisions, float gap, float scale) {
  vec2 p = destCoord(), within;
  vec4 c = lumaCell(src, p, divisions, scale, true, within);
  vec4 e = samplerExtent(src);
  float h = e.w / max(floor(divisions), 1.0);
  float side = max(lumaOf(c) * h - gap, 0.0) / max(h, 1.0);
  vec2 d = abs(within - 0.5) * 2.0;
  float on = step(max(d.x, d.y), side);
  return mix(sampleImage(src, p), c * on, mixer);
}
