// Kernels of ZE_FixedAlphaMaskFromLayer: the layer's picture, scaled by
// `scale` and turned by `rotation` radians about the mask's centre and moved
// by `offset` channel steps (one step a 255th of the mask's size, times
// `reach`), shown through the fixed mask's alpha.
kernel vec4 ZE_FixedAlphaMaskFromLayer_fixedAlphaMask(Sampler mask, Sampler layer, float scale, vec2 offset,
                                                      float reach, float rotation) {
  vec4 f = samplerExtent(mask), e = samplerExtent(layer);
  vec2 d = destCoord();
  vec2 shift = offset * reach * f.zw / 255.0;
  vec2 r = (d - f.xy - f.zw * 0.5 - shift) / max(scale, 1.0e-4);
  float c = cos(rotation), s = sin(rotation);
  vec2 p = e.xy + e.zw * 0.5 + vec2(c * r.x + s * r.y, -s * r.x + c * r.y);
  return sampleImage(layer, p) * sampleImage(mask, d).a;
}
