// The program's own kernels (see layerfx/builtin/BuiltinFilters.h).
// Images are premultiplied; colour work happens on unpremultiplied values.

vec4 zk_unpremultiply(vec4 c) { return c.a > 0.0 ? vec4(c.rgb / c.a, c.a) : vec4(0.0); }
vec4 zk_premultiply(vec4 c) { return vec4(c.rgb * c.a, c.a); }
vec3 zk_brightnessContrast(vec3 c, float brightness, float contrast) {
  return (c - 0.5) * contrast + 0.5 + brightness;
}

kernel vec4 do_nothing_float(Sampler src) { return sampleImage(src, destCoord()); }

color_kernel vec4 zeloLayerRgbbcKernel_half(Sample s, vec3 gain, vec3 lift, float brightness, float contrast) {
  vec4 c = zk_unpremultiply(s);
  vec3 rgb = zk_brightnessContrast(c.rgb * gain + lift, brightness, contrast);
  return zk_premultiply(vec4(clamp(rgb, 0.0, 1.0), c.a));
}

// CIE Yxy around the sRGB primaries.
const mat3 zk_rgbToXyz = mat3(0.4124, 0.2126, 0.0193, 0.3576, 0.7152, 0.1192, 0.1805, 0.0722, 0.9505);
const mat3 zk_xyzToRgb = mat3(3.2406, -0.9689, 0.0557, -1.5372, 1.8758, -0.2040, -0.4986, 0.0415, 1.0570);

kernel vec4 zeloLayerYxyKernel(Sampler src, vec3 shift, float brightness, float contrast) {
  vec4 c = zk_unpremultiply(sampleImage(src, destCoord()));
  vec3 xyz = zk_rgbToXyz * c.rgb;
  float sum = xyz.x + xyz.y + xyz.z;
  vec3 Yxy = sum > 0.0 ? vec3(xyz.y, xyz.x / sum, xyz.y / sum) : vec3(0.0, 0.3127, 0.3290);
  Yxy = vec3(max(Yxy.x * (1.0 + shift.x), 0.0), clamp(Yxy.y + shift.y, 0.001, 0.999), clamp(Yxy.z + shift.z, 0.001, 0.999));
  vec3 back = vec3(Yxy.x * Yxy.y / Yxy.z, Yxy.x, Yxy.x * (1.0 - Yxy.y - Yxy.z) / Yxy.z);
  vec3 rgb = zk_brightnessContrast(zk_xyzToRgb * back, brightness, contrast);
  return zk_premultiply(vec4(clamp(rgb, 0.0, 1.0), c.a));
}

vec3 zk_rgbToHsv(vec3 c) {
  vec4 K = vec4(0.0, -1.0 / 3.0, 2.0 / 3.0, -1.0);
  vec4 p = mix(vec4(c.bg, K.wz), vec4(c.gb, K.xy), step(c.b, c.g));
  vec4 q = mix(vec4(p.xyw, c.r), vec4(c.r, p.yzx), step(p.x, c.r));
  float d = q.x - min(q.w, q.y);
  return vec3(abs(q.z + (q.w - q.y) / (6.0 * d + 1e-10)), d / (q.x + 1e-10), q.x);
}
vec3 zk_hsvToRgb(vec3 c) {
  vec3 p = abs(fract(c.xxx + vec3(1.0, 2.0 / 3.0, 1.0 / 3.0)) * 6.0 - 3.0);
  return c.z * mix(vec3(1.0), clamp(p - 1.0, 0.0, 1.0), c.y);
}

kernel vec4 zeloLayerHsvKernel(Sampler src, vec3 hsv, float brightness, float contrast) {
  vec4 c = zk_unpremultiply(sampleImage(src, destCoord()));
  vec3 h = zk_rgbToHsv(c.rgb);
  h = vec3(fract(h.x + hsv.x), clamp(h.y * hsv.y, 0.0, 1.0), h.z * hsv.z);
  vec3 rgb = zk_brightnessContrast(zk_hsvToRgb(h), brightness, contrast);
  return zk_premultiply(vec4(clamp(rgb, 0.0, 1.0), c.a));
}

