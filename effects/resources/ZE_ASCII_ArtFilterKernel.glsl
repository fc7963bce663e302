// Kernels of ZE_ASCII_Art: (picture, glyph sheet, mixer, divisions,
// colour, cell width, cell height, characters). The picture is cut into
// `divisions` cells across (one at the least), each as tall as the sheet's
// cells are in proportion; a cell's brightness picks a character along the
// sheet, darkest first.
vec4 asciiCell(Sampler src, Sampler sheet, float divisions, float cw, float ch, float n, out vec4 colour) {
  vec4 e = samplerExtent(src);
  vec2 p = destCoord();
  float across = max(floor(divisions), 1.0);
  float w = e.z / across, h = w * ch / cw;
  vec2 cell = floor((p - e.xy) / vec2(w, h));
  vec2 within = (p - e.xy) / vec2(w, h) - cell;
  colour = sampleImage(src, e.xy + (cell + 0.5) * vec2(w, h));
  float luma = colour.a > 0.0 ? dot(colour.rgb / colour.a, vec3(0.2126, 0.7152, 0.0722)) : 0.0;
  float index = clamp(floor(luma * n), 0.0, max(n - 1.0, 0.0));
  vec4 se = samplerExtent(sheet);
  return sampleImage(sheet, se.xy + vec2((index + within.x) * cw, within.y * ch));
}
// White characters.
kernel vec4 ZE_ASCII_Art_ascii_desatToWhite(Sampler src, Sampler sheet, float mixer, float divisions,
                                            float colour, float cw, float ch, float n) {
  vec4 cellColour;
  vec4 glyph = asciiCell(src, sheet, divisions, cw, ch, n, cellColour);
  return mix(sampleImage(src, destCoord()), glyph, mixer);
}
// Characters in the cell's colour, taken towards its grey by `colour`.
kernel vec4 ZE_ASCII_Art_ascii_desatToGray(Sampler src, Sampler sheet, float mixer, float divisions,
                                           float colour, float cw, float ch, float n) {
  vec4 cellColour;
  vec4 glyph = asciiCell(src, sheet, divisions, cw, ch, n, cellColour);
  vec3 straight = cellColour.a > 0.0 ? cellColour.rgb / cellColour.a : vec3(0.0);
  vec3 tone = mix(straight, vec3(dot(straight, vec3(0.2126, 0.7152, 0.0722))), clamp(colour, 0.0, 1.0));
  return mix(sampleImage(src, destCoord()), vec4(tone * glyph.a, glyph.a), mixer);
}
