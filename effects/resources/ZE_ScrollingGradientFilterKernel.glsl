// Kernels of ZE_ScrollingGradient: (picture, phase, p1, p2, p3). The picture
// gives only the extent.
//
// The phase moves each pattern by one whole repeat per period below, so the
// pattern comes back exactly when the phase grows by its period; the caller
// reduces the phase so.
const float ZE_ScrollingGradient_scrollingGradientHorizontal_1_period = 75.0;
const float ZE_ScrollingGradient_scrollingGradientHorizontal_2_period = 75.0;
const float ZE_ScrollingGradient_scrollingGradientVertical_1_period = 75.0;
const float ZE_ScrollingGradient_scrollingGradientVertical_2_period = 75.0;
const float ZE_ScrollingGradient_scrollingRainbow_1_period = 16.25;
const float ZE_ScrollingGradient_scrollingRainbow_2_period = 16.25;
const float ZE_ScrollingGradient_concentricCircles_1_period = 75.0;
const float ZE_ScrollingGradient_concentricCircles_2_period = 75.0;
const float ZE_ScrollingGradient_concentricCircles_3_period = 75.0;
const float ZE_ScrollingGradient_concentricCircles_4_period = 75.0;
const float ZE_ScrollingGradient_coloredCircles_period = 25.0;
const float ZE_ScrollingGradient_concentricSquares_period = 1.0;
const float ZE_ScrollingGradient_coloredConcentricSquircles_period = 12.5;

vec3 hueColour(float h) {
  vec3 k = clamp(abs(fract(h + vec3(0.0, 2.0, 1.0) / 3.0) * 6.0 - 3.0) - 1.0, 0.0, 1.0);
  return k;
}
vec4 opaque(vec3 c) {
  return vec4(clamp(c, 0.0, 1.0), 1.0);
}
// Position in the extent, 0 ... 1 each way.
vec2 place(Sampler src) {
  vec4 e = samplerExtent(src);
  return (destCoord() - e.xy) / max(e.zw, vec2(1.0));
}
// Position from the centre in units of half the extent's height.
vec2 fromCentre(Sampler src) {
  vec4 e = samplerExtent(src);
  return (destCoord() - e.xy - e.zw * 0.5) / max(e.w * 0.5, 1.0);
}
float triangleWave(float g) {
  return 1.0 - abs(2.0 * g - 1.0);
}

// Bands of p1 per cent of the extent; p2 shapes the ramp.
float band(float x, float phase, float width, float edge) {
  return fract(x / (max(width, 0.1) * 0.01) - phase);
}
kernel vec4 ZE_ScrollingGradient_scrollingGradientHorizontal_1(Sampler src, float phase, float p1, float p2,
                                                               float p3) {
  float g = band(place(src).x, phase / ZE_ScrollingGradient_scrollingGradientHorizontal_1_period, p1, p2);
  return opaque(vec3(pow(g, max(p2, 0.01))));
}
kernel vec4 ZE_ScrollingGradient_scrollingGradientHorizontal_2(Sampler src, float phase, float p1, float p2,
                                                               float p3) {
  float g = band(place(src).x, phase / ZE_ScrollingGradient_scrollingGradientHorizontal_2_period, p1, p2);
  return opaque(vec3(pow(triangleWave(g), max(p2, 0.01))));
}
kernel vec4 ZE_ScrollingGradient_scrollingGradientVertical_1(Sampler src, float phase, float p1, float p2,
                                                             float p3) {
  float g = band(place(src).y, phase / ZE_ScrollingGradient_scrollingGradientVertical_1_period, p1, p2);
  return opaque(vec3(pow(g, max(p2, 0.01))));
}
kernel vec4 ZE_ScrollingGradient_scrollingGradientVertical_2(Sampler src, float phase, float p1, float p2,
                                                             float p3) {
  float g = band(place(src).y, phase / ZE_ScrollingGradient_scrollingGradientVertical_2_period, p1, p2);
  return opaque(vec3(pow(triangleWave(g), max(p2, 0.01))));
}

