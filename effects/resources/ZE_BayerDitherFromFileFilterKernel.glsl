// Kernels of ZE_BayerDitherFromFile: (pattern, picture, scale, brightness).
// The pattern tiles the picture, each of its pixels `scale` picture pixels
// wide (one at the least); each channel of the picture, times `brightness`
// over two, is on where it passes the pattern's threshold and off below it.
kernel vec4 ZE_BayerDitherFromFile_bayerDither(Sampler pattern, Sampler src, float scale, float brightness) {
  vec2 p = destCoord();
  vec4 c = sampleImage(src, p);
  vec4 pe = samplerExtent(pattern);
  if (pe.z <= 0.0 || pe.w <= 0.0) return c;
  vec2 cell = floor(p / max(scale, 1.0));
  vec2 q = pe.xy + mod(cell, pe.zw) + 0.5;
  float threshold = dot(sampleImage(pattern, q).rgb, vec3(1.0 / 3.0));
  vec3 straight = c.a > 0.0 ? c.rgb / c.a : vec3(0.0);
  vec3 on = step(vec3(threshold), clamp(straight * brightness * 0.5, 0.0, 1.0));
  return vec4(on * c.a, c.a);
}
