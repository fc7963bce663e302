// Kernels of ZEColorShift: the hue turned by `shift` half turns (-1 ... 1)
// about the grey axis.
color_kernel vec4 ZE_ColorShift_colorShift(Sample s, float mixer, float shift) {
  vec3 c = s.a > 0.0 ? s.rgb / s.a : vec3(0.0);
  float a = shift * 3.141592653589793;
  vec3 k = vec3(0.5773502691896258);
  vec3 turned = c * cos(a) + cross(k, c) * sin(a) + k * dot(k, c) * (1.0 - cos(a));
  return mix(s, vec4(clamp(turned, 0.0, 1.0) * s.a, s.a), mixer);
}
