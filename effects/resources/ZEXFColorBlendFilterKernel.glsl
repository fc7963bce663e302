// Kernels of ZEXFColorBlend.
// Through a colour: the picture (outgoing before the middle, incoming after
// it) weighted by factor against the colour; factor 1 is the picture alone.
kernel vec4 ZEXFColorBlend_colorBlend(Sampler src, vec4 colour, float factor) {
  vec4 c = vec4(colour.rgb * colour.a, colour.a);
  return mix(c, sampleImage(src, destCoord()), factor);
}
