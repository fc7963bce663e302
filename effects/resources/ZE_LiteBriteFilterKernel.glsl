// Kernels of ZELiteBrite: each cell of `cell` pixels shows the colour at its
// middle as a round light of `radius` pixels, softened over a pixel, dark
// between the lights.
kernel vec4 ZE_LiteBrite_ledWall(Sampler src, float mixer, vec2 cell, float radius) {
  vec4 e = samplerExtent(src);
  vec2 p = destCoord();
  vec2 size = max(cell, vec2(1.0));
  vec2 index = floor((p - e.xy) / size);
  vec2 middle = e.xy + (index + 0.5) * size;
  vec4 c = sampleImage(src, middle);
  float light = 1.0 - smoothstep(radius - 0.5, radius + 0.5, distance(p, middle));
  return mix(sampleImage(src, p), c * light, mixer);
}
