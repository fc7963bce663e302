// Kernels of ZEXFWipes. Each pixel has a place f in 0 ... 1 along its wipe;
// the incoming picture reaches it when the progress passes f, over a soft
// band of width `blur`.
float wipeAmount(float p, float f, float blur) {
  float w = max(blur, 1.0e-4);
  return clamp((p * (1.0 + w) - f) / w, 0.0, 1.0);
}
vec4 wiped(Sampler a, Sampler b, vec2 d, float t) {
  return mix(sampleImage(a, d), sampleImage(b, d), t);
}
float bars(float divisions) {
  return clamp(floor(divisions), 1.0, 4096.0);
}
// Distance from the centre, 1 at the corners.
float radius(vec4 e, vec2 d) {
  vec2 halfSize = e.zw * 0.5;
  return length(d - e.xy - halfSize) / max(length(halfSize), 1.0e-6);
}

// Bars stacked up the picture, wiping across it, every other one the other way.
kernel vec4 ZEXFWipes_horizontalBars(Sampler a, Sampler b, float p, float divisions, float blur) {
  vec4 e = samplerExtent(a);
  vec2 d = destCoord();
  float n = bars(divisions);
  float f = clamp((d.x - e.x) / max(e.z, 1.0e-6), 0.0, 1.0);
  if (mod(floor((d.y - e.y) / max(e.w, 1.0e-6) * n), 2.0) == 1.0) f = 1.0 - f;
  return wiped(a, b, d, wipeAmount(p, f, blur));
}
kernel vec4 ZEXFWipes_verticalBars(Sampler a, Sampler b, float p, float divisions, float blur) {
  vec4 e = samplerExtent(a);
  vec2 d = destCoord();
  float n = bars(divisions);
  float f = clamp((d.y - e.y) / max(e.w, 1.0e-6), 0.0, 1.0);
  if (mod(floor((d.x - e.x) / max(e.z, 1.0e-6) * n), 2.0) == 1.0) f = 1.0 - f;
  return wiped(a, b, d, wipeAmount(p, f, blur));
}
// Rings opening outwards, each from its inner edge.
kernel vec4 ZEXFWipes_circleBars(Sampler a, Sampler b, float p, float divisions, float blur) {
  vec4 e = samplerExtent(a);
  vec2 d = destCoord();
  float f = fract(radius(e, d) * bars(divisions));
  return wiped(a, b, d, wipeAmount(p, f, blur));
}
kernel vec4 ZEXFWipes_circleBarsReverse(Sampler a, Sampler b, float p, float divisions, float blur) {
  vec4 e = samplerExtent(a);
  vec2 d = destCoord();
  float f = 1.0 - fract(radius(e, d) * bars(divisions));
  return wiped(a, b, d, wipeAmount(p, f, blur));
}
// A circle wipe with a ring of colour at its front: `edge` softens the
// outer side of the ring, `innerEdge` its inner side (fractions of the
// ring); ringWidth 1 ... 2 widens the ring.
vec4 ringWipe(Sampler a, Sampler b, vec2 d, float r, float p, float edge, vec3 colour, float ringWidth,
              float innerEdge) {
  float ring = 0.05 * clamp(ringWidth, 1.0, 2.0);
  float outer = max(clamp(edge, 0.0, 0.5) * ring, 1.0e-4);
  float inner = max(clamp(innerEdge, 0.0, 0.5) * ring, 1.0e-4);
  // The front runs far enough that the ring has left the picture at 1.
  float front = p * (1.0 + ring + max(outer, inner));
  float toRing = clamp((front - r) / outer, 0.0, 1.0);
  float toB = clamp((front - ring - r) / inner, 0.0, 1.0);
  vec4 c = mix(sampleImage(a, d), vec4(clamp(colour, 0.0, 1.0), 1.0), toRing);
  return mix(c, sampleImage(b, d), toB);
}
kernel vec4 ZEXFWipes_circleBarsRing(Sampler a, Sampler b, float p, float edge, float red, float green,
                                     float blue, float ringWidth, float innerEdge) {
  vec4 e = samplerExtent(a);
  vec2 d = destCoord();
  return ringWipe(a, b, d, radius(e, d), p, edge, vec3(red, green, blue), ringWidth, innerEdge);
}
kernel vec4 ZEXFWipes_circleBarsRingReverse(Sampler a, Sampler b, float p, float edge, float red, float green,
                                            float blue, float ringWidth, float innerEdge) {
  vec4 e = samplerExtent(a);
  vec2 d = destCoord();
  return ringWipe(a, b, d, 1.0 - radius(e, d), p, edge, vec3(red, green, blue), ringWidth, innerEdge);
}
