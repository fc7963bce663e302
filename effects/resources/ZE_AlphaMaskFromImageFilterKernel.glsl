// Kernels of ZEAlphaMaskFromImage: the picture's alpha times one channel of
// the mask stretched over it (`ratio` is the mask's size over the picture's),
// straight or inverted.
vec4 maskSample(Sampler src, Sampler mask, vec2 ratio) {
  vec4 e = samplerExtent(src), m = samplerExtent(mask);
  return sampleImage(mask, m.xy + (destCoord() - e.xy) * ratio);
}
vec4 masked(Sampler src, float factor, float mixer) {
  return sampleImage(src, destCoord()) * mix(1.0, clamp(factor, 0.0, 1.0), mixer);
}
kernel vec4 ZE_AlphaMaskFromImage_multiplyLuma(Sampler src, Sampler mask, vec2 ratio, float mixer) {
  vec4 m = maskSample(src, mask, ratio);
  return masked(src, dot(m.rgb, vec3(0.2126, 0.7152, 0.0722)), mixer);
}
kernel vec4 ZE_AlphaMaskFromImage_multiplyInvLuma(Sampler src, Sampler mask, vec2 ratio, float mixer) {
  vec4 m = maskSample(src, mask, ratio);
  return masked(src, 1.0 - dot(m.rgb, vec3(0.2126, 0.7152, 0.0722)), mixer);
}
kernel vec4 ZE_AlphaMaskFromImage_multiplyRed(Sampler src, Sampler mask, vec2 ratio, float mixer) {
  vec4 m = maskSample(src, mask, ratio);
  return masked(src, m.r, mixer);
}
kernel vec4 ZE_AlphaMaskFromImage_multiplyInvRed(Sampler src, Sampler mask, vec2 ratio, float mixer) {
  vec4 m = maskSample(src, mask, ratio);
  return masked(src, 1.0 - m.r, mixer);
}
kernel vec4 ZE_AlphaMaskFromImage_multiplyGreen(Sampler src, Sampler mask, vec2 ratio, float mixer) {
  vec4 m = maskSample(src, mask, ratio);
  return masked(src, m.g, mixer);
}
kernel vec4 ZE_AlphaMaskFromImage_multiplyInvGreen(Sampler src, Sampler mask, vec2 ratio, float mixer) {
  vec4 m = maskSample(src, mask, ratio);
  return masked(src, 1.0 - m.g, mixer);
}
kernel vec4 ZE_AlphaMaskFromImage_multiplyBlue(Sampler src, Sampler mask, vec2 ratio, float mixer) {
  vec4 m = maskSample(src, mask, ratio);
  return masked(src, m.b, mixer);
}
kernel vec4 ZE_AlphaMaskFromImage_multiplyInvBlue(Sampler src, Sampler mask, vec2 ratio, float mixer) {
  vec4 m = maskSample(src, mask, ratio);
  return masked(src, 1.0 - m.b, mixer);
}
kernel vec4 ZE_AlphaMaskFromImage_multiplyAlpha(Sampler src, Sampler mask, vec2 ratio, float mixer) {
  vec4 m = maskSample(src, mask, ratio);
  return masked(src, m.a, mixer);
}
kernel vec4 ZE_AlphaMaskFromImage_multiplyInvAlpha(Sampler src, Sampler mask, vec2 ratio, float mixer) {
  vec4 m = maskSample(src, mask, ratio);
  return masked(src, 1.0 - m.a, mixer);
}
