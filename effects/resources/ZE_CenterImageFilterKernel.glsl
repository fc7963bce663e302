// Kernels of ZECenterImage: the picture's lower left corner placed at
// `offset` on the canvas; `size` is the picture's width and height.
kernel vec4 ZE_CenterImageFilterKernel_centerImage(Sampler src, vec2 offset, vec2 size) {
  vec2 q = destCoord() - offset;
  if (any(lessThan(q, vec2(0.0))) || any(greaterThanEqual(q, size))) return vec4(0.0);
  return sampleImage(src, samplerExtent(src).xy + q);
}
