// Kernels of ZEBars: (picture, mixer, divisions, gap). `divisions` bars, each
// the colour at its middle line; `gap` (1 - size) is the dark share of each
// bar's width.
vec4 barsAt(Sampler src, float mixer, float divisions, float gap, int axis) {
  vec4 e = samplerExtent(src);
  vec2 p = destCoord();
  float n = max(floor(divisions), 1.0);
  float side = axis == 0 ? e.w : e.z;
  float along = axis == 0 ? p.y - e.y : p.x - e.x;
  float w = side / n;
  float index = floor(along / w), within = along / w - index;
  float middle = (index + 0.5) * w;
  vec2 q = axis == 0 ? vec2(p.x, e.y + middle) : vec2(e.x + middle, p.y);
  vec4 c = sampleImage(src, q) * step(clamp(gap, 0.0, 1.0), 1.0 - abs(within - 0.5) * 2.0);
  return mix(sampleImage(src, p), c, mixer);
}
kernel vec4 ZE_Bars_horizontalBars(Sampler src, float mixer, float divisions, float gap) {
  return barsAt(src, mixer, divisions, gap, 0);
}
kernel vec4 ZE_Bars_verticalBars(Sampler src, float mixer, float divisions, float gap) {
  return barsAt(src, mixer, divisions, gap, 1);
}
