// Kernels of ZEChromaKeyRGB: a key on the colour (red, green, blue) by its
// distance in RGB; `tolerance` widens the keyed range and `amount` sets how
// far keyed pixels go transparent.
kernel vec4 ZE_ChromaKey_chromaKeyRGB(Sampler src, float tolerance, float amount, float red, float green,
                                      float blue) {
  vec4 p = sampleImage(src, destCoord());
  vec3 c = p.a > 0.0 ? p.rgb / p.a : vec3(0.0);
  float keyed = 1.0 - smoothstep(tolerance, tolerance + 0.05, distance(c, vec3(red, green, blue)) / 1.7320508);
  return p * (1.0 - clamp(amount, 0.0, 1.0) * keyed);
}
