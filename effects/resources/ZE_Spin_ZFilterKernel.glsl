// Kernels of ZE_Spin_Z: the picture turned by `angle` radians
// (anticlockwise) about the middle of its extent.
kernel vec4 ZE_Spin_Z_spinZ(Sampler src, float angle) {
  vec4 e = samplerExtent(src);
  vec2 centre = e.xy + 0.5 * e.zw;
  vec2 d = destCoord() - centre;
  float c = cos(angle), s = sin(angle);
  return sampleImage(src, centre + vec2(c * d.x + s * d.y, -s * d.x + c * d.y));
}
