// Kernels of ZEDecay: the kept trail dimmed, then moved and scaled.
kernel vec4 ZE_Decay_multiply(Sampler kept, float amount) {
  return sampleImage(kept, destCoord()) * amount;
}
// The trail moved by `offset` pixels and scaled by `scale` about the middle
// of its extent.
kernel vec4 ZE_Decay_offset(Sampler trail, vec2 offset, float scale) {
  vec4 e = samplerExtent(trail);
  vec2 centre = e.xy + 0.5 * e.zw;
  vec2 p = (destCoord() - offset - centre) / (abs(scale) > 1.0e-4 ? scale : 1.0e-4) + centre;
  return sampleImage(trail, p);
}
