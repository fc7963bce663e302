// Kernels of ZEChromaKeyXY: the key colour is the picture's own at (x, y),
// each 0 ... 1 across its extent; `tolerance` widens the keyed range and
// `amount` sets how far keyed pixels go transparent.
kernel vec4 ZE_ChromaKeyXY_chromaKey_XYpos(Sampler src, float tolerance, float amount, float x, float y) {
  vec4 e = samplerExtent(src);
  vec2 at = e.xy + clamp(vec2(x, y), 0.0, 1.0) * e.zw;
  vec4 k = sampleImage(src, clamp(at, e.xy + 0.5, e.xy + e.zw - 0.5));
  vec4 p = sampleImage(src, destCoord());
  vec3 key = k.a > 0.0 ? k.rgb / k.a : vec3(0.0);
  vec3 c = p.a > 0.0 ? p.rgb / p.a : vec3(0.0);
  float keyed = 1.0 - smoothstep(tolerance, tolerance + 0.05, distance(c, key) / 1.7320508);
  return p * (1.0 - clamp(amount, 0.0, 1.0) * keyed);
}
