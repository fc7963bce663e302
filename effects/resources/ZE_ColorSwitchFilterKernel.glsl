// Kernels of ZEColorSwitch (colour kernels): the channels in a new order.
color_kernel vec4 ZE_ColorSwitch_to_rbg(Sample s, float mixer) { return mix(s, s.rbga, mixer); }
color_kernel vec4 ZE_ColorSwitch_to_bgr(Sample s, float mixer) { return mix(s, s.bgra, mixer); }
color_kernel vec4 ZE_ColorSwitch_to_brg(Sample s, float mixer) { return mix(s, s.brga, mixer); }
color_kernel vec4 ZE_ColorSwitch_to_gbr(Sample s, float mixer) { return mix(s, s.gbra, mixer); }
color_kernel vec4 ZE_ColorSwitch_to_grb(Sample s, float mixer) { return mix(s, s.grba, mixer); }
