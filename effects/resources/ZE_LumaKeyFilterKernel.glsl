// Kernels of ZELumaKey: pixels darker than `low` go transparent, fading in
// from `high` (below it) up to `low`; the inverse keys the bright parts.
float luma(vec4 p) {
  return p.a > 0.0 ? dot(p.rgb / p.a, vec3(0.2126, 0.7152, 0.0722)) : 0.0;
}
float kept(float l, float low, float high) {
  return high < low ? smoothstep(high, low, l) : step(low, l);
}
kernel vec4 ZE_LumaKey_lumaKey(Sampler src, float low, float high) {
  vec4 p = sampleImage(src, destCoord());
  return p * kept(luma(p), low, high);
}
kernel vec4 ZE_LumaKey_inverseLumaKey(Sampler src, float low, float high) {
  vec4 p = sampleImage(src, destCoord());
  return p * (1.0 - kept(luma(p), low, high));
}
