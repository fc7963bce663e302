// Kernels of ZEHorizontal. The row is `position` of the height from the top,
// the column `position` of the width from the left; the picture is placed
// from the origin.
kernel vec4 ZE_Horizontal_smearVertical(Sampler src, float position) {
  vec4 e = samplerExtent(src);
  float y = clamp(e.w * (1.0 - position), 0.5, max(e.w - 0.5, 0.5));
  return sampleImage(src, vec2(destCoord().x, y));
}
kernel vec4 ZE_Horizontal_smearHorizontal(Sampler src, float position) {
  vec4 e = samplerExtent(src);
  float x = clamp(e.z * position, 0.5, max(e.z - 0.5, 0.5));
  return sampleImage(src, vec2(x, destCoord().y));
}
kernel vec4 ZE_Horizontal_mixer(Sampler src, Sampler smeared, float mixer) {
  return mix(sampleImage(src, destCoord()), sampleImage(smeared, destCoord()), mixer);
}
