// Kernels of ZEDuotone: the dark parts in the first colour, the bright parts
// in the second, split at `value` of the luma.
kernel vec4 ZE_Duotone_simpleDuotone(Sampler src, float mixer, vec4 first, vec4 second, float value) {
  vec4 p = sampleImage(src, destCoord());
  vec3 c = p.a > 0.0 ? p.rgb / p.a : vec3(0.0);
  float l = dot(c, vec3(0.2126, 0.7152, 0.0722));
  vec3 tone = mix(first.rgb, second.rgb, smoothstep(value - 0.02, value + 0.02, l));
  return mix(p, vec4(tone * p.a, p.a), mixer);
}
