// Kernels of ZE_AlphaMatteFromLayerXY: the layer's picture times one channel
// of the matte picture, straight or inverted. The matte is scaled by `scale`
// about the layer's centre and moved by `offset` channel steps (one step a
// 255th of the layer's size, times `reach`).
vec4 matteSample(Sampler layer, Sampler matte, float scale, vec2 offset, float reach) {
  vec4 e = samplerExtent(layer), t = samplerExtent(matte);
  vec2 shift = offset * reach * e.zw / 255.0;
  vec2 p = t.xy + t.zw * 0.5 + (destCoord() - e.xy - e.zw * 0.5 - shift) / max(scale, 1.0e-4);
  return sampleImage(matte, p);
}
vec4 matted(Sampler layer, float factor) {
  return sampleImage(layer, destCoord()) * clamp(factor, 0.0, 1.0);
}
kernel vec4 ZE_AlphaMatteFromLayerXY_multiplyLumaXY(Sampler layer, Sampler matte, float scale, vec2 offset,
                                                          float reach) {
  vec4 m = matteSample(layer, matte, scale, offset, reach);
  return matted(layer, dot(m.rgb, vec3(0.2126, 0.7152, 0.0722)));
}
kernel vec4 ZE_AlphaMatteFromLayerXY_multiplyInvLumaXY(Sampler layer, Sampler matte, float scale, vec2 offset,
                                                          float reach) {
  vec4 m = matteSample(layer, matte, scale, offset, reach);
  return matted(layer, 1.0 - dot(m.rgb, vec3(0.2126, 0.7152, 0.0722)));
}
kernel vec4 ZE_AlphaMatteFromLayerXY_multiplyRedXY(Sampler layer, Sampler matte, float scale, vec2 offset,
                                                          float reach) {
  vec4 m = matteSample(layer, matte, scale, offset, reach);
  return matted(layer, m.r);
}
kernel vec4 ZE_AlphaMatteFromLayerXY_multiplyInvRedXY(Sampler layer, Sampler matte, float scale, vec2 offset,
                                                          float reach) {
  vec4 m = matteSample(layer, matte, scale, offset, reach);
  return matted(layer, 1.0 - m.r);
}
kernel vec4 ZE_AlphaMatteFromLayerXY_multiplyGreenXY(Sampler layer, Sampler matte, float scale, vec2 offset,
                                                          float reach) {
  vec4 m = matteSample(layer, matte, scale, offset, reach);
  return matted(layer, m.g);
}
kernel vec4 ZE_AlphaMatteFromLayerXY_multiplyInvGreenXY(Sampler layer, Sampler matte, float scale, vec2 offset,
                                                          float reach) {
  vec4 m = matteSample(layer, matte, scale, offset, reach);
  return matted(layer, 1.0 - m.g);
}
kernel vec4 ZE_AlphaMatteFromLayerXY_multiplyBlueXY(Sampler layer, Sampler matte, float scale, vec2 offset,
                                                          float reach) {
  vec4 m = matteSample(layer, matte, scale, offset, reach);
  return matted(layer, m.b);
}
kernel vec4 ZE_AlphaMatteFromLayerXY_multiplyInvBlueXY(Sampler layer, Sampler matte, float scale, vec2 offset,
                                                          float reach) {
  vec4 m = matteSample(layer, matte, scale, offset, reach);
  return matted(layer, 1.0 - m.b);
}
kernel vec4 ZE_AlphaMatteFromLayerXY_multiplyAlphaXY(Sampler layer, Sampler matte, float scale, vec2 offset,
                                                          float reach) {
  vec4 m = matteSample(layer, matte, scale, offset, reach);
  return matted(layer, m.a);
}
kernel vec4 ZE_AlphaMatteFromLayerXY_multiplyInvAlphaXY(Sampler layer, Sampler matte, float scale, vec2 offset,
                                                          float reach) {
  vec4 m = matteSample(layer, matte, scale, offset, reach);
  return matted(layer, 1.0 - m.a);
}
