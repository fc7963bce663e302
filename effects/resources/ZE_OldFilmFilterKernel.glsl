// Kernels of ZEOldFilm: (picture, grain, mixer, phase, spacing, scratch
// width, unused). The phase (0 ... 2 pi) places the scratches afresh each
// frame; about one scratch for every `spacing` tenths of the width, each
// `width` (a share of the width, 1e-5 a unit) wide. The picture is toned
// sepia and its brightness shaken by the grain.
float filmHash(float n) {
  return fract(sin(n * 12.9898 + 4.1414) * 43758.5453);
}
kernel vec4 ZE_OldFilm_oldFilm(Sampler src, Sampler grain, float mixer, float phase, float spacing, float width,
                               float unused) {
  vec4 e = samplerExtent(src);
  vec2 p = destCoord();
  vec4 c = sampleImage(src, p);
  float luma = dot(c.rgb, vec3(0.2126, 0.7152, 0.0722));
  vec3 sepia = luma * vec3(1.07, 0.74, 0.43);
  float g = sampleImage(grain, p).r;
  vec3 film = sepia * (0.85 + 0.3 * g);
  float u = (p.x - e.x) / max(e.z, 1.0);
  float lines = clamp(10.0 / max(spacing, 0.1), 1.0, 100.0);
  float scratch = 0.0;
  for (float i = 0.0; i < 100.0; i += 1.0) {
    if (i >= lines) break;
    float x = filmHash(i + phase * 7.0);
    float shown = step(0.6, filmHash(i * 3.1 + phase));
    scratch = max(scratch, shown * (1.0 - smoothstep(0.0, max(width, 1.0 / max(e.z, 1.0)), abs(u - x))));
  }
  film = mix(film, vec3(0.9), scratch * 0.8);
  return mix(c, vec4(clamp(film, 0.0, 1.0) * c.a, c.a), mixer);
}
