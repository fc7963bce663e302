// libZeloDecoders.so: decompression sessions and the player controller over
// FFmpeg. Sessions decode one sample per call with libavcodec and convert it
// to BGRA with libswscale straight into an image the host made, handing it to
// the callback before decompressImage returns. The controller plays any file
// libavformat reads on a thread of its own: it decodes towards the position
// the player puts into the shared video record and delivers every frame it
// reaches through the same callback.
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "platform/decoders/DecoderInterface.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#define ZELO_EXPORT extern "C" __attribute__((visibility("default")))

namespace zelo::decoders {
namespace {

constexpr uint32_t fourCC(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
         uint8_t(s[3]);
}

// Codecs the sessions decode.
AVCodecID codecFor(uint32_t codec) {
  switch (codec) {
    case fourCC("apch"):
    case fourCC("apcn"):
    case fourCC("apcs"):
    case fourCC("apco"):
    case fourCC("ap4h"):
    case fourCC("ap4x"):
      return AV_CODEC_ID_PRORES;
    case fourCC("dvc "):
    case fourCC("dvcp"):
    case fourCC("dvpp"):
      return AV_CODEC_ID_DVVIDEO;
    case fourCC("jpeg"):
      return AV_CODEC_ID_MJPEG;
    default:
      return AV_CODEC_ID_NONE;
  }
}

void hostLog(const DecoderHost* host, const char* format, ...) __attribute__((format(printf, 2, 3)));
void hostLog(const DecoderHost* host, const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (host && host->log) host->log(host->context, line);
}

std::string avError(int rc) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(rc, text, sizeof text);
  return text;
}

// A decoded frame converted into a host image; the image goes to the
// callback, or back to the host when there is no callback.
class Converter {
 public:
  ~Converter() { sws_freeContext(sws_); }
  bool deliver(const DecoderHost& host, const AVFrame* frame, PixBufCallback callback, void* inst,
               int64_t displayTime, int64_t frameTime, uint32_t number) {
    if (!host.acquireImage || frame->width <= 0 || frame->height <= 0) return false;
    sws_ = sws_getCachedContext(sws_, frame->width, frame->height, AVPixelFormat(frame->format), frame->width,
                                frame->height, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!sws_) {
      hostLog(&host, "decoder: no conversion from %s to BGRA",
              av_get_pix_fmt_name(AVPixelFormat(frame->format)));
      return false;
    }
    DecoderImage image;
    if (!host.acquireImage(host.context, uint32_t(frame->width), uint32_t(frame->height), &image) ||
        !image.base) {
      hostLog(&host, "decoder: no image of %d x %d", frame->width, frame->height);
      return false;
    }
    uint8_t* dst[4] = {image.base, nullptr, nullptr, nullptr};
    int dstStride[4] = {int(image.bytesPerRow), 0, 0, 0};
    sws_scale(sws_, frame->data, frame->linesize, 0, frame->height, dst, dstStride);
    if (callback) {
      callback(image.owner, inst, displayTime, frameTime, number);
    } else if (host.releaseImage) {
      host.releaseImage(host.context, image.owner);
    }
    return true;
  }

