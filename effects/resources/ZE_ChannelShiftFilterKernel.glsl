// Kernels of ZEChannelShift: red taken from (-x, -y) pixels away, blue from
// (x, y), green in place.
kernel vec4 ZE_ChannelShift_channelShift(Sampler src, float mixer, float x, float y) {
  vec2 d = destCoord(), by = vec2(x, y);
  vec4 p = sampleImage(src, d);
  vec4 r = sampleImage(src, d - by), b = sampleImage(src, d + by);
  vec4 shifted = vec4(r.r, p.g, b.b, max(p.a, max(r.a, b.a)));
  return mix(p, shifted, mixer);
}
