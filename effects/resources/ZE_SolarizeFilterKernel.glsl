// Kernels of ZESolarize: the channels above half are turned over, as far as
// `intensity` says.
color_kernel vec4 ZE_Solarize_solarize(Sample s, float intensity) {
  vec3 c = s.a > 0.0 ? s.rgb / s.a : vec3(0.0);
  vec3 turned = mix(c, 1.0 - c, step(0.5, c));
  return vec4(mix(c, turned, clamp(intensity, 0.0, 1.0)) * s.a, s.a);
}
