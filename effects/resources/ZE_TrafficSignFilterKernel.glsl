// Kernels of ZE_TrafficSign: (picture, mixer, scale, boost). Cells of
// `scale` pixels take the nearest of the sign colours (red, yellow, blue,
// green, white, black) to their middle's colour, its saturation raised by
// `boost` first.
kernel vec4 ZE_TrafficSign_trafficSign(Sampler src, float mixer, float scale, float boost) {
  vec2 p = destCoord();
  float s = max(scale, 1.0);
  vec4 c = sampleImage(src, (floor(p / s) + 0.5) * s);
  vec3 straight = c.a > 0.0 ? c.rgb / c.a : vec3(0.0);
  float grey = dot(straight, vec3(0.2126, 0.7152, 0.0722));
  vec3 vivid = clamp(mix(vec3(grey), straight, max(boost, 1.0)), 0.0, 1.0);
  const vec3 signs[6] = vec3[6](vec3(0.8, 0.1, 0.1), vec3(1.0, 0.8, 0.0), vec3(0.0, 0.3, 0.7),
                                vec3(0.0, 0.5, 0.25), vec3(1.0), vec3(0.0));
  vec3 best = signs[0];
  float nearest = 1.0e9;
  for (int i = 0; i < 6; ++i) {
    float d = distance(vivid, signs[i]);
    if (d < nearest) nearest = d, best = signs[i];
  }
  return mix(sampleImage(src, p), vec4(best * c.a, c.a), mixer);
}
