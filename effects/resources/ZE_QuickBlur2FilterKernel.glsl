// Kernels of ZEQuickBlur2: (picture, mixer, near, far). Five taps along an
// axis: the pixel itself and the picture `near` and `far` pixels either way,
// read linearly between pixels; both axes make a cross of nine.
vec4 quickAxis(Sampler src, vec2 p, vec2 axis, float near, float far) {
  vec4 sum = sampleImage(src, p) * 0.3;
  sum += (sampleImage(src, p + axis * near) + sampleImage(src, p - axis * near)) * 0.2;
  sum += (sampleImage(src, p + axis * far) + sampleImage(src, p - axis * far)) * 0.15;
  return sum;
}
kernel vec4 ZE_QuickBlur2_xyBlur(Sampler src, float mixer, float near, float far) {
  vec2 p = destCoord();
  vec4 sum = sampleImage(src, p) * 0.2;
  sum += (sampleImage(src, p + vec2(near, 0.0)) + sampleImage(src, p - vec2(near, 0.0)) +
          sampleImage(src, p + vec2(0.0, near)) + sampleImage(src, p - vec2(0.0, near))) * 0.12;
  sum += (sampleImage(src, p + vec2(far, 0.0)) + sampleImage(src, p - vec2(far, 0.0)) +
          sampleImage(src, p + vec2(0.0, far)) + sampleImage(src, p - vec2(0.0, far))) * 0.08;
  return mix(sampleImage(src, p), sum, mixer);
}
kernel vec4 ZE_QuickBlur2_xBlur(Sampler src, float mixer, float near, float far) {
  vec2 p = destCoord();
  return mix(sampleImage(src, p), quickAxis(src, p, vec2(1.0, 0.0), near, far), mixer);
}
kernel vec4 ZE_QuickBlur2_yBlur(Sampler src, float mixer, float near, float far) {
  vec2 p = destCoord();
  return mix(sampleImage(src, p), quickAxis(src, p, vec2(0.0, 1.0), near, far), mixer);
}
