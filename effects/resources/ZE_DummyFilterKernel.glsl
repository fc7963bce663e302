// Kernels of ZEDummy.
kernel vec4 ZE_Dummy_dummy(Sampler src) { return sampleImage(src, destCoord()); }
