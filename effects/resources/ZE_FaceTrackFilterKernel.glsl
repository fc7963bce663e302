// Kernels of ZE_FaceTrack: the picture zoomed by `scale` (1 or more) about
// its middle and panned by (panX, panY), fractions of half its width and
// height, held so that the zoomed view stays inside the picture.
kernel vec4 ZE_FaceTrack_zoomPanScan(Sampler src, float scale, float panX, float panY) {
  vec4 e = samplerExtent(src);
  vec2 halfSize = 0.5 * e.zw;
  vec2 centre = e.xy + halfSize;
  vec2 room = halfSize - halfSize / scale;
  vec2 look = centre + clamp(vec2(panX, panY) * halfSize, -room, room);
  return sampleImage(src, look + (destCoord() - centre) / scale);
}
