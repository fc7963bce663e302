// Kernels of ZECropCircle. Positions are in units of the picture's height:
// x runs 0 ... aspect, y 0 ... 1. The circle of radius `size` keeps the
// picture; `edge` softens its rim inwards; `mixer` blends with the uncut picture.
float insideCircle(float d, float radius, float edge) {
  return edge > 0.0 ? 1.0 - smoothstep(radius - edge, radius, d) : 1.0 - step(radius, d);
}
kernel vec4 ZE_CropCircle_cropCircle(Sampler src, float mixer, vec2 centre, float aspect, float size, float edge) {
  vec4 e = samplerExtent(src);
  vec2 d = destCoord();
  vec2 uv = (d - e.xy) / e.zw;
  vec4 p = sampleImage(src, d);
  float keep = insideCircle(distance(vec2(uv.x * aspect, uv.y), centre), size, edge);
  return mix(p, p * keep, mixer);
}
