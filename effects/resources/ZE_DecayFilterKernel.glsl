// Kernels of ZEDecay: the kept trail dimmed, then moved and scaled.
kernel vec4 ZE_Decay_multiply(Sampler kept, float amount) {
  return sampleImage(kept, destCoord()) * amount;
}
// The trail moved by `offset` pixels and scaled by `scale` about the middle
// of its extent.
vec2 offsetPoint(vec4 e, vec2 offset, float scale) {
  vec2 centre = e.xy + 0.5 * e.zw;
  return (destCoord() - offset - centre) / (abs(scale) > 1.0e-4 ? scale : 1.0e-4) + centre;
}
kernel vec4 ZE_Decay_offset(Sampler trail, vec2 offset, float scale) {
  return sampleImage(trail, offsetPoint(samplerExtent(trail), offset, scale));
}
// The two in one pass: what ZE_Decay_offset draws of the dimmed trail, read
// from the kept one (the dimming is a factor, so it may follow the sampling).
kernel vec4 ZE_Decay_dimmedOffset(Sampler kept, float amount, vec2 offset, float scale) {
  return sampleImage(kept, offsetPoint(samplerExtent(kept), offset, scale)) * amount;
}
// The default mode's whole output in one pass: the dimmed, moved trail and
// the copy of the frame, the larger of each component kept (what the
// maximum compositing of the two draws, with no moved trail in between).
kernel vec4 ZE_Decay_dimmedOffsetMaximum(Sampler kept, Sampler frame, float amount, vec2 offset, float scale) {
  return max(sampleImage(kept, offsetPoint(samplerExtent(kept), offset, scale)) * amount,
             sampleImage(frame, destCoord()));
}
