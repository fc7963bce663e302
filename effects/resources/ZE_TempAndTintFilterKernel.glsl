// Kernels of ZE_TempAndTint (colour kernel): from the source (0) to the
// corrected picture (1).
color_kernel vec4 ZE_TempAndTint_mixer(Sample src, Sample corrected, float amount) {
  return mix(src, corrected, amount);
}
