// Kernels of ZEAlphaMaskFromFile: the picture's alpha times the mask
// stretched over it (`ratio` is the mask's size over the picture's), by the
// mask's luma ("Alpha1") or its alpha ("Alpha2"), the mask mirrored or not.
vec2 maskAt(Sampler src, Sampler mask, vec2 ratio, bvec2 mirror) {
  vec4 e = samplerExtent(src), m = samplerExtent(mask);
  vec2 p = (destCoord() - e.xy) * ratio;
  if (mirror.x) p.x = m.z - p.x;
  if (mirror.y) p.y = m.w - p.y;
  return m.xy + p;
}
float maskLuma(vec4 m) {
  return dot(m.rgb, vec3(0.2126, 0.7152, 0.0722));
}
kernel vec4 ZE_AlphaMaskFromFile_multiplyAlpha1(Sampler src, Sampler mask, vec2 ratio, float mixer) {
  vec4 p = sampleImage(src, destCoord());
  vec4 m = sampleImage(mask, maskAt(src, mask, ratio, bvec2(false, false)));
  return p * mix(1.0, maskLuma(m), mixer);
}
kernel vec4 ZE_AlphaMaskFromFile_multiplyAlpha1MirrorH(Sampler src, Sampler mask, vec2 ratio, float mixer) {
  vec4 p = sampleImage(src, destCoord());
  vec4 m = sampleImage(mask, maskAt(src, mask, ratio, bvec2(true, false)));
  return p * mix(1.0, maskLuma(m), mixer);
}
kernel vec4 ZE_AlphaMaskFromFile_multiplyAlpha1MirrorV(Sampler src, Sampler mask, vec2 ratio, float mixer) {
  vec4 p = sampleImage(src, destCoord());
  vec4 m = sampleImage(mask, maskAt(src, mask, ratio, bvec2(false, true)));
  return p * mix(1.0, maskLuma(m), mixer);
}
kernel vec4 ZE_AlphaMaskFromFile_multiplyAlpha1MirrorHV(Sampler src, Sampler mask, vec2 ratio, float mixer) {
  vec4 p = sampleImage(src, destCoord());
  vec4 m = sampleImage(mask, maskAt(src, mask, ratio, bvec2(true, true)));
  return p * mix(1.0, maskLuma(m), mixer);
}
kernel vec4 ZE_AlphaMaskFromFile_multiplyAlpha2(Sampler src, Sampler mask, vec2 ratio, float mixer) {
  vec4 p = sampleImage(src, destCoord());
  vec4 m = sampleImage(mask, maskAt(src, mask, ratio, bvec2(false, false)));
  return p * mix(1.0, m.a, mixer);
}
kernel vec4 ZE_AlphaMaskFromFile_multiplyAlpha2MirrorH(Sampler src, Sampler mask, vec2 ratio, float mixer) {
  vec4 p = sampleImage(src, destCoord());
  vec4 m = sampleImage(mask, maskAt(src, mask, ratio, bvec2(true, false)));
  return p * mix(1.0, m.a, mixer);
}
kernel vec4 ZE_AlphaMaskFromFile_multiplyAlpha2MirrorV(Sampler src, Sampler mask, vec2 ratio, float mixer) {
  vec4 p = sampleImage(src, destCoord());
  vec4 m = sampleImage(mask, maskAt(src, mask, ratio, bvec2(false, true)));
  return p * mix(1.0, m.a, mixer);
}
kernel vec4 ZE_AlphaMaskFromFile_multiplyAlpha2MirrorHV(Sampler src, Sampler mask, vec2 ratio, float mixer) {
  vec4 p = sampleImage(src, destCoord());
  vec4 m = sampleImage(mask, maskAt(src, mask, ratio, bvec2(true, true)));
  return p * mix(1.0, m.a, mixer);
}
