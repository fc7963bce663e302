// Kernels of ZEPillowBlocks: (picture, mixer, multiplier, size, divisions).
// `divisions` blocks across the picture, each the colour at its middle,
// lit like a cushion (bright in the middle, dark at the seams); `size`
// rounds the cushions off (1 square, more rounder). The mixer times the
// multiplier (held to 1) blends them over the source.
float pillowShade(vec2 within, float size) {
  vec2 d = abs(within - 0.5) * 2.0;
  float k = clamp(size / 300.0, 0.0, 1.0) * 6.0 + 1.0;
  return clamp(1.0 - pow(pow(d.x, 2.0 * k) + pow(d.y, 2.0 * k), 1.0 / (2.0 * k)) * 0.6, 0.0, 1.0);
}
vec4 pillowBlock(Sampler src, float size, float divisions, out float shade) {
  vec4 e = samplerExtent(src);
  vec2 p = destCoord();
  float w = e.z / max(floor(divisions), 1.0);
  vec2 cell = floor((p - e.xy) / w);
  shade = pillowShade((p - e.xy) / w - cell, size);
  return sampleImage(src, e.xy + (cell + 0.5) * w);
}
kernel vec4 ZE_PillowBlocks_pillowblocks(Sampler src, float mixer, float multiplier, float size,
                                         float divisions) {
  float shade;
  vec4 c = pillowBlock(src, size, divisions, shade);
  vec4 block = vec4(c.rgb * (0.4 + 0.9 * shade), c.a);
  return mix(sampleImage(src, destCoord()), clamp(block, 0.0, 1.0), clamp(mixer * multiplier, 0.0, 1.0));
}
// The cushions' shading as their alpha: the seams see through.
kernel vec4 ZE_PillowBlocks_pillowblocksAlpha(Sampler src, float mixer, float multiplier, float size,
                                              float divisions) {
  float shade;
  vec4 c = pillowBlock(src, size, divisions, shade);
  return mix(sampleImage(src, destCoord()), c * shade, clamp(mixer * multiplier, 0.0, 1.0));
}
