// Kernels of ZEMirrors. Geometry is placed from the origin: W and H are the
// picture's width and height, a flip maps x to W - x and y to H - y. The
// mirror kernels read only what they keep (the caller asks for just that
// region); their mixer is applied by ZE_Mirrors_mixer.
vec2 mirrorSize(Sampler src) {
  return samplerExtent(src).zw;
}
kernel vec4 ZE_Mirrors_backwards(Sampler src, float mixer) {
  vec2 s = mirrorSize(src), p = destCoord();
  return sampleImage(src, vec2(s.x - p.x, p.y));
}
kernel vec4 ZE_Mirrors_upsideDown(Sampler src, float mixer) {
  vec2 s = mirrorSize(src), p = destCoord();
  return sampleImage(src, vec2(p.x, s.y - p.y));
}
kernel vec4 ZE_Mirrors_backwardsUpsideDown(Sampler src, float mixer) {
  vec2 s = mirrorSize(src), p = destCoord();
  return sampleImage(src, s - p);
}
// Keeps the side where `keepLow` says (the low or high half of each axis
// set in `axes`) and mirrors it onto the other.
vec4 mirrorKeep(Sampler src, bvec2 axes, bvec2 keepLow) {
  vec2 s = mirrorSize(src), p = destCoord();
  vec2 h = 0.5 * s;
  vec2 q = p;
  if (axes.x && (keepLow.x ? p.x >= h.x : p.x < h.x)) q.x = s.x - p.x;
  if (axes.y && (keepLow.y ? p.y >= h.y : p.y < h.y)) q.y = s.y - p.y;
  return sampleImage(src, q);
}
kernel vec4 ZE_Mirrors_mirrorLeftToRight(Sampler src, float mixer) {
  return mirrorKeep(src, bvec2(true, false), bvec2(true, true));
}
kernel vec4 ZE_Mirrors_mirrorRightToLeft(Sampler src, float mixer) {
  return mirrorKeep(src, bvec2(true, false), bvec2(false, true));
}
kernel vec4 ZE_Mirrors_mirrorDownToUp(Sampler src, float mixer) {
  return mirrorKeep(src, bvec2(false, true), bvec2(true, true));
}
kernel vec4 ZE_Mirrors_mirrorUpToDown(Sampler src, float mixer) {
  return mirrorKeep(src, bvec2(false, true), bvec2(true, false));
}
kernel vec4 ZE_Mirrors_bottomLeftQuadMirror(Sampler src, float mixer) {
  return mirrorKeep(src, bvec2(true, true), bvec2(true, true));
}
kernel vec4 ZE_Mirrors_bottomRightQuadMirror(Sampler src, float mixer) {
  return mirrorKeep(src, bvec2(true, true), bvec2(false, true));
}
kernel vec4 ZE_Mirrors_topRightQuadMirror(Sampler src, float mixer) {
  return mirrorKeep(src, bvec2(true, true), bvec2(false, false));
}
kernel vec4 ZE_Mirrors_topLeftQuadMirror(Sampler src, float mixer) {
  return mirrorKeep(src, bvec2(true, true), bvec2(true, false));
}
kernel vec4 ZE_Mirrors_mixer(Sampler src, Sampler mirrored, float mixer) {
  return mix(sampleImage(src, destCoord()), sampleImage(mirrored, destCoord()), mixer);
}
// A mode's mirror and the mixer in one pass: what ZE_Mirrors_mixer makes of
// the source and that mode's kernel. `how` per axis: 0 left alone, 1 turned
// over, 2 the low half kept (and mirrored onto the high one), 3 the high half
// kept.
float mirroredAxis(float how, float p, float s) {
  bool over = how == 1.0 || (how == 2.0 && p >= 0.5 * s) || (how == 3.0 && p < 0.5 * s);
  return over ? s - p : p;
}
kernel vec4 ZE_Mirrors_mirroredMix(Sampler src, vec2 how, float mixer) {
  vec2 s = mirrorSize(src), p = destCoord();
  vec2 q = vec2(mirroredAxis(how.x, p.x, s.x), mirroredAxis(how.y, p.y, s.y));
  return mix(sampleImage(src, p), sampleImage(src, q), mixer);
}
