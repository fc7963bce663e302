// Kernels of ZEHorizCrop: keeps a band across the picture's width, centred at
// `offset` (0 ... 1 up the picture) and `size` high on each side, with a soft
// border of a quarter of `edge`.
kernel vec4 ZE_HorizCrop_cropHoriz(Sampler src, float mixer, float size, float offset, float edge) {
  vec4 e = samplerExtent(src);
  vec2 d = destCoord();
  float off = abs((d.y - e.y) / e.w - offset);
  float soft = clamp(edge, 0.0, 1.0) * 0.25;
  float keep = soft > 0.0 ? 1.0 - smoothstep(size - soft, size, off) : 1.0 - step(size, off);
  vec4 p = sampleImage(src, d);
  return mix(p, p * keep, mixer);
}