 private:
  SwsContext* sws_ = nullptr;
};

class Session final : public DecompressionSession {
 public:
  Session(const DecoderHost& host, uint32_t codec, int32_t width, int32_t height) : host_(host) {
    const AVCodec* decoder = avcodec_find_decoder(codecFor(codec));
    if (!decoder) return;
    ctx_ = avcodec_alloc_context3(decoder);
    if (!ctx_) return;
    ctx_->width = width;
    ctx_->height = height;
    // The 4444 tags tell the decoder to keep the alpha plane. The 422 tags are
    // left out: with them the decoder ran about a quarter slower on the same
    // samples, for the same image.
    if (codec == fourCC("ap4h") || codec == fourCC("ap4x"))
      ctx_->codec_tag = MKTAG(char(codec >> 24), char(codec >> 16), char(codec >> 8), char(codec));
    // Slices only: frame threads would hold frames back across calls.
    ctx_->thread_count = 0;
    ctx_->thread_type = FF_THREAD_SLICE;
    const int rc = avcodec_open2(ctx_, decoder, nullptr);
    if (rc < 0) {
      hostLog(&host_, "decoder: cannot open %s (%s)", decoder->name, avError(rc).c_str());
      avcodec_free_context(&ctx_);
      return;
    }
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (!frame_ || !packet_) avcodec_free_context(&ctx_);
  }
  ~Session() override {
    if (undecoded_ > 1) hostLog(&host_, "decoder: %u frames of the movie did not decode", undecoded_);
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&ctx_);
  }
  void setPixBufCallback(PixBufCallback callback, void* inst) override {
    callback_ = callback;
    inst_ = inst;
  }
  bool valid() const override { return ctx_ != nullptr; }
  void setFrameTime(int64_t ns) override { frameTime_ = ns; }
  void setFramePlayheadTime(int64_t ns) override { playheadTime_ = ns; }
  void setFrameNumber(uint32_t frame) override { frameNumber_ = frame; }

  void decompressImage(const uint8_t* bytes, uint32_t length) override {
    if (!ctx_ || !bytes || length == 0) return;
    av_packet_unref(packet_);
    if (av_new_packet(packet_, int(std::min<uint32_t>(length, INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE))) < 0)
      return;
    std::memcpy(packet_->data, bytes, size_t(packet_->size));
    int rc = avcodec_send_packet(ctx_, packet_);
    if (rc < 0) {
      // Logged once a movie, then counted: a damaged movie must not flood the log.
      if (undecoded_++ == 0)
        hostLog(&host_, "decoder: frame %u does not decode (%s)", frameNumber_, avError(rc).c_str());
      avcodec_flush_buffers(ctx_);
      return;
    }
    while ((rc = avcodec_receive_frame(ctx_, frame_)) == 0) {
      converter_.deliver(host_, frame_, callback_, inst_, frameTime_, playheadTime_, frameNumber_);
      av_frame_unref(frame_);
    }
  }

 private:
  DecoderHost host_;
  AVCodecContext* ctx_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  Converter converter_;
  PixBufCallback callback_ = nullptr;
  void* inst_ = nullptr;
  int64_t frameTime_ = 0;
  int64_t playheadTime_ = 0;
  uint32_t frameNumber_ = 0;
  uint32_t undecoded_ = 0;
};

class Service final : public DecompressionService {
 public:
  explicit Service(const DecoderHost& host) : host_(host) {}
  DecompressionSession* decompressionSessionForFormat(uint32_t codec, int32_t width, int32_t height,
                                                      int32_t originalWidth) override {
    (void)originalWidth;  // the decoder takes the coded size from the frames
    if (codecFor(codec) == AV_CODEC_ID_NONE || width <= 0 || height <= 0) return nullptr;
    return new Session(host_, codec, width, height);
  }

 private:
  DecoderHost host_;
};

uint32_t codecOfStream(const AVCodecParameters* par) {
  if (par->codec_tag) {
    const uint32_t t = par->codec_tag;
    return (t & 0xFF) << 24 | ((t >> 8) & 0xFF) << 16 | ((t >> 16) & 0xFF) << 8 | (t >> 24);
  }
  switch (par->codec_id) {
    case AV_CODEC_ID_H264:
      return fourCC("avc1");
    case AV_CODEC_ID_HEVC:
      return fourCC("hvc1");
    case AV_CODEC_ID_MPEG4:
      return fourCC("mp4v");
    case AV_CODEC_ID_VP9:
      return fourCC("vp09");
    case AV_CODEC_ID_AV1:
      return fourCC("av01");
    default:
      return 0;
  }
}

