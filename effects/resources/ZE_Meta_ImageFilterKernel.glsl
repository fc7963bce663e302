// Kernels of ZE_Meta_Image: (picture, tile picture, mixer, scale,
// desaturate, width, height, steps). The picture is cut into cells of
// width x height pixels (a 48th of its width when they are below 1); each
// shows the tile picture, grown `scale` times about the cell's middle,
// desaturated by `desaturate` and tinted by the cell's colour, its
// brightness held to `steps` levels (none below 1).
kernel vec4 ZE_Meta_Image_metaImageOne(Sampler src, Sampler tile, float mixer, float scale, float desaturate,
                                       float width, float height, float steps) {
  vec4 e = samplerExtent(src), te = samplerExtent(tile);
  vec2 p = destCoord();
  vec2 size = vec2(width, height);
  if (size.x < 1.0 || size.y < 1.0) size = vec2(max(e.z / 48.0, 1.0));
  vec2 cell = floor((p - e.xy) / size);
  vec2 within = (p - e.xy) / size - cell;
  vec4 c = sampleImage(src, e.xy + (cell + 0.5) * size);
  vec3 straight = c.a > 0.0 ? c.rgb / c.a : vec3(0.0);
  if (steps >= 1.0) straight = floor(straight * steps + 0.5) / steps;
  vec2 q = (within - 0.5) / max(scale, 1.0) + 0.5;
  vec4 t = te.z > 0.0 ? sampleImage(tile, te.xy + q * te.zw) : vec4(1.0);
  vec3 tt = t.a > 0.0 ? t.rgb / t.a : vec3(0.0);
  tt = mix(tt, vec3(dot(tt, vec3(0.2126, 0.7152, 0.0722))), clamp(desaturate, 0.0, 1.0));
  vec4 mosaic = vec4(tt * straight * c.a * t.a, c.a * t.a);
  return mix(sampleImage(src, p), mosaic, mixer);
}
