// Kernels of ZEXFCustomWipe. The wipe picture's value at a pixel is the
// progress at which the incoming picture shows there: dark first.
const float kSoftWidth = 0.1;  // of the progress range
float wipeValue(vec4 m) {
  return m.a > 0.0 ? dot(m.rgb / m.a, vec3(0.2126, 0.7152, 0.0722)) : 0.0;
}
kernel vec4 ZEXFCustomWipe_hardWipe(Sampler a, Sampler b, Sampler wipe, float progress) {
  vec2 d = destCoord();
  float m = wipeValue(sampleImage(wipe, d));
  return progress >= 1.0 || m < progress ? sampleImage(b, d) : sampleImage(a, d);
}
kernel vec4 ZEXFCustomWipe_softWipe(Sampler a, Sampler b, Sampler wipe, float progress) {
  vec2 d = destCoord();
  float m = wipeValue(sampleImage(wipe, d));
  float t = clamp((progress * (1.0 + kSoftWidth) - m) / kSoftWidth, 0.0, 1.0);
  return mix(sampleImage(a, d), sampleImage(b, d), t);
}
