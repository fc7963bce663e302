// Kernels of ZETiles: `divisions` copies a side (at least one), mixed over
// the source by the mixer.
kernel vec4 ZE_Tiles_tiles1(Sampler src, float mixer, float divisions) {
  vec4 e = samplerExtent(src);
  vec2 p = destCoord();
  vec2 uv = fract((p - e.xy) / max(e.zw, vec2(1.0)) * max(floor(divisions), 1.0));
  return mix(sampleImage(src, p), sampleImage(src, e.xy + uv * e.zw), mixer);
}
