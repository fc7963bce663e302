// Kernels of ZEOrthShutters: four hard shutters, left, top, right and bottom;
// each opening is measured from the centre (0.5 fully open, 0 closed to the
// centre line).
kernel vec4 ZE_OrthShutters_orthShtrLTRB(Sampler src, float mixer, float left, float top, float right,
                                         float bottom) {
  vec4 e = samplerExtent(src);
  vec2 d = destCoord();
  vec2 uv = (d - e.xy) / e.zw;
  float keep = step(0.5 - left, uv.x) * step(uv.x, 0.5 + right) * step(0.5 - bottom, uv.y) * step(uv.y, 0.5 + top);
  vec4 p = sampleImage(src, d);
  return mix(p, p * keep, mixer);
}
