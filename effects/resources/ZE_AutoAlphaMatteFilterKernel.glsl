// Kernels of ZEAutoAlphaMatte (colour kernels): a picture of two colours
// becomes a white matte, transparent where the first colour is and opaque
// where the second is, by where each pixel lies between the two.
vec4 matte(vec4 p, vec3 clear, vec3 solid) {
  vec3 c = p.a > 0.0 ? p.rgb / p.a : vec3(0.0);
  vec3 d = solid - clear;
  float m = clamp(dot(c - clear, d) / dot(d, d), 0.0, 1.0) * p.a;
  return vec4(m);
}
color_kernel vec4 ZE_AutoAlphaMatte_BlackWhite(Sample s) { return matte(s, vec3(0.0), vec3(1.0)); }
color_kernel vec4 ZE_AutoAlphaMatte_WhiteBlack(Sample s) { return matte(s, vec3(1.0), vec3(0.0)); }
color_kernel vec4 ZE_AutoAlphaMatte_BlackRed(Sample s) { return matte(s, vec3(0.0), vec3(1.0, 0.0, 0.0)); }
color_kernel vec4 ZE_AutoAlphaMatte_RedBlack(Sample s) { return matte(s, vec3(1.0, 0.0, 0.0), vec3(0.0)); }
color_kernel vec4 ZE_AutoAlphaMatte_BlackGreen(Sample s) { return matte(s, vec3(0.0), vec3(0.0, 1.0, 0.0)); }
color_kernel vec4 ZE_AutoAlphaMatte_GreenBlack(Sample s) { return matte(s, vec3(0.0, 1.0, 0.0), vec3(0.0)); }
color_kernel vec4 ZE_AutoAlphaMatte_BlackBlue(Sample s) { return matte(s, vec3(0.0), vec3(0.0, 0.0, 1.0)); }
color_kernel vec4 ZE_AutoAlphaMatte_BlueBlack(Sample s) { return matte(s, vec3(0.0, 0.0, 1.0), vec3(0.0)); }
color_kernel vec4 ZE_AutoAlphaMatte_BlackMagenta(Sample s) { return matte(s, vec3(0.0), vec3(1.0, 0.0, 1.0)); }
color_kernel vec4 ZE_AutoAlphaMatte_MagentaBlack(Sample s) { return matte(s, vec3(1.0, 0.0, 1.0), vec3(0.0)); }
