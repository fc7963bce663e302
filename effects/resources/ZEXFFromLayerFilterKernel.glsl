// Kernels of ZEXFFromLayer: the wipe picture's brightness orders the change.
const float kSoftWidth = 0.1;  // of the progress range
float luma(vec4 c) {
  return c.a > 0.0 ? clamp(dot(c.rgb / c.a, vec3(0.2126, 0.7152, 0.0722)), 0.0, 1.0) : 0.0;
}
vec4 byWipe(Sampler a, Sampler b, Sampler wipe, float p, bool darkFirst) {
  vec2 d = destCoord();
  float l = luma(sampleImage(wipe, d));
  float f = darkFirst ? l : 1.0 - l;
  return mix(sampleImage(a, d), sampleImage(b, d), clamp((p * (1.0 + kSoftWidth) - f) / kSoftWidth, 0.0, 1.0));
}
kernel vec4 ZEXFFromLayer_darkFirst(Sampler a, Sampler b, Sampler wipe, float p) {
  return byWipe(a, b, wipe, p, true);
}
kernel vec4 ZEXFFromLayer_brightFirst(Sampler a, Sampler b, Sampler wipe, float p) {
  return byWipe(a, b, wipe, p, false);
}
