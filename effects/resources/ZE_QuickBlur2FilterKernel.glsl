// Kernels of ZEQuickBlur2: (picture, mixer, near, far). Five taps along an
// axis: the pixel itself and the picture `near` and `far` pixels either way,
// read linearly between pixels; both axes make a cross of nine. Each pair of
// taps either side is one sampleImagePair, and the mixer is folded into the
// weights: mix(pixel, blur, mixer) with the pixel's own weight in the blur.
vec4 quickAxis(vec4 c, vec4 nearPair, vec4 farPair, float mixer) {
  return c * (1.0 - 0.7 * mixer) + nearPair * (0.2 * mixer) + farPair * (0.15 * mixer);
}
kernel vec4 ZE_QuickBlur2_xyBlur(Sampler src, float mixer, float near, float far) {
  vec4 c = sampleImage(src, destCoord());
  return c * (1.0 - 0.8 * mixer) +
         (sampleImagePair(src, vec2(near, 0.0)) + sampleImagePair(src, vec2(0.0, near))) * (0.12 * mixer) +
         (sampleImagePair(src, vec2(far, 0.0)) + sampleImagePair(src, vec2(0.0, far))) * (0.08 * mixer);
}
kernel vec4 ZE_QuickBlur2_xBlur(Sampler src, float mixer, float near, float far) {
  return quickAxis(sampleImage(src, destCoord()), sampleImagePair(src, vec2(near, 0.0)),
                   sampleImagePair(src, vec2(far, 0.0)), mixer);
}
kernel vec4 ZE_QuickBlur2_yBlur(Sampler src, float mixer, float near, float far) {
  return quickAxis(sampleImage(src, destCoord()), sampleImagePair(src, vec2(0.0, near)),
                   sampleImagePair(src, vec2(0.0, far)), mixer);
}
