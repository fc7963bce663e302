// Kernels of ZEXFDissolve.
kernel vec4 ZEXFDissolve_dissolve(Sampler a, Sampler b, float amount) {
  vec2 d = destCoord();
  return mix(sampleImage(a, d), sampleImage(b, d), amount);
}
