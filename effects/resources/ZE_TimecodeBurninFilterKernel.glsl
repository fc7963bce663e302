// Kernels of ZE_TimecodeBurnin: from the source (0) to the picture with the
// burnt-in box (1).
color_kernel vec4 ZE_TimecodeBurnin_mixer(Sample src, Sample burnt, float amount) {
  return mix(src, burnt, amount);
}
