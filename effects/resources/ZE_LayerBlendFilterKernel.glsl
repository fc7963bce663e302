// Kernels of ZELayerBlend: (picture, size A, edge A, size B, edge B, angle).
// A size is the fraction of the picture that fades, the edge how soft the
// fade is (0 a hard cut, 1 a ramp over the whole size); the angle tilts a
// single edge (about -1 to 1).
vec2 blendUnit(Sampler src) {
  vec4 e = samplerExtent(src);
  return (destCoord() - e.xy) / max(e.zw, vec2(1.0));
}
// How much of the picture stays at distance d (0 ... 1) from the edge.
float blendRamp(float d, float size, float edge) {
  if (size <= 0.0) return 1.0;
  float soft = max(edge, 0.0) * size;
  return soft > 0.0 ? smoothstep(size - soft, size, d) : step(size, d);
}
vec4 blendKeep(Sampler src, float keep) {
  return sampleImage(src, destCoord()) * keep;
}
kernel vec4 ZE_LayerBlend_leftAngle(Sampler src, float sizeA, float edgeA, float sizeB, float edgeB, float angle) {
  vec2 u = blendUnit(src);
  return blendKeep(src, blendRamp(u.x + angle * (u.y - 0.5), sizeA, edgeA));
}
kernel vec4 ZE_LayerBlend_rightAngle(Sampler src, float sizeA, float edgeA, float sizeB, float edgeB, float angle) {
  vec2 u = blendUnit(src);
  return blendKeep(src, blendRamp(1.0 - u.x + angle * (u.y - 0.5), sizeA, edgeA));
}
kernel vec4 ZE_LayerBlend_topAngle(Sampler src, float sizeA, float edgeA, float sizeB, float edgeB, float angle) {
  vec2 u = blendUnit(src);
  return blendKeep(src, blendRamp(1.0 - u.y + angle * (u.x - 0.5), sizeA, edgeA));
}
kernel vec4 ZE_LayerBlend_bottomAngle(Sampler src, float sizeA, float edgeA, float sizeB, float edgeB,
                                      float angle) {
  vec2 u = blendUnit(src);
  return blendKeep(src, blendRamp(u.y + angle * (u.x - 0.5), sizeA, edgeA));
}
// Both sides with the settings of A.
kernel vec4 ZE_LayerBlend_leftRight(Sampler src, float sizeA, float edgeA, float sizeB, float edgeB, float angle) {
  vec2 u = blendUnit(src);
  return blendKeep(src, blendRamp(u.x, sizeA, edgeA) * blendRamp(1.0 - u.x, sizeA, edgeA));
}
kernel vec4 ZE_LayerBlend_topBottom(Sampler src, float sizeA, float edgeA, float sizeB, float edgeB, float angle) {
  vec2 u = blendUnit(src);
  return blendKeep(src, blendRamp(u.y, sizeA, edgeA) * blendRamp(1.0 - u.y, sizeA, edgeA));
}
// Left with A, right with B.
kernel vec4 ZE_LayerBlend_leftRightSeparate(Sampler src, float sizeA, float edgeA, float sizeB, float edgeB,
                                            float angle) {
  vec2 u = blendUnit(src);
  return blendKeep(src, blendRamp(u.x, sizeA, edgeA) * blendRamp(1.0 - u.x, sizeB, edgeB));
}
// Top with A, bottom with B.
kernel vec4 ZE_LayerBlend_topBottomSeparate(Sampler src, float sizeA, float edgeA, float sizeB, float edgeB,
                                            float angle) {
  vec2 u = blendUnit(src);
  return blendKeep(src, blendRamp(1.0 - u.y, sizeA, edgeA) * blendRamp(u.y, sizeB, edgeB));
}
