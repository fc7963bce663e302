// Kernels of ZEXFCircularWipe: a clock hand from twelve o'clock about the
// centre of the larger picture's size, with a soft edge.
float handAmount(float p, float f, float softness) {
  float w = max(softness, 1.0e-4);
  return clamp((p * (1.0 + w) - f) / w, 0.0, 1.0);
}
float clockwise(Sampler a, float width, float height) {
  vec4 e = samplerExtent(a);
  vec2 r = destCoord() - (e.xy + vec2(width, height) * 0.5);
  return fract(atan(r.x, r.y) / 6.283185307179586 + 1.0);
}
kernel vec4 ZEXFCircularWipe_circularWipeCW(Sampler a, Sampler b, float p, float softness, float width,
                                            float height) {
  vec2 d = destCoord();
  float t = handAmount(p, clockwise(a, width, height), softness);
  return mix(sampleImage(a, d), sampleImage(b, d), t);
}
kernel vec4 ZEXFCircularWipe_circularWipeCCW(Sampler a, Sampler b, float p, float softness, float width,
                                             float height) {
  vec2 d = destCoord();
  float t = handAmount(p, 1.0 - clockwise(a, width, height), softness);
  return mix(sampleImage(a, d), sampleImage(b, d), t);
}
