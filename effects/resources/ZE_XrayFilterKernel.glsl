// Kernels of ZEXray: the inverted luma, tinted cold, as far as `intensity` says.
color_kernel vec4 ZE_Xray_xray(Sample s, float intensity) {
  vec3 c = s.a > 0.0 ? s.rgb / s.a : vec3(0.0);
  float l = 1.0 - dot(c, vec3(0.2126, 0.7152, 0.0722));
  vec3 ray = vec3(l * 0.85, l * 0.95, min(l * 1.1, 1.0));
  return vec4(mix(c, ray, clamp(intensity, 0.0, 1.0)) * s.a, s.a);
}
