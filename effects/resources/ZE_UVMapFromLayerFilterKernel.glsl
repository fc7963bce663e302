// Kernels of ZEUVMapFromLayer. The map's red and green are coordinates from
// 0 to 1 across the picture; `ratio` (map size over picture size) finds the
// map's pixel under each picture pixel. For a packed YUV picture (yuv 1)
// reads keep to the pixel's own column parity, so chroma and luma pairs
// stay whole.

// Pure black in the map means "nothing here".
kernel vec4 ZE_UVMapFromLayer_blackAlpha(Sampler map) {
  vec4 c = sampleImage(map, destCoord());
  return max(max(c.r, c.g), c.b) <= 0.5 / 255.0 ? vec4(0.0) : c;
}
vec4 uvMapAt(Sampler picture, Sampler map, vec2 ratio) {
  vec4 pe = samplerExtent(picture), me = samplerExtent(map);
  return sampleImage(map, me.xy + (destCoord() - pe.xy) * ratio);
}
vec4 uvPicture(Sampler picture, vec2 q, float yuv) {
  if (yuv > 0.5) q.x = floor(q.x * 0.5) * 2.0 + mod(floor(destCoord().x), 2.0) + 0.5;
  return sampleImage(picture, q);
}

// The picture pushed by the map: (rg - 0.5) x amount, a quarter of the
// picture's size at most, plus `offset` pixels.
kernel vec4 ZE_UVMapFromLayer_Distort_RG8(Sampler picture, Sampler map, vec2 ratio, float amount, vec2 offset) {
  vec4 pe = samplerExtent(picture);
  vec4 m = uvMapAt(picture, map, ratio);
  vec2 rg = m.a > 0.0 ? m.rg / m.a : vec2(0.5);
  return sampleImage(picture, destCoord() + (rg - 0.5) * amount * 0.25 * pe.zw + offset);
}

// Where the map sends this pixel: rg (flipped as asked), zoomed out by
// 1 + scale about the middle, moved by offset pixels.
vec2 uvReplaceAt(Sampler picture, vec4 m, bvec2 flip, float scale, vec2 offset) {
  vec4 pe = samplerExtent(picture);
  vec2 uv = m.a > 0.0 ? m.rg / m.a : vec2(0.0);
  if (flip.x) uv.x = 1.0 - uv.x;
  if (flip.y) uv.y = 1.0 - uv.y;
  uv = (uv - 0.5) * (1.0 + scale) + 0.5;
  return pe.xy + uv * pe.zw + offset;
}
// channels: 0 the map's red and green only, 1 its blue as brightness too, 2
// its blue and alpha.
vec4 uvReplace(Sampler picture, Sampler map, vec2 ratio, float scale, vec2 offset, float yuv, bvec2 flip,
               int channels) {
  vec4 m = uvMapAt(picture, map, ratio);
  if (m.a <= 0.0) return vec4(0.0);
  vec4 c = uvPicture(picture, uvReplaceAt(picture, m, flip, scale, offset), yuv);
  float b = m.b / m.a;
  if (channels >= 1) c.rgb *= b;
  if (channels == 2) c *= m.a;
  return c;
}
kernel vec4 ZE_UVMapFromLayer_Replace_RG_only(Sampler picture, Sampler map, vec2 ratio, float scale,
                                              vec2 offset, float yuv) {
  return uvReplace(picture, map, ratio, scale, offset, yuv, bvec2(false, false), 0);
}
kernel vec4 ZE_UVMapFromLayer_Replace_RG_only_FlipH(Sampler picture, Sampler map, vec2 ratio, float scale,
                                                    vec2 offset, float yuv) {
  return uvReplace(picture, map, ratio, scale, offset, yuv, bvec2(true, false), 0);
}
kernel vec4 ZE_UVMapFromLayer_Replace_RG_only_FlipV(Sampler picture, Sampler map, vec2 ratio, float scale,
                                                    vec2 offset, float yuv) {
  return uvReplace(picture, map, ratio, scale, offset, yuv, bvec2(false, true), 0);
}
kernel vec4 ZE_UVMapFromLayer_Replace_RG_only_FlipHV(Sampler picture, Sampler map, vec2 ratio, float scale,
                                                     vec2 offset, float yuv) {
  return uvReplace(picture, map, ratio, scale, offset, yuv, bvec2(true, true), 0);
}
kernel vec4 ZE_UVMapFromLayer_Replace_RG_B(Sampler picture, Sampler map, vec2 ratio, float scale, vec2 offset,
                                           float yuv) {
  return uvReplace(picture, map, ratio, scale, offset, yuv, bvec2(false, false), 1);
}
kernel vec4 ZE_UVMapFromLayer_Replace_RG_B_FlipH(Sampler picture, Sampler map, vec2 ratio, float scale,
                                                 vec2 offset, float yuv) {
  return uvReplace(picture, map, ratio, scale, offset, yuv, bvec2(true, false), 1);
}
kernel vec4 ZE_UVMapFromLayer_Replace_RG_B_FlipV(Sampler picture, Sampler map, vec2 ratio, float scale,
                                                 vec2 offset, float yuv) {
  return uvReplace(picture, map, ratio, scale, offset, yuv, bvec2(false, true), 1);
}
kernel vec4 ZE_UVMapFromLayer_Replace_RG_B_FlipHV(Sampler picture, Sampler map, vec2 ratio, float scale,
                                                  vec2 offset, float yuv) {
  return uvReplace(picture, map, ratio, scale, offset, yuv, bvec2(true, true), 1);
}
kernel vec4 ZE_UVMapFromLayer_Replace_RG_BA(Sampler picture, Sampler map, vec2 ratio, float scale, vec2 offset,
                                            float yuv) {
  return uvReplace(picture, map, ratio, scale, offset, yuv, bvec2(false, false), 2);
}
kernel vec4 ZE_UVMapFromLayer_Replace_RG_BA_FlipH(Sampler picture, Sampler map, vec2 ratio, float scale,
                                                  vec2 offset, float yuv) {
  return uvReplace(picture, map, ratio, scale, offset, yuv, bvec2(true, false), 2);
}
kernel vec4 ZE_UVMapFromLayer_Replace_RG_BA_FlipV(Sampler picture, Sampler map, vec2 ratio, float scale,
                                                  vec2 offset, float yuv) {
  return uvReplace(picture, map, ratio, scale, offset, yuv, bvec2(false, true), 2);
}
kernel vec4 ZE_UVMapFromLayer_Replace_RG_BA_FlipHV(Sampler picture, Sampler map, vec2 ratio, float scale,
                                                   vec2 offset, float yuv) {
  return uvReplace(picture, map, ratio, scale, offset, yuv, bvec2(true, true), 2);
}
