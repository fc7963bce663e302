// Kernels of ZEXFSlides. The picture is cut into strips; strip i starts
// spread * i / n later than the first, and every strip has arrived at 1.
float stripProgress(float p, float position, float divisions, float spread) {
  float n = clamp(floor(divisions), 1.0, 4096.0);
  float s = clamp(spread, 0.0, 1.0);
  float i = clamp(floor(position * n), 0.0, n - 1.0);
  float delay = s * i / n, last = s * (n - 1.0) / n;
  return clamp((p - delay) / (1.0 - last), 0.0, 1.0);
}
// Strips stacked up the picture; the incoming picture slides in from the right.
kernel vec4 ZEXFSlides_xLeft(Sampler a, Sampler b, float p, float divisions, float spread) {
  vec4 e = samplerExtent(a);
  vec2 d = destCoord();
  float t = stripProgress(p, (d.y - e.y) / max(e.w, 1.0e-6), divisions, spread);
  float shift = (1.0 - t) * e.z;
  return d.x >= e.x + shift ? sampleImage(b, vec2(d.x - shift, d.y)) : sampleImage(a, d);
}
// Opening from the vertical centre line.
kernel vec4 ZEXFSlides_xCenter(Sampler a, Sampler b, float p, float divisions, float spread) {
  vec4 e = samplerExtent(a);
  vec2 d = destCoord();
  float t = stripProgress(p, (d.y - e.y) / max(e.w, 1.0e-6), divisions, spread);
  bool inside = t >= 1.0 || abs(d.x - e.x - e.z * 0.5) < t * e.z * 0.5;
  return inside ? sampleImage(b, d) : sampleImage(a, d);
}
// Strips side by side; the incoming picture slides down from the top.
kernel vec4 ZEXFSlides_yDown(Sampler a, Sampler b, float p, float divisions, float spread) {
  vec4 e = samplerExtent(a);
  vec2 d = destCoord();
  float t = stripProgress(p, (d.x - e.x) / max(e.z, 1.0e-6), divisions, spread);
  float shift = (1.0 - t) * e.w;
  return d.y >= e.y + shift ? sampleImage(b, vec2(d.x, d.y - shift)) : sampleImage(a, d);
}
// ... or up from the bottom.
kernel vec4 ZEXFSlides_yUp(Sampler a, Sampler b, float p, float divisions, float spread) {
  vec4 e = samplerExtent(a);
  vec2 d = destCoord();
  float t = stripProgress(p, (d.x - e.x) / max(e.z, 1.0e-6), divisions, spread);
  float shift = (1.0 - t) * e.w;
  return d.y < e.y + e.w - shift ? sampleImage(b, vec2(d.x, d.y + shift)) : sampleImage(a, d);
}
// Opening from the horizontal centre line.
kernel vec4 ZEXFSlides_yCenter(Sampler a, Sampler b, float p, float divisions, float spread) {
  vec4 e = samplerExtent(a);
  vec2 d = destCoord();
  float t = stripProgress(p, (d.x - e.x) / max(e.z, 1.0e-6), divisions, spread);
  bool inside = t >= 1.0 || abs(d.y - e.y - e.w * 0.5) < t * e.w * 0.5;
  return inside ? sampleImage(b, d) : sampleImage(a, d);
}
// Opening from the centre in both directions.
kernel vec4 ZEXFSlides_xyCenter(Sampler a, Sampler b, float p, float divisions, float spread) {
  vec4 e = samplerExtent(a);
  vec2 d = destCoord();
  float t = stripProgress(p, (d.x - e.x) / max(e.z, 1.0e-6), divisions, spread);
  vec2 off = abs(d - e.xy - e.zw * 0.5);
  bool inside = t >= 1.0 || (off.x < t * e.z * 0.5 && off.y < t * e.w * 0.5);
  return inside ? sampleImage(b, d) : sampleImage(a, d);
}
