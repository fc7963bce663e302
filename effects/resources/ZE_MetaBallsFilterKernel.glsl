// Kernels of ZE_MetaBalls: the blurred picture keyed by its brightness
// against `threshold` (0 ... 1), a soft edge of 0.02 either side, in the
// colour (red, green, blue).
kernel vec4 ZE_MetaBalls_lumaKey(Sampler blurred, float threshold, float red, float green, float blue) {
  vec4 c = sampleImage(blurred, destCoord());
  float luma = dot(c.rgb, vec3(0.2126, 0.7152, 0.0722));
  float inside = smoothstep(threshold - 0.02, threshold + 0.02, luma);
  return vec4(vec3(red, green, blue) * inside, inside);
}
