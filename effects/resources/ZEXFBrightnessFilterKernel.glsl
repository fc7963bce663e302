// Kernels of ZEXFBrightness: the outgoing picture's brightness orders the change.
const float kSoftWidth = 0.1;  // of the progress range
float luma(vec4 c) {
  return c.a > 0.0 ? clamp(dot(c.rgb / c.a, vec3(0.2126, 0.7152, 0.0722)), 0.0, 1.0) : 0.0;
}
vec4 byOrder(Sampler a, Sampler b, float p, bool brightFirst) {
  vec2 d = destCoord();
  vec4 ca = sampleImage(a, d);
  float l = luma(ca);
  float f = brightFirst ? 1.0 - l : l;
  return mix(ca, sampleImage(b, d), clamp((p * (1.0 + kSoftWidth) - f) / kSoftWidth, 0.0, 1.0));
}
kernel vec4 ZEXFBrightness_brightFirst(Sampler a, Sampler b, float p) { return byOrder(a, b, p, true); }
kernel vec4 ZEXFBrightness_darkFirst(Sampler a, Sampler b, float p) { return byOrder(a, b, p, false); }
