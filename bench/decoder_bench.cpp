// A 1920 x 1080 ProRes 422 session decode to the callback (libZeloDecoders.so)
// against the same samples decoded with plain avcodec_send_packet /
// avcodec_receive_frame and converted with sws_scale to BGRA. The samples are
// encoded here, from a pattern, with libavcodec's ProRes encoder.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/DecoderLibrary.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

namespace {

constexpr int kW = 1920, kH = 1080, kSamples = 4;
constexpr uint32_t kProRes422 = 0x6170636E;  // "apcn"

// Returns one byte vector per encoded packet, or an empty list when the encoder is missing or
// won't open; both benchmarks test for that before they decode.
std::vector<std::vector<uint8_t>> encodeSamples() {
  std::vector<std::vector<uint8_t>> samples;
  const AVCodec* codec = avcodec_find_encoder_by_name("prores_ks");
  if (!codec) return samples;
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->width = kW;
  ctx->height = kH;
  ctx->pix_fmt = AV_PIX_FMT_YUV422P10LE;
  ctx->time_base = AVRational{1, 25};
  // Profile 2 is the standard 422 flavour in prores_ks, the one that "apcn" names.
  ctx->profile = 2;
  if (avcodec_open2(ctx, codec, nullptr) < 0) return samples;
  AVFrame* frame = av_frame_alloc();
  frame->format = ctx->pix_fmt;
  frame->width = kW;
  frame->height = kH;
  av_frame_get_buffer(frame, 0);
  AVPacket* pkt = av_packet_alloc();
  for (int i = 0; i < kSamples; ++i) {
    // The encoder may still hold a reference to the previous picture's buffer; this gives the
    // frame a buffer of its own before the pattern is written.
    av_frame_make_writable(frame);
    for (int p = 0; p < 3; ++p) {
      // 4:2:2 halves the chroma planes across but not down, so planes 1 and 2 are 960 x 1080.
      const int w = p ? kW / 2 : kW;
      for (int y = 0; y < kH; ++y) {
        // linesize counts bytes, so the row offset is added before the cast to 16-bit samples.
        auto* row = reinterpret_cast<uint16_t*>(frame->data[p] + y * frame->linesize[p]);
        // Values stay within 64 to 939, inside the 10-bit video range. For x = 100, y = 10, i = 1,
        // p = 1 the sum is 468 and the sample 532.
        for (int x = 0; x < w; ++x) row[x] = uint16_t(64 + ((x * 3 + y * 5 + i * 17 + p * 101) % 876));
      }
    }
    frame->pts = i;
    avcodec_send_frame(ctx, frame);
    while (avcodec_receive_packet(ctx, pkt) == 0) {
      samples.emplace_back(pkt->data, pkt->data + pkt->size);
      av_packet_unref(pkt);
    }
  }
  // A null frame tells the encoder that no more input follows, so the loop below collects the
  // packets it still holds.
  avcodec_send_frame(ctx, nullptr);
  while (avcodec_receive_packet(ctx, pkt) == 0) {
    samples.emplace_back(pkt->data, pkt->data + pkt->size);
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  av_frame_free(&frame);
  avcodec_free_context(&ctx);
  return samples;
}

// Encoding runs once, on first use. Both benchmarks make that use in their empty check, before
// timing starts.
const std::vector<std::vector<uint8_t>>& samples() {
  static const auto s = encodeSamples();
  return s;
}

// Adopting the image into a local reference lets go of it on return, so frames don't pile up. inst
// is the address of the benchmark's frame counter.
void dropFrame(void* image, void* inst, int64_t, int64_t, uint32_t) {
  zelo::PixelBufferRef buffer = zelo::decoders::DecoderLibrary::adoptImage(image);
  ++*static_cast<int64_t*>(inst);
}

void BM_ProResSessionDecode(benchmark::State& state) {
  // The library is built beside the program, in the build tree's bin/.
  static auto lib = zelo::decoders::DecoderLibrary::open(
      (std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin/libZeloDecoders.so").string());
  if (!lib || samples().empty()) {
    state.SkipWithError("no decoder library or ProRes encoder");
    return;
  }
  auto service = lib->createDecompressionService();
  std::unique_ptr<zelo::decoders::DecompressionSession> session(
      service->decompressionSessionForFormat(kProRes422, kW, kH, kW));
  int64_t frames = 0;
  session->setPixBufCallback(&dropFrame, &frames);
  size_t i = 0;
  for (auto _ : state) {
    const auto& s = samples()[i++ % samples().size()];
    session->decompressImage(s.data(), uint32_t(s.size()));
  }
  // The count is checked straight after the loop with no flush, so each sample must have reached
  // the callback by then; otherwise the run is reported as an error.
  if (frames != int64_t(state.iterations())) state.SkipWithError("frames missing");
  state.SetItemsProcessed(frames);
}
BENCHMARK(BM_ProResSessionDecode)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ProResPlainDecode(benchmark::State& state) {
  if (samples().empty()) {
    state.SkipWithError("no ProRes encoder");
    return;
  }
  const AVCodec* decoder = avcodec_find_decoder(AV_CODEC_ID_PRORES);
  AVCodecContext* ctx = avcodec_alloc_context3(decoder);
  ctx->width = kW;
  ctx->height = kH;
  // Zero lets libavcodec choose the thread count. Slice threads share the work within one picture,
  // whereas frame threads would delay the output by some pictures.
  ctx->thread_count = 0;
  ctx->thread_type = FF_THREAD_SLICE;
  avcodec_open2(ctx, decoder, nullptr);
  AVFrame* frame = av_frame_alloc();
  AVPacket* pkt = av_packet_alloc();
  SwsContext* sws = nullptr;
  std::vector<uint8_t> bgra(size_t(kW) * kH * 4);
  size_t i = 0;
  int64_t frames = 0;
  for (auto _ : state) {
    const auto& s = samples()[i++ % samples().size()];
    // The packet gets its own padded buffer, as libavcodec needs readable bytes past the end of
    // the data, which the sample vectors don't promise.
    av_new_packet(pkt, int(s.size()));
    std::memcpy(pkt->data, s.data(), s.size());
    avcodec_send_packet(ctx, pkt);
    av_packet_unref(pkt);
    while (avcodec_receive_frame(ctx, frame) == 0) {
      // The scaler is created for the first frame and reused while size and format stay the same.
      sws = sws_getCachedContext(sws, frame->width, frame->height, AVPixelFormat(frame->format), frame->width,
                                 frame->height, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
      // BGRA is packed into a single plane, so just the first pointer and stride are set: 1920 * 4
      // = 7680 bytes a row.
      uint8_t* dst[4] = {bgra.data(), nullptr, nullptr, nullptr};
      int stride[4] = {kW * 4, 0, 0, 0};
      sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, stride);
      av_frame_unref(frame);
      ++frames;
    }
  }
  state.SetItemsProcessed(frames);
  sws_freeContext(sws);
  av_packet_free(&pkt);
  av_frame_free(&frame);
  avcodec_free_context(&ctx);
}
// Real time is used because slice threads work outside the benchmark's own thread, whose CPU time
// would miss them.
BENCHMARK(BM_ProResPlainDecode)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