// p1 rainbows across the extent.
kernel vec4 ZE_ScrollingGradient_scrollingRainbow_1(Sampler src, float phase, float p1, float p2, float p3) {
  return opaque(hueColour(fract(place(src).x * p1 - phase / ZE_ScrollingGradient_scrollingRainbow_1_period)));
}
kernel vec4 ZE_ScrollingGradient_scrollingRainbow_2(Sampler src, float phase, float p1, float p2, float p3) {
  return opaque(hueColour(fract(place(src).y * p1 - phase / ZE_ScrollingGradient_scrollingRainbow_2_period)));
}

// Rings moving outwards: p3 / 4 rings per half height, p1 their width, p2 their edge.
float rings(Sampler src, float phase, float count) {
  return fract(length(fromCentre(src)) * count * 0.25 - phase);
}
kernel vec4 ZE_ScrollingGradient_concentricCircles_1(Sampler src, float phase, float p1, float p2, float p3) {
  float g = rings(src, phase / ZE_ScrollingGradient_concentricCircles_1_period, p3);
  return opaque(vec3(pow(triangleWave(g), max(p2, 0.01) / max(p1, 0.01))));
}
kernel vec4 ZE_ScrollingGradient_concentricCircles_2(Sampler src, float phase, float p1, float p2, float p3) {
  float g = rings(src, phase / ZE_ScrollingGradient_concentricCircles_2_period, p3);
  return opaque(vec3(1.0 - pow(triangleWave(g), max(p2, 0.01) / max(p1, 0.01))));
}
kernel vec4 ZE_ScrollingGradient_concentricCircles_3(Sampler src, float phase, float p1, float p2, float p3) {
  float g = rings(src, phase / ZE_ScrollingGradient_concentricCircles_3_period, p3);
  float duty = clamp(p1, 0.0, 1.0) * 0.5, soft = 0.02 * max(p2, 0.01);
  return opaque(vec3(1.0 - smoothstep(duty - soft, duty + soft, abs(g - 0.5))));
}
kernel vec4 ZE_ScrollingGradient_concentricCircles_4(Sampler src, float phase, float p1, float p2, float p3) {
  // Rings stretched to the extent's shape.
  float r = length(place(src) - 0.5) * 2.0;
  float g = fract(r * p3 * 0.25 - phase / ZE_ScrollingGradient_concentricCircles_4_period);
  return opaque(vec3(clamp(pow(triangleWave(g), max(p2, 0.01)) * max(p1, 0.0), 0.0, 1.0)));
}

// Rainbow rings p3 / 10 pixels apart.
kernel vec4 ZE_ScrollingGradient_coloredCircles(Sampler src, float phase, float p1, float p2, float p3) {
  vec4 e = samplerExtent(src);
  float r = length(destCoord() - e.xy - e.zw * 0.5);
  return opaque(hueColour(fract(r / max(p3 * 0.1, 1.0) - phase / ZE_ScrollingGradient_coloredCircles_period)));
}

// Squares p3 half heights apart with dark lines of half width p1, edge p2.
kernel vec4 ZE_ScrollingGradient_concentricSquares(Sampler src, float phase, float p1, float p2, float p3) {
  vec2 c = abs(fromCentre(src));
  float g = fract(max(c.x, c.y) / max(p3, 0.01) - phase / ZE_ScrollingGradient_concentricSquares_period);
  return opaque(vec3(smoothstep(p1, p1 + max(p2, 1.0e-3), abs(g - 0.5))));
}

// Rainbow rounded squares, p3 sets their spacing.
kernel vec4 ZE_ScrollingGradient_coloredConcentricSquircles(Sampler src, float phase, float p1, float p2,
                                                            float p3) {
  vec2 c = fromCentre(src);
  vec2 c2 = c * c;
  float r = pow(dot(c2, c2), 0.25);
  float g = fract(r / max(p3 * 10.0, 0.01) - phase / ZE_ScrollingGradient_coloredConcentricSquircles_period);
  return opaque(hueColour(g));
}
