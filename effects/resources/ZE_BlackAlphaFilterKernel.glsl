// Kernels of ZEBlackAlpha. The "Alpha" kernels make one colour transparent
// (black, white, red, green or blue); the "Only" kernels keep one colour and
// make the rest transparent. `threshold` is how close to the colour a pixel
// must be, `amount` how far it goes.
vec3 straight(vec4 p) {
  return p.a > 0.0 ? p.rgb / p.a : vec3(0.0);
}
// 1 at the colour, 0 far from it.
float nearness(vec3 c, vec3 colour, float threshold) {
  float d = distance(c, colour) / 1.7320508;
  return 1.0 - smoothstep(threshold, threshold + 0.1, d);
}
vec4 keyOut(Sampler src, vec3 colour, float amount, float threshold) {
  vec4 p = sampleImage(src, destCoord());
  return p * (1.0 - clamp(amount, 0.0, 1.0) * nearness(straight(p), colour, threshold));
}
vec4 keepOnly(Sampler src, vec3 colour, float amount, float threshold) {
  vec4 p = sampleImage(src, destCoord());
  return p * (1.0 - clamp(amount, 0.0, 1.0) * (1.0 - nearness(straight(p), colour, threshold)));
}
kernel vec4 ZE_BlackAlpha_blackAlpha(Sampler src, float amount, float threshold) {
  return keyOut(src, vec3(0.0), amount, threshold);
}
kernel vec4 ZE_BlackAlpha_whiteAlpha(Sampler src, float amount, float threshold) {
  return keyOut(src, vec3(1.0), amount, threshold);
}
kernel vec4 ZE_BlackAlpha_redAlpha(Sampler src, float amount, float threshold) {
  return keyOut(src, vec3(1.0, 0.0, 0.0), amount, threshold);
}
kernel vec4 ZE_BlackAlpha_greenAlpha(Sampler src, float amount, float threshold) {
  return keyOut(src, vec3(0.0, 1.0, 0.0), amount, threshold);
}
kernel vec4 ZE_BlackAlpha_blueAlpha(Sampler src, float amount, float threshold) {
  return keyOut(src, vec3(0.0, 0.0, 1.0), amount, threshold);
}
kernel vec4 ZE_BlackAlpha_whiteOnly(Sampler src, float amount, float threshold) {
  return keepOnly(src, vec3(1.0), amount, threshold);
}
kernel vec4 ZE_BlackAlpha_redOnly(Sampler src, float amount, float threshold) {
  return keepOnly(src, vec3(1.0, 0.0, 0.0), amount, threshold);
}
kernel vec4 ZE_BlackAlpha_greenOnly(Sampler src, float amount, float threshold) {
  return keepOnly(src, vec3(0.0, 1.0, 0.0), amount, threshold);
}
kernel vec4 ZE_BlackAlpha_blueOnly(Sampler src, float amount, float threshold) {
  return keepOnly(src, vec3(0.0, 0.0, 1.0), amount, threshold);
}
