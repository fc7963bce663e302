// Kernels of ZEGobo: black and white. The grey is the channels weighted by
// (red, green, blue) (the luma weights when all three are 0); `intensity`
// hardens it from grey towards pure black and white.
kernel vec4 ZE_Gobo_blackAndWhite(Sampler src, float mixer, float intensity, float red, float green, float blue) {
  vec4 p = sampleImage(src, destCoord());
  vec3 c = p.a > 0.0 ? p.rgb / p.a : vec3(0.0);
  vec3 w = max(vec3(red, green, blue), 0.0);
  float sum = w.r + w.g + w.b;
  float grey = sum > 0.0 ? dot(c, w) / sum : dot(c, vec3(0.2126, 0.7152, 0.0722));
  float bw = mix(grey, step(0.5, grey), clamp(intensity, 0.0, 1.0));
  return mix(p, vec4(vec3(bw) * p.a, p.a), mixer);
}
