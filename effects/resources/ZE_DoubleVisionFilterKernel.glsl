// Kernels of ZEDoubleVision: the picture and a copy moved by `offset`
// pixels, half each, mixed over the source by the mixer.
kernel vec4 ZE_DoubleVision_doubleVision(Sampler src, float mixer, vec2 offset) {
  vec2 p = destCoord();
  vec4 here = sampleImage(src, p);
  vec4 doubled = 0.5 * (here + sampleImage(src, p - offset));
  return mix(here, doubled, mixer);
}
