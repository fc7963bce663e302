// Kernels of ZELattice: (picture, mixer, segments, thickness, aspect).
// `segments` square cells up the picture (aspect times as many across),
// their lines `thickness` percent of a cell thick (a hairline at 0).
float latticeLine(Sampler src, float segments, float thickness, float aspect) {
  vec4 e = samplerExtent(src);
  vec2 uv = (destCoord() - e.xy) / max(e.zw, vec2(1.0));
  float n = max(floor(segments), 1.0);
  vec2 cells = vec2(n * (aspect > 0.0 && aspect < 1.0e6 ? aspect : 1.0), n);
  vec2 f = fract(uv * cells);
  vec2 d = min(f, 1.0 - f) * e.zw / cells;  // pixels to the nearest line
  float half_ = max(thickness * 0.01 * e.w / n, 0.5);
  return 1.0 - smoothstep(half_ - 0.5, half_ + 0.5, min(d.x, d.y));
}
// Dark lines: the picture shows through the cells.
kernel vec4 ZE_Lattice_negLattice(Sampler src, float mixer, float segments, float thickness, float aspect) {
  vec4 c = sampleImage(src, destCoord());
  return mix(c, c * (1.0 - latticeLine(src, segments, thickness, aspect)), mixer);
}
// The picture only on the lines.
kernel vec4 ZE_Lattice_posLattice(Sampler src, float mixer, float segments, float thickness, float aspect) {
  vec4 c = sampleImage(src, destCoord());
  return mix(c, c * latticeLine(src, segments, thickness, aspect), mixer);
}
