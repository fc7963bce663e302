// Kernels of ZECropOvalXYPosition: an oval at `centre`, in units where x runs
// 0 ... aspect across the picture and y 0 ... 1, so the oval's shape follows
// the picture's aspect against `aspect`; the reverse keeps the outside.
float insideOval(Sampler src, vec2 centre, float aspect, float size, float edge) {
  vec4 e = samplerExtent(src);
  vec2 uv = (destCoord() - e.xy) / e.zw;
  float d = distance(vec2(uv.x * aspect, uv.y), centre);
  return edge > 0.0 ? 1.0 - smoothstep(size - edge, size, d) : 1.0 - step(size, d);
}
kernel vec4 ZE_CropOvalXYPosition_cropOvalXY(Sampler src, vec2 centre, float aspect, float size, float edge) {
  return sampleImage(src, destCoord()) * insideOval(src, centre, aspect, size, edge);
}
kernel vec4 ZE_CropOvalXYPosition_cropOvalXYReverse(Sampler src, vec2 centre, float aspect, float size,
                                                    float edge) {
  return sampleImage(src, destCoord()) * (1.0 - insideOval(src, centre, aspect, size, edge));
}
