// Kernels of ZEDuotoneHSV: below `threshold` of the luma the first colour,
// above it the second, each given by a hue (0 ... 6, one unit a sextant of
// the colour circle) and a saturation, at the pixel's own brightness.
vec3 fromHue(float hue, float saturation, float value) {
  vec3 k = clamp(abs(mod(hue + vec3(0.0, 4.0, 2.0), 6.0) - 3.0) - 1.0, 0.0, 1.0);
  return value * mix(vec3(1.0), k, clamp(saturation, 0.0, 1.0));
}
kernel vec4 ZE_DuotoneHSV_hsvDuotone(Sampler src, float threshold, float hue1, float hue2, float saturation1,
                                     float saturation2) {
  vec4 p = sampleImage(src, destCoord());
  vec3 c = p.a > 0.0 ? p.rgb / p.a : vec3(0.0);
  float l = dot(c, vec3(0.2126, 0.7152, 0.0722));
  float v = max(c.r, max(c.g, c.b));
  vec3 tone = l < threshold ? fromHue(hue1, saturation1, v) : fromHue(hue2, saturation2, v);
  return vec4(tone * p.a, p.a);
}
