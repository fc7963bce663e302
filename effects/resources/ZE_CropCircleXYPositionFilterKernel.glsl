// Kernels of ZECropCircleXYPosition: as the centred circle crop, at `centre`
// in units of the picture's height (x 0 ... aspect); the reverse keeps the
// outside of the circle.
float insideCircle(float d, float radius, float edge) {
  return edge > 0.0 ? 1.0 - smoothstep(radius - edge, radius, d) : 1.0 - step(radius, d);
}
float circleAt(Sampler src, vec2 centre, float aspect, float size, float edge) {
  vec4 e = samplerExtent(src);
  vec2 uv = (destCoord() - e.xy) / e.zw;
  return insideCircle(distance(vec2(uv.x * aspect, uv.y), centre), size, edge);
}
kernel vec4 ZE_CropCircleXYPosition_cropCircleXY(Sampler src, float mixer, vec2 centre, float aspect, float size,
                                                 float edge) {
  vec4 p = sampleImage(src, destCoord());
  return mix(p, p * circleAt(src, centre, aspect, size, edge), mixer);
}
kernel vec4 ZE_CropCircleXYPosition_cropCircleXYReverse(Sampler src, float mixer, vec2 centre, float aspect,
                                                        float size, float edge) {
  vec4 p = sampleImage(src, destCoord());
  return mix(p, p * (1.0 - circleAt(src, centre, aspect, size, edge)), mixer);
}