// Plays one file at a time on its own thread, decoding towards the seek
// position of the video record.
class Controller final : public PlayerController {
 public:
  explicit Controller(const DecoderHost& host) : host_(host) {
    thread_ = std::thread([this] { run(); });
  }
  ~Controller() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      quit_ = true;
    }
    cv_.notify_all();
    thread_.join();
    closeFile();
  }
  void setPixBufCallback(PixBufCallback callback, void* inst) override {
    std::lock_guard<std::mutex> lock(mutex_);
    callback_ = callback;
    inst_ = inst;
  }
  void setPlayerCallback(PlayerCallback callback, void* inst) override {
    std::lock_guard<std::mutex> lock(mutex_);
    playerCallback_ = callback;
    playerInst_ = inst;
  }
  void setVidRec(PlayerVideoRecord* record) override {
    std::lock_guard<std::mutex> lock(mutex_);
    record_ = record;
  }
  void setThreadName(const char* name) override {
    std::lock_guard<std::mutex> lock(mutex_);
    threadName_ = name ? name : "";
    renamed_ = true;
  }
  void openPlayerWithPath(const char* path, uint64_t timeNs) override {
    (void)timeNs;
    std::lock_guard<std::mutex> lock(mutex_);
    pendingPath_ = path ? path : "";
    openPending_ = true;
    started_ = false;
    if (record_) {
      record_->ready.store(0);
      record_->error.store(0);
    }
    cv_.notify_all();
  }
  void runPlayback() override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++turns_;
    started_ = true;
    cv_.notify_all();
  }
  void seekToInFrame() override {
    std::lock_guard<std::mutex> lock(mutex_);
    seekPending_ = true;
    cv_.notify_all();
  }
  bool updateInOutPoints() override { return record_ && record_->ready.load() != 0; }
  double mediaFrameRate() override { return frameRate_.load(); }
  void close() override {
    std::lock_guard<std::mutex> lock(mutex_);
    closePending_ = true;
    openPending_ = false;
    if (record_) record_->ready.store(0);
    cv_.notify_all();
  }

 private:
  void run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (renamed_) {
        const std::string name = (threadName_ + "avp").substr(0, 15);
        pthread_setname_np(pthread_self(), name.c_str());
        renamed_ = false;
      }
      if (quit_) return;
      if (closePending_) {
        closePending_ = false;
        lock.unlock();
        closeFile();
        lock.lock();
        continue;
      }
      if (openPending_) {
        openPending_ = false;
        const std::string path = pendingPath_;
        PlayerVideoRecord* record = record_;
        lock.unlock();
        openFile(path, record);
        lock.lock();
        continue;
      }
      const bool seek = std::exchange(seekPending_, false);
      PixBufCallback callback = callback_;
      void* inst = inst_;
      PlayerVideoRecord* record = record_;
      const uint64_t turn = turns_;
      const bool started = started_;
      lock.unlock();
      // Nothing is decoded before the player has put a position into the record.
      const bool more = fmt_ && record && started && step(record, seek, callback, inst);
      lock.lock();
      // Decode on while behind the position; otherwise wait for the player.
      if (!more)
        cv_.wait_for(lock, std::chrono::milliseconds(20), [&] {
          return quit_ || closePending_ || openPending_ || seekPending_ || turns_ != turn || renamed_;
        });
    }
  }

  void closeFile() {
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&dec_);
    if (fmt_) avformat_close_input(&fmt_);
    stream_ = -1;
    delivered_ = false;
  }

  void openFile(const std::string& path, PlayerVideoRecord* record) {
    closeFile();
    if (!record) return;
    int rc = avformat_open_input(&fmt_, path.c_str(), nullptr, nullptr);
    if (rc >= 0) rc = avformat_find_stream_info(fmt_, nullptr);
    if (rc < 0) {
      hostLog(&host_, "decoder: cannot open '%s' (%s)", path.c_str(), avError(rc).c_str());
      closeFile();
      record->error.store(kControllerErrorLoadFailed);
      return;
    }
    const AVCodec* decoder = nullptr;
    stream_ = av_find_best_stream(fmt_, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (stream_ < 0 || !decoder) {
      const bool noTrack = stream_ == AVERROR_STREAM_NOT_FOUND;
      closeFile();
      record->error.store(noTrack ? kControllerErrorNoVideoTrack : kControllerErrorLoadFailed);
      return;
    }
    AVStream* st = fmt_->streams[stream_];
    dec_ = avcodec_alloc_context3(decoder);
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (!dec_ || !frame_ || !packet_ || avcodec_parameters_to_context(dec_, st->codecpar) < 0) {
      closeFile();
      record->error.store(kControllerErrorLoadFailed);
      return;
    }
    // This thread decodes ahead on its own, so frame threads cost nothing
    // here; one thread alone falls behind on large long-GOP movies.
    dec_->thread_count = int(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
    dec_->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    if (avcodec_open2(dec_, decoder, nullptr) < 0) {
      closeFile();
      record->error.store(kControllerErrorLoadFailed);
      return;
    }
    timeBase_ = st->time_base;
    AVRational rate = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
    if (rate.num <= 0 || rate.den <= 0) rate = AVRational{30, 1};
    frameRate_.store(av_q2d(rate));
    frameNs_ = uint64_t(std::llround(1e9 * rate.den / rate.num));
    int64_t durationNs = 0;
    if (st->duration > 0)
      durationNs = av_rescale_q(st->duration, timeBase_, AVRational{1, 1000000000});
    else if (fmt_->duration > 0)
      durationNs = av_rescale(fmt_->duration, 1000, 1);
    startPts_ = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
    record->width.store(double(st->codecpar->width));
    record->height.store(double(st->codecpar->height));
    record->durationNs.store(uint64_t(std::max<int64_t>(durationNs, int64_t(frameNs_))));
    record->frameDurationNs.store(frameNs_);
    record->codec.store(codecOfStream(st->codecpar));
    record->error.store(0);
    decoded_ = false;
    eof_ = false;
    record->ready.store(1);
  }

  void seekTo(int64_t ns) {
    av_seek_frame(fmt_, stream_, streamTime(ns), AVSEEK_FLAG_BACKWARD);
    avcodec_flush_buffers(dec_);
    decoded_ = false;
    eof_ = false;
  }

  int64_t streamTime(int64_t ns) const {
    return av_rescale_q(std::max<int64_t>(ns, 0), AVRational{1, 1000000000}, timeBase_) + startPts_;
  }

  // Whether a seek reaches the position sooner than decoding on: true when
  // the key frame a seek lands on lies past the last decoded frame. Without
  // an index, only a position far ahead is sought.
  bool seekGains(int64_t target) const {
    AVStream* st = fmt_->streams[stream_];
    const AVIndexEntry* key =
        avformat_index_get_entry_from_timestamp(st, streamTime(target), AVSEEK_FLAG_BACKWARD);
    if (!key) return target > lastNs_ + 2'000'000'000;
    const int64_t keyNs = av_rescale_q(key->timestamp - startPts_, timeBase_, AVRational{1, 1000000000});
    return keyNs > lastNs_ + int64_t(frameNs_);
  }

  // Decodes one frame towards the record's position; true when it should
  // go on at once.
  bool step(PlayerVideoRecord* record, bool seek, PixBufCallback callback, void* inst) {
    if (!record->ready.load()) return false;
    const int64_t durationNs = int64_t(record->durationNs.load());
    int64_t target = record->seekNs.load();
    target = std::clamp<int64_t>(target, 0, std::max<int64_t>(durationNs - int64_t(frameNs_), 0));
    const float rate = record->rate.load();
    const bool moving = rate != 0.0f;
    const bool wantFirst = record->firstFrameRequest.load() != 0;
    const int64_t frame = int64_t(frameNs_);
    // Keep up to two frames ahead of the position while playing, and the frame
    // at the position when asked for one.
    const int64_t ahead = moving ? 2 * frame : frame / 2;
    // A position behind what was decoded is reached by seeking; playing
    // forward, the decoded frames run ahead of it by the lead, which is no
    // reason to seek. A position ahead is sought only when that lands past
    // the decoded frames: decoding on from a long group of pictures (or
    // while catching up with a seek) would otherwise seek back to the same
    // key frame for ever.
    const int64_t behind = rate > 0 ? ahead + 2 * frame : frame / 2;
    if (seek)
      seekTo(target);
    else if (decoded_ && (target < lastNs_ - behind ||
                          (target > lastNs_ + std::max<int64_t>(8 * frame, 500'000'000) && seekGains(target))))
      seekTo(target);
    if (decoded_ && lastNs_ >= target + ahead - frame / 2 && !(wantFirst && !delivered_)) return false;
    if (eof_) {
      if (record->looping.load() && rate > 0 && target < lastNs_) seekTo(0);
      return false;
    }
    // Bounded, so that a file whose packets give no pictures still lets the
    // thread see a close or another open.
    for (int packets = 0; packets < 64;) {
      int rc = avcodec_receive_frame(dec_, frame_);
      if (rc == 0) {
        const int64_t pts =
            frame_->best_effort_timestamp != AV_NOPTS_VALUE ? frame_->best_effort_timestamp : 0;
        const int64_t ns = av_rescale_q(pts - startPts_, timeBase_, AVRational{1, 1000000000});
        lastNs_ = ns;
        decoded_ = true;
        const bool wanted = ns + frame / 2 >= target;
        if (wanted) {
          const uint32_t number = uint32_t(std::max<int64_t>(0, (ns + frame / 2) / frame));
          converter_.deliver(host_, frame_, callback, inst, ns, ns, number);
          delivered_ = true;
        }
        av_frame_unref(frame_);
        return !wanted || moving;
      }
      if (rc == AVERROR_EOF) {
        eof_ = true;
        return false;
      }
      if (rc != AVERROR(EAGAIN)) return false;
      rc = av_read_frame(fmt_, packet_);
      if (rc < 0) {
        avcodec_send_packet(dec_, nullptr);  // drain
        continue;
      }
      if (packet_->stream_index == stream_) {
        avcodec_send_packet(dec_, packet_);
        ++packets;
      }
      av_packet_unref(packet_);
    }
    return true;
  }

  DecoderHost host_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool quit_ = false;
  bool openPending_ = false;
  bool closePending_ = false;
  bool seekPending_ = false;
  bool renamed_ = false;
  bool started_ = false;  // runPlayback since the open
  uint64_t turns_ = 0;
  std::string pendingPath_;
  std::string threadName_;
  PixBufCallback callback_ = nullptr;
  void* inst_ = nullptr;
  PlayerCallback playerCallback_ = nullptr;
  void* playerInst_ = nullptr;
  PlayerVideoRecord* record_ = nullptr;
  std::atomic<double> frameRate_{0};

  // Decoder-thread state.
  AVFormatContext* fmt_ = nullptr;
  AVCodecContext* dec_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  int stream_ = -1;
  AVRational timeBase_{1, 1};
  int64_t startPts_ = 0;
  uint64_t frameNs_ = 33'333'333;
  int64_t lastNs_ = 0;    // time of the last decoded frame
  bool decoded_ = false;  // a frame decoded since the open or the last seek
  bool eof_ = false;
  bool delivered_ = false;
  Converter converter_;
};

}  // namespace
}  // namespace zelo::decoders

using namespace zelo::decoders;

namespace {
// The host's table, copied once at load; read by the objects made after.
DecoderHost gHost;
std::once_flag gHostOnce;
}  // namespace

ZELO_EXPORT void setDecoderHost(const DecoderHost* host) {
  if (!host) return;
  std::call_once(gHostOnce, [host] { gHost = *host; });
}

ZELO_EXPORT DecompressionService* createDecompressionService() {
  return new Service(gHost);
}

ZELO_EXPORT int createDecompressionSession(uint32_t codec, int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return 0;
  const AVCodecID id = codecFor(codec);
  return id != AV_CODEC_ID_NONE && avcodec_find_decoder(id) != nullptr ? 1 : 0;
}

ZELO_EXPORT PlayerController* createAVPlayerController() {
  return new Controller(gHost);
}

ZELO_EXPORT void releaseDecoderObject(void* object) {
  delete static_cast<DecoderObject*>(object);
}
