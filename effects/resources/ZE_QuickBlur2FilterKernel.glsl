// Kernels of ZEQuickBlur2: (picture, mixer, near, far). A few weighted taps
// out to `far` pixels, denser within `near`; linear reads between pixels
// smooth what lies between the taps.
vec4 quickAxis(Sampler src, vec2 p, vec2 axis, float near, float far) {
  vec4 sum = sampleImage(src, p) * 0.2;
  sum += (sampleImage(src, p + axis * near * 0.5) + sampleImage(src, p - axis * near * 0.5)) * 0.15;
  sum += (sampleImage(src, p + axis * near) + sampleImage(src, p - axis * near)) * 0.12;
  sum += (sampleImage(src, p + axis * far * 0.75) + sampleImage(src, p - axis * far * 0.75)) * 0.08;
  sum += (sampleImage(src, p + axis * far) + sampleImage(src, p - axis * far)) * 0.05;
  return sum;
}
kernel vec4 ZE_QuickBlur2_xyBlur(Sampler src, float mixer, float near, float far) {
  vec2 p = destCoord();
  vec4 blurred = 0.5 * (quickAxis(src, p, vec2(1.0, 0.0), near, far) + quickAxis(src, p, vec2(0.0, 1.0), near, far));
  return mix(sampleImage(src, p), blurred, mixer);
}
kernel vec4 ZE_QuickBlur2_xBlur(Sampler src, float mixer, float near, float far) {
  vec2 p = destCoord();
  return mix(sampleImage(src, p), quickAxis(src, p, vec2(1.0, 0.0), near, far), mixer);
}
kernel vec4 ZE_QuickBlur2_yBlur(Sampler src, float mixer, float near, float far) {
  vec2 p = destCoord();
  return mix(sampleImage(src, p), quickAxis(src, p, vec2(0.0, 1.0), near, far), mixer);
}
