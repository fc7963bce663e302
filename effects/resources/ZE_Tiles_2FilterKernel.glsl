// Kernels of ZETiles_2: xdiv by ydiv copies; the spacing (1 for none, up to
// 100) leaves a gap of (spacing - 1) percent of a cell round each copy.
kernel vec4 ZE_Tiles_2_tiles2(Sampler src, float mixer, float xdiv, float ydiv, float xoffset, float yoffset) {
  vec4 e = samplerExtent(src);
  vec2 p = destCoord();
  vec2 n = max(floor(vec2(xdiv, ydiv)), vec2(1.0));
  vec2 cell = fract((p - e.xy) / max(e.zw, vec2(1.0)) * n);
  vec2 gap = clamp((vec2(xoffset, yoffset) - 1.0) * 0.01, 0.0, 0.99);
  vec2 q = (cell - 0.5 * gap) / (1.0 - gap);
  vec4 tile = any(lessThan(q, vec2(0.0))) || any(greaterThan(q, vec2(1.0))) ? vec4(0.0)
                                                                             : sampleImage(src, e.xy + q * e.zw);
  return mix(sampleImage(src, p), tile, mixer);
}
