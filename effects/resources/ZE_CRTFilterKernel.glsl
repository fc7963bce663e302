// Kernels of ZE_CRT.
//
// The scan lines move one spacing each time their phase grows by the
// period, so the lines repeat exactly over it; the caller reduces the phase
// so.
const float ZE_CRT_crtLines_period = 640.0;

// The RGB pattern: columns `size` pixels wide show red, green and blue in
// turn, rows broken every `cell` pixels by a dark line.
kernel vec4 ZE_CRT_crtRGB(Sampler src, float size, float cell) {
  vec2 p = destCoord();
  vec4 c = sampleImage(src, p);
  float column = mod(floor(p.x / max(size, 1.0)), 3.0);
  vec3 mask = vec3(column < 0.5 ? 1.0 : 0.35, abs(column - 1.0) < 0.5 ? 1.0 : 0.35, column > 1.5 ? 1.0 : 0.35);
  float row = mod(p.y, max(cell, 1.0)) < 1.0 ? 0.6 : 1.0;
  return vec4(c.rgb * mask * row * 1.6, c.a);
}
// Bright bands `stripe` of each `spacing` pixels, moving with the phase,
// over the noise by `amount`.
color_kernel vec4 ZE_CRT_crtLines(Sample rgb, Sample noise, float phase, float spacing, float stripe,
                                  float amount) {
  float u = fract(destCoord().y / max(spacing, 1.0) + phase / ZE_CRT_crtLines_period);
  float band = u < stripe ? 1.0 : 0.7;
  vec3 c = clamp(rgb.rgb * band + (noise.r - 0.5) * amount * rgb.a, 0.0, 1.0);
  return vec4(c, rgb.a);
}
// The curved glass: the picture pulled in towards the corners; a larger
// warp bends less.
warp_kernel vec2 ZE_CRT_crtWarp(vec2 size, float warp) {
  vec2 s = max(size, vec2(1.0));
  vec2 uv = destCoord() / s * 2.0 - 1.0;
  uv *= 1.0 + (uv.yx * uv.yx) / max(warp * warp, 1.0);
  return (uv + 1.0) * 0.5 * s;
}
