// Kernels of ZEChromaticAberration: red pushed out from the middle, blue
// pulled in, past `start` (0 ... 1 of the half diagonal); `blur` is the
// spread in thousandths of the size, over `samples` reads per channel.
kernel vec4 ZE_ChromaticAberration_transverseChromaticAberration(Sampler src, vec2 size, float samples,
                                                                 float start, float blur, float mixer) {
  vec4 e = samplerExtent(src);
  vec2 p = destCoord();
  vec2 centre = e.xy + 0.5 * size;
  vec2 d = p - centre;
  float r = length(d / max(0.5 * size, vec2(1.0)));
  float strength = max(r - start, 0.0) * (0.002 + blur * 0.0005);
  float n = clamp(floor(samples), 1.0, 20.0);
  vec3 sum = vec3(0.0);
  float alpha = 0.0;
  for (float i = 0.0; i < n; i += 1.0) {
    float t = n > 1.0 ? i / (n - 1.0) : 1.0;
    float k = strength * t;
    sum.r += sampleImage(src, centre + d * (1.0 + k)).r;
    vec4 g = sampleImage(src, p);
    sum.g += g.g;
    alpha += g.a;
    sum.b += sampleImage(src, centre + d * (1.0 - k)).b;
  }
  vec4 fringed = vec4(sum / n, alpha / n);
  return mix(sampleImage(src, p), fringed, mixer);
}
