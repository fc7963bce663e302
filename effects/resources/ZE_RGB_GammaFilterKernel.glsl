// Kernels of ZE_RGB_Gamma (colour kernel): a master gamma and one for each of
// red, green and blue; each channel is raised to 1 / (master x its own).
color_kernel vec4 ZE_RGB_Gamma_rgbGamma(Sample s, float master, float red, float green, float blue) {
  if (s.a <= 0.0) return vec4(0.0);
  vec3 g = max(master * vec3(red, green, blue), vec3(1.0e-3));
  return vec4(pow(clamp(s.rgb / s.a, 0.0, 1.0), 1.0 / g) * s.a, s.a);
}
