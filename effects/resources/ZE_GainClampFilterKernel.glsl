// Kernels of ZE_GainClamp: levels limited by red, green and blue limits
// (0 ... 1; 1 changes nothing).
vec3 straight(vec4 p) {
  return p.a > 0.0 ? p.rgb / p.a : vec3(0.0);
}
// A channel above its limit goes dark.
kernel vec4 ZE_GainClamp_gainThreshold(Sampler src, float red, float green, float blue) {
  vec4 p = sampleImage(src, destCoord());
  vec3 c = straight(p);
  return vec4(c * (1.0 - step(vec3(red, green, blue) + 1.0e-4, c)) * p.a, p.a);
}
// Each channel held at its limit.
kernel vec4 ZE_GainClamp_gainClamp(Sampler src, float red, float green, float blue) {
  vec4 p = sampleImage(src, destCoord());
  return vec4(min(straight(p), vec3(red, green, blue)) * p.a, p.a);
}
// The whole colour scaled down until every channel is within its limit:
// the value drops, hue and saturation stay.
kernel vec4 ZE_GainClamp_hybridHSVgainClamp(Sampler src, float red, float green, float blue) {
  vec4 p = sampleImage(src, destCoord());
  vec3 c = straight(p), limit = max(vec3(red, green, blue), vec3(0.0));
  vec3 room = mix(vec3(1.0), limit / max(c, vec3(1.0e-6)), step(limit, c));
  return vec4(c * min(1.0, min(room.r, min(room.g, room.b))) * p.a, p.a);
}
