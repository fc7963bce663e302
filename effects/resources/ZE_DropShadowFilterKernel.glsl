// Kernels of ZEDropShadow: the picture over its shadow. The shadow is the
// picture's alpha moved by `offset` pixels, `level` dark (0 none, 1 black),
// softened over `blur` pixels.
float shadowAlpha(Sampler src, vec2 p, float blur) {
  if (blur <= 0.0) return sampleImage(src, p).a;
  float sum = 0.0;
  for (int i = -2; i <= 2; ++i)
    for (int j = -2; j <= 2; ++j) sum += sampleImage(src, p + vec2(float(i), float(j)) * blur * 0.5).a;
  return sum / 25.0;
}
kernel vec4 ZE_DropShadow_dropShadow(Sampler src, vec2 offset, float level, float blur) {
  vec2 p = destCoord();
  vec4 top = sampleImage(src, p);
  vec4 shadow = vec4(0.0, 0.0, 0.0, shadowAlpha(src, p - offset, blur) * clamp(level, 0.0, 1.0));
  return top + shadow * (1.0 - top.a);
}
