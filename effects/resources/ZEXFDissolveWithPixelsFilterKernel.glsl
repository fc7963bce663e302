// Kernels of ZEXFDissolveWithPixels: a dissolve, then blocks of `size` pixels.
kernel vec4 ZEXFDissolveWithPixels_dissolve(Sampler a, Sampler b, float amount) {
  vec2 d = destCoord();
  return mix(sampleImage(a, d), sampleImage(b, d), amount);
}
kernel vec4 ZEXFDissolveWithPixels_pixellate(Sampler src, float size) {
  vec2 d = destCoord();
  if (!(size >= 1.0)) return sampleImage(src, d);  // below a pixel: no blocks
  vec4 e = samplerExtent(src);
  vec2 centre = e.xy + (floor((d - e.xy) / size) + 0.5) * size;
  return sampleImage(src, clamp(centre, e.xy + 0.5, e.xy + e.zw - 0.5));
}
