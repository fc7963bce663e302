// Kernels of ZE_Waves: (picture, mixer, phase, frequency, intensity). The
// phase counts waves travelled, so each kernel repeats when it grows by 1;
// frequency is waves over the picture, intensity the push as a fraction of
// the picture's size.
const float ZE_Waves_waves_period = 1.0;
const float ZE_Waves_wave_distort_1_period = 1.0;
const float ZE_Waves_wave_distort_2_period = 1.0;
const float ZE_Waves_wave_distort_3_period = 1.0;
const float ZE_Waves_wave_distort_4_period = 1.0;

const float kWaveTurn = 6.283185307179586;

vec2 wavesUnit(Sampler src, vec2 p) {
  vec4 e = samplerExtent(src);
  return (p - e.xy) / max(e.zw, vec2(1.0));
}
vec4 wavesAt(Sampler src, vec2 uv, float mixer) {
  vec4 e = samplerExtent(src);
  return mix(sampleImage(src, destCoord()), sampleImage(src, e.xy + uv * e.zw), mixer);
}

// A wave pattern: both axes pushed by crossing sines.
kernel vec4 ZE_Waves_waves(Sampler src, float mixer, float phase, float frequency, float intensity) {
  vec2 uv = wavesUnit(src, destCoord());
  float a = kWaveTurn * (frequency * uv.y + phase), b = kWaveTurn * (frequency * uv.x - phase);
  uv += intensity * vec2(sin(a), cos(b)) * 10.0;
  return wavesAt(src, uv, mixer);
}
// Rows pushed sideways.
kernel vec4 ZE_Waves_wave_distort_1(Sampler src, float mixer, float phase, float frequency, float intensity) {
  vec2 uv = wavesUnit(src, destCoord());
  uv.x += intensity * sin(kWaveTurn * (frequency * uv.y + phase));
  return wavesAt(src, uv, mixer);
}
// Columns pushed up and down.
kernel vec4 ZE_Waves_wave_distort_2(Sampler src, float mixer, float phase, float frequency, float intensity) {
  vec2 uv = wavesUnit(src, destCoord());
  uv.y += intensity * sin(kWaveTurn * (frequency * uv.x + phase));
  return wavesAt(src, uv, mixer);
}
// Rings from the centre.
kernel vec4 ZE_Waves_wave_distort_3(Sampler src, float mixer, float phase, float frequency, float intensity) {
  vec2 uv = wavesUnit(src, destCoord());
  vec2 d = uv - 0.5;
  float r = length(d);
  uv += (r > 0.0 ? d / r : vec2(0.0)) * intensity * sin(kWaveTurn * (frequency * r - phase));
  return wavesAt(src, uv, mixer);
}
// A diagonal swell.
kernel vec4 ZE_Waves_wave_distort_4(Sampler src, float mixer, float phase, float frequency, float intensity) {
  vec2 uv = wavesUnit(src, destCoord());
  float w = sin(kWaveTurn * (frequency * (uv.x + uv.y) * 0.5 + phase));
  uv += intensity * vec2(w, -w) * 0.7071;
  return wavesAt(src, uv, mixer);
}
