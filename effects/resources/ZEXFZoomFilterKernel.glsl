// Kernels of ZEXFZoom, about the centre of the outgoing picture.
// The outgoing picture shrinks away, showing the incoming one behind it.
kernel vec4 ZEXFZoom_zoomOut(Sampler a, Sampler b, float p) {
  vec4 e = samplerExtent(a);
  vec2 d = destCoord(), c = e.xy + e.zw * 0.5;
  float s = 1.0 - p;
  vec2 q = c + (d - c) / max(s, 1.0e-6);
  bool inA = s > 0.0 && q.x >= e.x && q.y >= e.y && q.x < e.x + e.z && q.y < e.y + e.w;
  return inA ? sampleImage(a, q) : sampleImage(b, d);
}
// The incoming picture grows out of the centre over the outgoing one.
kernel vec4 ZEXFZoom_zoomIn(Sampler a, Sampler b, float p) {
  vec4 e = samplerExtent(a);
  vec2 d = destCoord(), c = e.xy + e.zw * 0.5;
  vec2 q = c + (d - c) / max(p, 1.0e-6);
  bool inB = p > 0.0 && q.x >= e.x && q.y >= e.y && q.x < e.x + e.z && q.y < e.y + e.w;
  return inB ? sampleImage(b, q) : sampleImage(a, d);
}
