// Kernels of ZEColorBrightContrast (colour kernel): channel gains, with what
// an overdriven channel gains beyond 1 (`excess`) bleeding into all three
// towards white, then brightness added and contrast about mid-grey.
color_kernel vec4 ZE_ColorBrightContrast_colorBrightContrast(Sample s, vec3 gains, vec3 excess, float brightness,
                                                            float contrast) {
  if (s.a <= 0.0) return vec4(0.0);
  vec3 c = s.rgb / s.a;
  c = c * gains + dot(excess, c);
  c = (c + brightness - 0.5) * contrast + 0.5;
  return vec4(c * s.a, s.a);
}
