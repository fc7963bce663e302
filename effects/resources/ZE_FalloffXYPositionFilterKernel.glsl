// Kernels of ZEFalloffXYPosition: a rectangle at `centre` (0 ... 1 across the
// picture) of half height `size`, as wide as `aspect` times its height in
// pixels, whose border falls off over `edge`; the reverse keeps the outside.
float within(float d, float halfSize, float edge) {
  return edge > 0.0 ? 1.0 - smoothstep(halfSize - edge, halfSize, d) : 1.0 - step(halfSize, d);
}
float rectAt(Sampler src, float aspect, float size, float edge, vec2 centre) {
  vec4 e = samplerExtent(src);
  vec2 off = abs((destCoord() - e.xy) / e.zw - centre);
  float across = e.w / max(e.z, 1.0e-6) * aspect;  // widths in units of the height
  return within(off.x, size * across, edge * across) * within(off.y, size, edge);
}
kernel vec4 ZE_FalloffXYPosition_cropRectXY(Sampler src, float mixer, float aspect, float size, float edge,
                                            vec2 centre) {
  vec4 p = sampleImage(src, destCoord());
  return mix(p, p * rectAt(src, aspect, size, edge, centre), mixer);
}
kernel vec4 ZE_FalloffXYPosition_cropRectXYReverse(Sampler src, float mixer, float aspect, float size, float edge,
                                                   vec2 centre) {
  vec4 p = sampleImage(src, destCoord());
  return mix(p, p * (1.0 - rectAt(src, aspect, size, edge, centre)), mixer);
}
