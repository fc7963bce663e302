// Kernels of ZE_CTO (colour kernel): warmer by `above` (0 ... 0.25), cooler
// by `below` (0 ... 0.5), less green by `minusGreen`; `mixer` from the source.
color_kernel vec4 ZE_CTO_ctoAdjust(Sample s, float mixer, float above, float below, float minusGreen) {
  vec3 gain = vec3(1.0 + 0.8 * above - 0.4 * below, 1.0 - 0.1 * above - 0.3 * clamp(minusGreen, 0.0, 1.0),
                   1.0 - 0.8 * above + 0.6 * below);
  return mix(s, vec4(clamp(s.rgb * gain, 0.0, s.a), s.a), mixer);
}
