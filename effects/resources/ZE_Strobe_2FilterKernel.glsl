// Kernels of ZE_Strobe_2: (picture, mixer, frequency, speed, range, time).
// Each wave goes through one cycle as time * frequency * speed goes from 0 to
// 1 (the caller hands the time reduced by a cycle); `range` shapes the held
// waves: the share of the cycle the picture is on runs from 0.02 at -1 to
// 0.98 at 2 (half at 0.5).
float strobePhase(float t, float f, float v) {
  return fract(t * f * v);
}
float strobeDuty(float range) {
  return clamp((range + 1.0) / 3.0, 0.02, 0.98);
}
vec4 strobeLevel(Sampler src, float mixer, float level) {
  vec4 c = sampleImage(src, destCoord());
  return mix(c, vec4(c.rgb * level, c.a), mixer);
}
kernel vec4 ZE_Strobe_2_squareEqual(Sampler src, float mixer, float f, float v, float range, float t) {
  return strobeLevel(src, mixer, step(strobePhase(t, f, v), 0.5));
}
kernel vec4 ZE_Strobe_2_squareHoldOn(Sampler src, float mixer, float f, float v, float range, float t) {
  return strobeLevel(src, mixer, step(strobePhase(t, f, v), strobeDuty(range)));
}
kernel vec4 ZE_Strobe_2_squareHoldOff(Sampler src, float mixer, float f, float v, float range, float t) {
  return strobeLevel(src, mixer, 1.0 - step(strobePhase(t, f, v), 1.0 - strobeDuty(range)));
}
kernel vec4 ZE_Strobe_2_sineEqual(Sampler src, float mixer, float f, float v, float range, float t) {
  float s = 0.5 + 0.5 * sin(6.283185307179586 * strobePhase(t, f, v));
  return strobeLevel(src, mixer, s);
}
// A sine that holds full on for the duty share of the cycle.
kernel vec4 ZE_Strobe_2_sineHold(Sampler src, float mixer, float f, float v, float range, float t) {
  float ph = strobePhase(t, f, v), duty = strobeDuty(range);
  float s = ph < duty ? 1.0 : 0.5 + 0.5 * cos(6.283185307179586 * (ph - duty) / (1.0 - duty));
  return strobeLevel(src, mixer, s);
}
// |sin|: two humps a cycle, lifted by range (-1 ... 1).
kernel vec4 ZE_Strobe_2_sineAbsHumps(Sampler src, float mixer, float f, float v, float range, float t) {
  float s = abs(sin(6.283185307179586 * strobePhase(t, f, v)));
  return strobeLevel(src, mixer, clamp(s + 0.5 * range, 0.0, 1.0));
}
kernel vec4 ZE_Strobe_2_sineAbsHumpsInvert(Sampler src, float mixer, float f, float v, float range, float t) {
  float s = 1.0 - abs(sin(6.283185307179586 * strobePhase(t, f, v)));
  return strobeLevel(src, mixer, clamp(s + 0.5 * range, 0.0, 1.0));
}
// Snapped to black at the start of the cycle, through the picture to white.
kernel vec4 ZE_Strobe_2_snapBlackfadeWhite(Sampler src, float mixer, float f, float v, float range, float t) {
  vec4 c = sampleImage(src, destCoord());
  float ph = strobePhase(t, f, v);
  vec3 shown = ph < 0.5 ? c.rgb * (2.0 * ph) : mix(c.rgb, vec3(c.a), 2.0 * ph - 1.0);
  return mix(c, vec4(shown, c.a), mixer);
}
kernel vec4 ZE_Strobe_2_snapWhiteFadeBlack(Sampler src, float mixer, float f, float v, float range, float t) {
  vec4 c = sampleImage(src, destCoord());
  float ph = strobePhase(t, f, v);
  vec3 shown = ph < 0.5 ? mix(vec3(c.a), c.rgb, 2.0 * ph) : c.rgb * (2.0 - 2.0 * ph);
  return mix(c, vec4(shown, c.a), mixer);
}
