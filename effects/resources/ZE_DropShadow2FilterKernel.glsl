// Kernels of ZEDropShadow2: the picture over a shadow towards one corner.
// Within its band of 64 the mode sets the distance (up to 2 percent of the
// picture's diagonal); level is how dark the shadow is.
vec4 shadowToward(Sampler src, vec2 direction, float mode, float level) {
  vec4 e = samplerExtent(src);
  float distance = mod(max(mode, 0.0), 64.0) / 64.0 * 0.02 * length(e.zw) + 1.0;
  vec2 p = destCoord();
  vec4 top = sampleImage(src, p);
  float a = sampleImage(src, p - direction * distance).a * clamp(level, 0.0, 1.0);
  return top + vec4(0.0, 0.0, 0.0, a) * (1.0 - top.a);
}
kernel vec4 ZE_DropShadow2_bottomRight(Sampler src, float mode, float level) {
  return shadowToward(src, vec2(0.7071, -0.7071), mode, level);
}
kernel vec4 ZE_DropShadow2_bottomLeft(Sampler src, float mode, float level) {
  return shadowToward(src, vec2(-0.7071, -0.7071), mode, level);
}
kernel vec4 ZE_DropShadow2_topLeft(Sampler src, float mode, float level) {
  return shadowToward(src, vec2(-0.7071, 0.7071), mode, level);
}
kernel vec4 ZE_DropShadow2_topRight(Sampler src, float mode, float level) {
  return shadowToward(src, vec2(0.7071, 0.7071), mode, level);
}
