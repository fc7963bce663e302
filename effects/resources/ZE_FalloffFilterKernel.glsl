// Kernels of ZEFalloff: a centred rectangle of half size `size` (0.5 is the
// whole picture, in its own proportions) whose border falls off over `edge`.
float within(float d, float halfSize, float edge) {
  return edge > 0.0 ? 1.0 - smoothstep(halfSize - edge, halfSize, d) : 1.0 - step(halfSize, d);
}
kernel vec4 ZE_Falloff_cropRect(Sampler src, float mixer, float size, float edge) {
  vec4 e = samplerExtent(src);
  vec2 d = destCoord();
  vec2 off = abs((d - e.xy) / e.zw - 0.5);
  vec4 p = sampleImage(src, d);
  return mix(p, p * within(off.x, size, edge) * within(off.y, size, edge), mixer);
}
