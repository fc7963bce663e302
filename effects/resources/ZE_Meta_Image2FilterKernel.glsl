// Kernels of ZE_Meta_Image2: (picture, tile size, colour mix, mixer). Tiles
// of `tile` pixels (2 at the least) each show the whole picture shrunk into
// them, tinted towards the tile's own colour by colour mix percent.
kernel vec4 ZE_Meta_Image2_metaImageTwo(Sampler src, vec2 tile, float colorMix, float mixer) {
  vec4 e = samplerExtent(src);
  vec2 p = destCoord();
  vec2 size = max(tile, vec2(2.0));
  vec2 cell = floor((p - e.xy) / size);
  vec2 within = (p - e.xy) / size - cell;
  vec4 own = sampleImage(src, e.xy + (cell + 0.5) * size);
  vec4 small = sampleImage(src, e.xy + within * e.zw);
  vec4 tinted = mix(small, own * small.a, clamp(colorMix * 0.01, 0.0, 1.0));
  return mix(sampleImage(src, p), tinted, mixer);
}
