// Kernels of ZE_RGB_Contrast (colour kernel): a master contrast and one for
// each of red, green and blue, about mid-grey; 1 is no change.
color_kernel vec4 ZE_RGB_Contrast_rgbContrast(Sample s, float master, float red, float green, float blue) {
  if (s.a <= 0.0) return vec4(0.0);
  vec3 c = (s.rgb / s.a - 0.5) * master * vec3(red, green, blue) + 0.5;
  return vec4(c * s.a, s.a);
}
