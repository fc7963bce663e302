// Kernels of ZEChromaKey2017: a key on the colour (red, green, blue) by its
// chroma; `sensitivity` widens the keyed range, `smoothing` softens its edge
// and `blur` softens the matte over a few pixels.
vec2 chroma(vec3 c) {
  return vec2(-0.1146 * c.r - 0.3854 * c.g + 0.5 * c.b, 0.5 * c.r - 0.4542 * c.g - 0.0458 * c.b);
}
float keep(vec4 p, vec2 key, float sensitivity, float smoothing) {
  vec3 c = p.a > 0.0 ? p.rgb / p.a : vec3(0.0);
  float d = distance(chroma(c), key);
  return smoothstep(sensitivity * 0.5, sensitivity * 0.5 + max(smoothing * 0.5, 1.0e-3), d);
}
kernel vec4 ZE_ChromaKey2017_chromaKey2017(Sampler src, float sensitivity, float smoothing, float red, float green,
                                           float blue, float blur) {
  vec2 d = destCoord();
  vec2 key = chroma(vec3(red, green, blue));
  vec4 p = sampleImage(src, d);
  float radius = clamp(blur, 0.0, 1.0) * 4.0;  // pixels
  float k = keep(p, key, sensitivity, smoothing);
  if (radius > 0.0) {
    k += keep(sampleImage(src, d + vec2(radius, 0.0)), key, sensitivity, smoothing);
    k += keep(sampleImage(src, d - vec2(radius, 0.0)), key, sensitivity, smoothing);
    k += keep(sampleImage(src, d + vec2(0.0, radius)), key, sensitivity, smoothing);
    k += keep(sampleImage(src, d - vec2(0.0, radius)), key, sensitivity, smoothing);
    k *= 0.2;
  }
  return p * k;
}
