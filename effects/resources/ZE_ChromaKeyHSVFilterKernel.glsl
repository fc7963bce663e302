// Kernels of ZEChromaKeyHSV: a key on the colour given as hue, saturation
// and value (each 0 ... 1), compared in HSV with the hue taken round its
// circle; `tolerance` widens the keyed range, `amount` sets how far keyed
// pixels go transparent.
vec3 toHSV(vec3 c) {
  vec4 k = vec4(0.0, -1.0 / 3.0, 2.0 / 3.0, -1.0);
  vec4 p = mix(vec4(c.bg, k.wz), vec4(c.gb, k.xy), step(c.b, c.g));
  vec4 q = mix(vec4(p.xyw, c.r), vec4(c.r, p.yzx), step(p.x, c.r));
  float d = q.x - min(q.w, q.y);
  return vec3(abs(q.z + (q.w - q.y) / (6.0 * d + 1.0e-10)), d / (q.x + 1.0e-10), q.x);
}
kernel vec4 ZE_ChromaKeyHSV_chromaKeyHSV(Sampler src, float tolerance, float amount, float hue, float saturation,
                                         float value) {
  vec4 p = sampleImage(src, destCoord());
  vec3 hsv = toHSV(p.a > 0.0 ? p.rgb / p.a : vec3(0.0));
  float dh = abs(fract(hsv.x - hue + 0.5) - 0.5) * 2.0;  // 0 ... 1 round the circle
  // Hue counts for little where there is little colour.
  float d = length(vec3(dh * min(hsv.y, saturation), hsv.y - saturation, hsv.z - value)) / 1.7320508;
  float keyed = 1.0 - smoothstep(tolerance, tolerance + 0.05, d);
  return p * (1.0 - clamp(amount, 0.0, 1.0) * keyed);
}
