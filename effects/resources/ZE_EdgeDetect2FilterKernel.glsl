// Kernels of ZEEdgeDetect2: light lines where the brightness of the copy
// changes, over the copy's own colours dimmed by `reduceBright`; `smoothing`
// widens the edge's soft shoulder. The copy comes twice: once for the edges,
// once for the colours beneath them.
float edge2Luma(vec4 c) {
  return dot(c.rgb, vec3(0.2126, 0.7152, 0.0722));
}
kernel vec4 ZE_EdgeDetect2_edgeDetect(Sampler edges, Sampler colours, float mixer, float width, float reduce,
                                      float reduceBright, float smoothing) {
  vec4 e = samplerExtent(edges);
  vec2 p = destCoord();
  float d = max(width * e.z, 1.0);
  float gx = edge2Luma(sampleImage(edges, p + vec2(d, 0.0))) - edge2Luma(sampleImage(edges, p - vec2(d, 0.0)));
  float gy = edge2Luma(sampleImage(edges, p + vec2(0.0, d))) - edge2Luma(sampleImage(edges, p - vec2(0.0, d)));
  float strength = length(vec2(gx, gy));
  float low = reduce * 0.5;
  float edge = smoothstep(low, low + 0.05 + max(smoothing, 0.0) * 0.5, strength);
  vec4 c = sampleImage(colours, p);
  vec3 under = c.rgb * (1.0 - clamp(reduceBright, 0.0, 1.0));
  return mix(c, vec4(max(under, vec3(edge) * c.a), c.a), mixer);
}
