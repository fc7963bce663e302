// Kernels of ZEEdgeDetect: light lines where the brightness changes. The
// width argument (0 ... 0.01) is the reach of the edge test as a share of
// the picture's width, one pixel at the least; reduce raises the level an
// edge needs to show.
float edgeLuma(vec4 c) {
  return dot(c.rgb, vec3(0.2126, 0.7152, 0.0722));
}
float edgeStrength(Sampler src, vec2 p, float width) {
  vec4 e = samplerExtent(src);
  float d = max(width * e.z, 1.0);
  float tl = edgeLuma(sampleImage(src, p + vec2(-d, d))), t = edgeLuma(sampleImage(src, p + vec2(0.0, d)));
  float tr = edgeLuma(sampleImage(src, p + vec2(d, d))), l = edgeLuma(sampleImage(src, p + vec2(-d, 0.0)));
  float r = edgeLuma(sampleImage(src, p + vec2(d, 0.0))), bl = edgeLuma(sampleImage(src, p + vec2(-d, -d)));
  float b = edgeLuma(sampleImage(src, p + vec2(0.0, -d))), br = edgeLuma(sampleImage(src, p + vec2(d, -d)));
  float gx = (tr + 2.0 * r + br) - (tl + 2.0 * l + bl);
  float gy = (tl + 2.0 * t + tr) - (bl + 2.0 * b + br);
  return length(vec2(gx, gy)) * 0.25;
}
kernel vec4 ZE_EdgeDetect_edgeDetect(Sampler src, float mixer, float width, float reduce) {
  vec2 p = destCoord();
  vec4 c = sampleImage(src, p);
  float edge = smoothstep(reduce * 0.5, reduce * 0.5 + 0.1, edgeStrength(src, p, width));
  return mix(c, vec4(vec3(edge), 1.0) * c.a, mixer);
}
