// Kernels of ZEOrthShutters_2: four soft shutters, left, right, top and
// bottom; each opening runs 1 (open) to 0 (closed to the centre line), and
// `edge` (0 ... 1) sets the softness.
// One shutter, `open` 1 ... 0: its soft band runs from outside the picture
// when open to just past the centre line when closed, so that open shutters
// cut nothing and closed ones leave nothing.
float shutter(float x, float open, float soft) {
  float at = (1.0 - clamp(open, 0.0, 1.0)) * (0.5 + soft) - soft;
  return soft > 0.0 ? smoothstep(at, at + soft, x) : step(at, x);
}
kernel vec4 ZE_OrthShutters_2_softOrthShtrLRTB(Sampler src, float edge, float left, float right, float top,
                                               float bottom) {
  vec4 e = samplerExtent(src);
  vec2 d = destCoord();
  vec2 uv = (d - e.xy) / e.zw;
  float soft = clamp(edge, 0.0, 1.0) * 0.05;
  float keep = shutter(uv.x, left, soft) * shutter(1.0 - uv.x, right, soft) * shutter(1.0 - uv.y, top, soft) *
               shutter(uv.y, bottom, soft);
  return sampleImage(src, d) * keep;
}
