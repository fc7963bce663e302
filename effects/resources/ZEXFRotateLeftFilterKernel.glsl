// Kernels of ZEXFRotateLeft. Geometry follows the outgoing picture's extent
// e; the incoming picture is drawn in the same frame.
// Rotations: the outgoing picture folds away to one side while the incoming
// one unfolds from the other. Centre turns: a picture turns about the centre
// line, edge on at the middle of the transition. Pushes: the incoming
// picture pushes the outgoing one out.
const float kTiny = 1.0e-6;

// One picture squeezed into [from, from + size) along the axis.
float unsqueeze(float x, float from, float size, float full) {
  return from + (x - from) / max(size, kTiny) * full;
}

kernel vec4 ZEXFRotateLeft_rotateLeft(Sampler a, Sampler b, float p) {
  vec4 e = samplerExtent(a);
  vec2 d = destCoord();
  float edge = e.x + (1.0 - p) * e.z;
  if (d.x < edge) return sampleImage(a, vec2(unsqueeze(d.x, e.x, 1.0 - p, 1.0), d.y));
  return sampleImage(b, vec2(e.x + (d.x - edge) / max(p, kTiny), d.y));
}
kernel vec4 ZEXFRotateLeft_rotateRight(Sampler a, Sampler b, float p) {
  vec4 e = samplerExtent(a);
  vec2 d = destCoord();
  float edge = e.x + p * e.z;
  if (d.x < edge) return sampleImage(b, vec2(unsqueeze(d.x, e.x, p, 1.0), d.y));
  return sampleImage(a, vec2(e.x + (d.x - edge) / max(1.0 - p, kTiny), d.y));
}
kernel vec4 ZEXFRotateLeft_rotateDown(Sampler a, Sampler b, float p) {
  vec4 e = samplerExtent(a);
  vec2 d = destCoord();
  float edge = e.y + (1.0 - p) * e.w;
  if (d.y < edge) return sampleImage(a, vec2(d.x, unsqueeze(d.y, e.y, 1.0 - p, 1.0)));
  return sampleImage(b, vec2(d.x, e.y + (d.y - edge) / max(p, kTiny)));
}
kernel vec4 ZEXFRotateLeft_rotateUp(Sampler a, Sampler b, float p) {
  vec4 e = samplerExtent(a);
  vec2 d = destCoord();
  float edge = e.y + p * e.w;
  if (d.y < edge) return sampleImage(b, vec2(d.x, unsqueeze(d.y, e.y, p, 1.0)));
  return sampleImage(a, vec2(d.x, e.y + (d.y - edge) / max(1.0 - p, kTiny)));
}
// The outgoing picture narrows to the vertical centre line, then the
// incoming one widens from it.
kernel vec4 ZEXFRotateLeft_centerVertical(Sampler a, Sampler b, float p) {
  vec4 e = samplerExtent(a);
  vec2 d = destCoord();
  float cx = e.x + e.z * 0.5;
  float s = p < 0.5 ? 1.0 - 2.0 * p : 2.0 * p - 1.0;
  if (abs(d.x - cx) >= s * e.z * 0.5) return vec4(0.0);
  vec2 q = vec2(cx + (d.x - cx) / max(s, kTiny), d.y);
  return p < 0.5 ? sampleImage(a, q) : sampleImage(b, q);
}
// The same about the horizontal centre line.
kernel vec4 ZEXFRotateLeft_centerHorizontal(Sampler a, Sampler b, float p) {
  vec4 e = samplerExtent(a);
  vec2 d = destCoord();
  float cy = e.y + e.w * 0.5;
  float s = p < 0.5 ? 1.0 - 2.0 * p : 2.0 * p - 1.0;
  if (abs(d.y - cy) >= s * e.w * 0.5) return vec4(0.0);
  vec2 q = vec2(d.x, cy + (d.y - cy) / max(s, kTiny));
  return p < 0.5 ? sampleImage(a, q) : sampleImage(b, q);
}
kernel vec4 ZEXFRotateLeft_pushRight(Sampler a, Sampler b, float p) {
  vec4 e = samplerExtent(a);
  vec2 d = destCoord();
  if (d.x < e.x + p * e.z) return sampleImage(b, vec2(d.x + (1.0 - p) * e.z, d.y));
  return sampleImage(a, vec2(d.x - p * e.z, d.y));
}
kernel vec4 ZEXFRotateLeft_pushLeft(Sampler a, Sampler b, float p) {
  vec4 e = samplerExtent(a);
  vec2 d = destCoord();
  if (d.x >= e.x + (1.0 - p) * e.z) return sampleImage(b, vec2(d.x - (1.0 - p) * e.z, d.y));
  return sampleImage(a, vec2(d.x + p * e.z, d.y));
}
kernel vec4 ZEXFRotateLeft_pushDown(Sampler a, Sampler b, float p) {
  vec4 e = samplerExtent(a);
  vec2 d = destCoord();
  if (d.y >= e.y + (1.0 - p) * e.w) return sampleImage(b, vec2(d.x, d.y - (1.0 - p) * e.w));
  return sampleImage(a, vec2(d.x, d.y + p * e.w));
}
kernel vec4 ZEXFRotateLeft_pushUp(Sampler a, Sampler b, float p) {
  vec4 e = samplerExtent(a);
  vec2 d = destCoord();
  if (d.y < e.y + p * e.w) return sampleImage(b, vec2(d.x, d.y + (1.0 - p) * e.w));
  return sampleImage(a, vec2(d.x, d.y - p * e.w));
}
