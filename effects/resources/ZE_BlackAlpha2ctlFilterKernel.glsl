// Kernels of ZEBlackAlpha2ctl, with the amount and the slope's upper level
// both three times their control values. blackAlpha fades dark pixels to
// transparent between `high` and `amount`; blackLevel lifts the black level
// instead, leaving alpha alone.
float luma(vec4 p) {
  return p.a > 0.0 ? dot(p.rgb / p.a, vec3(0.2126, 0.7152, 0.0722)) : 0.0;
}
kernel vec4 ZE_BlackAlpha2ctl_blackAlpha(Sampler src, float amount, float high) {
  vec4 p = sampleImage(src, destCoord());
  float low = amount / 3.0, top = high / 3.0;
  float k = top < low ? smoothstep(top, low, luma(p)) : step(low, luma(p));
  return p * k;
}
kernel vec4 ZE_BlackAlpha2ctl_blackLevel(Sampler src, float amount, float high) {
  vec4 p = sampleImage(src, destCoord());
  float low = clamp(amount / 3.0, 0.0, 0.999);
  vec3 c = p.a > 0.0 ? p.rgb / p.a : vec3(0.0);
  vec3 lifted = clamp((c - low) / (1.0 - low), 0.0, 1.0);
  return vec4(lifted * p.a, p.a);
}