// Packed 4:2:2, two channels a pixel: R is Cb on even pixels and Cr on odd
// ones, G is luma. range = (offset, scale, gamma, chroma centre); deint =
// (line offset, flip, 0, 0). The output is re-encoded from the source's
// gamma to the program's 1.8.
vec4 zk_yuv(Sampler src, vec4 range, vec4 deint, vec3 scale, vec3 cb, vec3 cr) {
  vec4 e = samplerExtent(src);
  vec2 p = destCoord();
  if (deint.y != 0.0) p.y = e.y + e.w - (p.y - e.y);
  float x = floor(p.x - e.x);
  float pairX = e.x + x - mod(x, 2.0);
  vec2 here = vec2(p.x, p.y);
  vec4 a = sampleImage(src, vec2(pairX + 0.5, here.y));
  vec4 b = sampleImage(src, vec2(pairX + 1.5, here.y));
  float luma = sampleImage(src, here).g;
  if (deint.x > 0.0) {
    vec2 other = vec2(here.x, clamp(here.y + 1.0, e.y + 0.5, e.y + e.w - 0.5));
    luma = 0.5 * (luma + sampleImage(src, other).g);
  }
  float u = a.r - range.w, v = b.r - range.w;
  vec3 rgb = scale * (luma - range.x) + cb * u + cr * v;
  rgb = pow(clamp(rgb, 0.0, 1.0), vec3(range.z / 1.8));
  return vec4(rgb, 1.0);
}

kernel vec4 zeloyuveffect_RG(Sampler src, vec4 magnitudes, vec4 range, vec4 deint, vec3 scale, vec3 cb, vec3 cr) {
  return zk_yuv(src, range, deint, scale, cb, cr);
}

kernel vec4 zeloyuveffect_V210(Sampler src, vec4 magnitudes, vec4 range, vec4 deint, vec3 scale, vec3 cb, vec3 cr) {
  // Kept for old callers: the frame arrives unpacked like any 4:2:2 frame.
  return zk_yuv(src, range, deint, scale, cb, cr);
}

kernel vec4 simpleDeinterlaceKernel(Sampler src) {
  vec4 e = samplerExtent(src);
  vec2 p = destCoord();
  float row = floor(p.y - e.y);
  if (mod(row, 2.0) < 1.0) return sampleImage(src, p);
  // Odd rows are the other field: the mean of the rows either side.
  vec2 below = vec2(p.x, p.y - 1.0);
  vec2 above = vec2(p.x, min(p.y + 1.0, e.y + e.w - 0.5));
  return 0.5 * (sampleImage(src, below) + sampleImage(src, above));
}

kernel vec4 zeloXfadeEffect_float(Sampler a, Sampler b, float amount, float rest) {
  return sampleImage(a, destCoord()) * amount + sampleImage(b, destCoord()) * rest;
}

kernel vec4 zeloRedEffect(Sampler src, float amount) {
  vec4 c = sampleImage(src, destCoord());
  return mix(c, vec4(c.a, 0.0, 0.0, c.a), clamp(amount, 0.0, 1.0));
}

// Planes: luma in R, Cb Cr in R G, alpha in R, the chroma plane scaled to
// the luma's extent. m row 0 = (Cb to G, Cb to B, Cr to R, Cr to G), row 1 =
// (offset, scale, chroma centre, -).
kernel vec4 zeloTriPlanarCompositor(Sampler luma, Sampler chroma, Sampler alpha, mat4 m, float gamma) {
  float y = sampleImage(luma, destCoord()).r;
  vec2 c = sampleImage(chroma, destCoord()).rg - m[1].z;
  float a = sampleImage(alpha, destCoord()).r;
  float yy = m[1].y * (y - m[1].x);
  vec3 rgb = vec3(yy + m[0].z * c.y, yy + m[0].x * c.x + m[0].w * c.y, yy + m[0].y * c.x);
  rgb = pow(clamp(rgb, 0.0, 1.0), vec3(gamma / 1.8));
  return vec4(rgb * a, a);
}
