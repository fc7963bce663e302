/*
 * Reads audio files as float samples, one plane per channel, trying libsndfile first and FFmpeg
 * for what that does not open. Each reader fills its AudioFileFormat when opened, turns down
 * formats outside the limits, and keeps a read position so that consecutive reads go on without a
 * seek. A read returns the frames delivered, which can be fewer than asked for, or -1 on an error.
 * Position, buffers and decoder state are plain members without a lock, so one reader must not be
 * used from two threads at once.
 */
#include "inputs/AudioFileReader.h"

#include <sndfile.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/samplefmt.h>
}

namespace zelo::audio {

namespace {

constexpr double kMinSampleRate = 1000;
constexpr double kMaxSampleRate = 768000;

// The first character goes into the top byte: "alac" gives 0x616C6163. The casts through uint8_t
// keep characters above 0x7F from being sign-extended over the others. The text needs at least
// four characters.
uint32_t FourCCOf(const char* s) {
  return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
         uint32_t(uint8_t(s[3]));
}

// Both readers check this before they are handed out, so read and seek can rely on at least one
// channel and a non-zero rate to divide by.
bool UsableFormat(const AudioFileFormat& f) {
  return f.channels >= 1 && f.channels <= kMaxFileChannels && f.sampleRate >= kMinSampleRate &&
         f.sampleRate <= kMaxSampleRate;
}

// ---- libsndfile ----

class SndFileReader final : public AudioFileReader {
 public:
  ~SndFileReader() override {
    if (file_) sf_close(file_);
  }

  static std::unique_ptr<AudioFileReader> open(const std::string& path, int* status) {
    // Owned from the start, so the failure returns below also close a file that was already
    // opened.
    auto r = std::unique_ptr<SndFileReader>(new SndFileReader);
    r->file_ = sf_open(path.c_str(), SFM_READ, &r->info_);
    if (!r->file_) {
      *status = kUnsupportedFileType;
      return nullptr;
    }
    AudioFileFormat& f = r->format_;
    f.sampleRate = r->info_.samplerate;
    f.channels = r->info_.channels > 0 ? static_cast<uint32_t>(r->info_.channels) : 0;
    f.frames = r->info_.frames > 0 ? static_cast<uint64_t>(r->info_.frames) : 0;
    // One frame counts as one packet, for compressed formats too, so packets times framesPerPacket
    // is the length in frames.
    f.packets = f.frames;
    f.framesPerPacket = 1;
    switch (r->info_.format & SF_FORMAT_SUBMASK) {
      case SF_FORMAT_PCM_S8:
      case SF_FORMAT_PCM_U8:
        f.formatID = kAudioFormatLinearPCM, f.bitsPerChannel = 8;
        break;
      case SF_FORMAT_PCM_16:
        f.formatID = kAudioFormatLinearPCM, f.bitsPerChannel = 16;
        break;
      case SF_FORMAT_PCM_24:
        f.formatID = kAudioFormatLinearPCM, f.bitsPerChannel = 24;
        break;
      // Integer and float samples of 32 bits get the same description here; the format does not
      // tell them apart.
      case SF_FORMAT_PCM_32:
      case SF_FORMAT_FLOAT:
        f.formatID = kAudioFormatLinearPCM, f.bitsPerChannel = 32;
        break;
      case SF_FORMAT_DOUBLE:
        f.formatID = kAudioFormatLinearPCM, f.bitsPerChannel = 64;
        break;
      case SF_FORMAT_ULAW:
        f.formatID = FourCCOf("ulaw");
        break;
      case SF_FORMAT_ALAW:
        f.formatID = FourCCOf("alaw");
        break;
      case SF_FORMAT_IMA_ADPCM:
        f.formatID = FourCCOf("ima4");
        break;
      case SF_FORMAT_VORBIS:
        f.formatID = FourCCOf("vorb");
        break;
      case SF_FORMAT_ALAC_16:
      case SF_FORMAT_ALAC_20:
      case SF_FORMAT_ALAC_24:
      case SF_FORMAT_ALAC_32:
        f.formatID = FourCCOf("alac");
        break;
      default:
        // For encodings without a case of their own, the container type decides.
        f.formatID = (r->info_.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC   ? FourCCOf("flac")
                     : (r->info_.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG ? FourCCOf(".mp3")
                                                                                : FourCCOf("????");
        break;
    }
    // 16-bit stereo gives 16 / 8 * 2 = 4 bytes. Compressed formats have no fixed frame size and
    // get 0.
    f.bytesPerFrame = f.formatID == kAudioFormatLinearPCM ? f.bitsPerChannel / 8 * f.channels : 0;
    if (!UsableFormat(f)) {
      *status = kUnsupportedDataFormat;
      return nullptr;
    }
    *status = 0;
    return r;
  }

  const AudioFileFormat& format() const override { return format_; }

  int64_t read(uint64_t at, uint32_t count, float* const* planes, uint32_t planeCount) override {
    if (count == 0) return 0;
    if (at != position_) {
      // A failed seek to the last frame's end or beyond counts as the end of the file, not as an
      // error.
      if (sf_seek(file_, static_cast<sf_count_t>(at), SEEK_SET) < 0) return at >= format_.frames ? 0 : -1;
      position_ = at;
    }
    const uint32_t channels = format_.channels;
    // libsndfile delivers all channels interleaved, so the buffer needs room for each of them even
    // when fewer planes are wanted.
    scratch_.resize(size_t(count) * channels);
    const sf_count_t got = sf_readf_float(file_, scratch_.data(), count);
    // A short read alone is normal at the end of the file; it is an error only when libsndfile
    // reports one.
    if (got < 0 || (got < count && sf_error(file_) != SF_ERR_NO_ERROR)) return -1;
    const uint32_t n = std::min(planeCount, channels);
    for (uint32_t c = 0; c < n; ++c) {
      float* dst = planes[c];
      const float* src = scratch_.data() + c;
      // With two channels, plane 1 takes items 1, 3, 5 and so on.
      for (sf_count_t i = 0; i < got; ++i) dst[i] = src[size_t(i) * channels];
    }
    position_ += static_cast<uint64_t>(got);
    return got;
  }

 private:
  SndFileReader() = default;
  SNDFILE* file_ = nullptr;
  SF_INFO info_{};
  AudioFileFormat format_;
  // The frame the next sf_readf_float starts at; a read from elsewhere has to seek first.
  uint64_t position_ = 0;
  std::vector<float> scratch_;
};

// ---- FFmpeg ----

bool IsLinearPCM(AVCodecID id) {
  // FFmpeg numbers the PCM codecs in one block at the start of the audio codecs.
  return id >= AV_CODEC_ID_FIRST_AUDIO && id < AV_CODEC_ID_ADPCM_IMA_QT;
}

// Integer samples are divided by the size of their most negative value: -32768 as int16_t gives -1
// and 16384 gives 0.5. Unsigned 8-bit samples are centred on 128 first, so 0 gives -1 and 128
// gives 0. Float samples are passed on without clamping.
template <typename T>
float SampleToFloat(T v);
template <>
float SampleToFloat(uint8_t v) {
  return (float(v) - 128.0f) / 128.0f;
}
template <>
float SampleToFloat(int16_t v) {
  return float(v) / 32768.0f;
}
template <>
float SampleToFloat(int32_t v) {
  return float(double(v) / 2147483648.0);
}
template <>
float SampleToFloat(int64_t v) {
  return float(double(v) / 9223372036854775808.0);
}
template <>
float SampleToFloat(float v) {
  return v;
}
template <>
float SampleToFloat(double v) {
  return float(v);
}

// Each vector in out must already hold at + nb_samples items. Planar frames have one buffer per
// channel, packed ones interleave all channels in the first. extended_data is used because the
// frame's data array has room for only eight planes.
template <typename T>
void Convert(const AVFrame* frame, bool planar, uint32_t channels, std::vector<std::vector<float>>& out,
             size_t at) {
  const size_t n = static_cast<size_t>(frame->nb_samples);
  for (uint32_t c = 0; c < channels; ++c) {
    float* dst = out[c].data() + at;
    if (planar) {
      const T* src = reinterpret_cast<const T*>(frame->extended_data[c]);
      for (size_t i = 0; i < n; ++i) dst[i] = SampleToFloat(src[i]);
    } else {
      const T* src = reinterpret_cast<const T*>(frame->extended_data[0]) + c;
      for (size_t i = 0; i < n; ++i) dst[i] = SampleToFloat(src[i * channels]);
    }
  }
}

class FFmpegReader final : public AudioFileReader {
 public:
  ~FFmpegReader() override {
    // FFmpeg's free functions accept null pointers, so this also cleans up after an open that
    // stopped half-way.
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&decoder_);
    if (ctx_) avformat_close_input(&ctx_);
  }

  static std::unique_ptr<AudioFileReader> open(const std::string& path, int* status) {
    auto r = std::unique_ptr<FFmpegReader>(new FFmpegReader);
    *status = kUnsupportedFileType;
    if (avformat_open_input(&r->ctx_, path.c_str(), nullptr, nullptr) < 0) {
      r->ctx_ = nullptr;
      return nullptr;
    }
    if (avformat_find_stream_info(r->ctx_, nullptr) < 0) return nullptr;
    r->stream_ = av_find_best_stream(r->ctx_, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (r->stream_ < 0) return nullptr;
    const AVStream* st = r->ctx_->streams[r->stream_];
    // An audio stream was found, so from here on a failure is reported as an unsupported data
    // format, not as an unsupported file type.
    const AVCodecParameters* p = st->codecpar;
    *status = kUnsupportedDataFormat;
    const AVCodec* codec = avcodec_find_decoder(p->codec_id);
    if (!codec) return nullptr;
    r->decoder_ = avcodec_alloc_context3(codec);
    r->packet_ = av_packet_alloc();
    r->frame_ = av_frame_alloc();
    if (!r->decoder_ || !r->packet_ || !r->frame_ || avcodec_parameters_to_context(r->decoder_, p) < 0 ||
        avcodec_open2(r->decoder_, codec, nullptr) < 0)
      return nullptr;
    AudioFileFormat& f = r->format_;
    f.sampleRate = p->sample_rate;
    f.channels = p->ch_layout.nb_channels > 0 ? static_cast<uint32_t>(p->ch_layout.nb_channels) : 0;
    if (!UsableFormat(f)) return nullptr;
    r->timeBase_ = av_q2d(st->time_base);
    // A stream need not start at time 0; frame positions are counted from this timestamp.
    r->startPts_ = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
    // The stream's own duration is in its time base, the container's in AV_TIME_BASE units. With
    // neither, frames stays 0, but read does not consult it and still delivers what can be
    // decoded. A duration of 441000 in units of 1/44100 is 10 seconds.
    double seconds = 0;
    if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
      seconds = double(st->duration) * r->timeBase_;
    else if (r->ctx_->duration != AV_NOPTS_VALUE && r->ctx_->duration > 0)
      seconds = double(r->ctx_->duration) / AV_TIME_BASE;
    f.frames = static_cast<uint64_t>(std::llround(seconds * f.sampleRate));
    f.packets = f.frames;
    f.framesPerPacket = 1;
    if (IsLinearPCM(p->codec_id)) {
      f.formatID = kAudioFormatLinearPCM;
      f.bitsPerChannel = static_cast<uint32_t>(av_get_bits_per_sample(p->codec_id));
      f.bytesPerFrame = f.bitsPerChannel / 8 * f.channels;
    } else if (p->codec_id == AV_CODEC_ID_AAC) {
      f.formatID = FourCCOf("aac ");
    } else if (p->codec_id == AV_CODEC_ID_MP3) {
      f.formatID = FourCCOf(".mp3");
    } else if (p->codec_tag) {
      const uint32_t t = p->codec_tag;  // first character in the low byte
      // Turns the byte order round to match FourCCOf: the tag of "mp4a", 0x6134706D, becomes
      // 0x6D703461.
      f.formatID = (t & 0xFF) << 24 | ((t >> 8) & 0xFF) << 16 | ((t >> 16) & 0xFF) << 8 | (t >> 24);
    } else {
      f.formatID = FourCCOf("????");
    }
    r->pending_.assign(f.channels, {});
    *status = 0;
    return r;
  }

  const AudioFileFormat& format() const override { return format_; }

  int64_t read(uint64_t at, uint32_t count, float* const* planes, uint32_t planeCount) override {
    if (at != cursor_ && !seek(at)) return -1;
    const uint32_t n = std::min(planeCount, format_.channels);
    uint32_t done = 0;
    // Copies from pending_ and decodes a new frame when that is used up. With 1024 frames pending
    // and 1500 asked for, it copies 1024, decodes, then copies 476. When nothing more can be
    // decoded the count returned is short.
    while (done < count) {
      if (pendingFrames() == 0 && !decodeMore()) break;
      const uint32_t take = static_cast<uint32_t>(std::min<size_t>(pendingFrames(), count - done));
      for (uint32_t c = 0; c < n; ++c)
        std::copy_n(pending_[c].data() + pendingOffset_, take, planes[c] + done);
      pendingOffset_ += take;
      cursor_ += take;
      done += take;
    }
    // Frames delivered before an error are still returned; failed_ stays set, so a later read that
    // gets none reports it.
    if (failed_ && done == 0) return -1;
    return done;
  }

 private:
  FFmpegReader() = default;

  // All channels of pending_ have the same length, so the first one speaks for them.
  size_t pendingFrames() const { return pending_.empty() ? 0 : pending_[0].size() - pendingOffset_; }

  // Decodes the next frame into pending_; false at the end or on an error.
  bool decodeMore() {
    // The decoder is asked for a frame first and gets a packet only when it answers EAGAIN,
    // because one packet can hold several frames.
    for (;;) {
      const int got = avcodec_receive_frame(decoder_, frame_);
      if (got == 0) {
        const size_t n = static_cast<size_t>(std::max(frame_->nb_samples, 0));
        for (auto& p : pending_) p.resize(n);
        pendingOffset_ = 0;
        if (frame_->ch_layout.nb_channels != static_cast<int>(format_.channels)) {
          // A stream that changes its channels half-way: what is left stays silent.
          for (auto& p : pending_) std::fill(p.begin(), p.end(), 0.0f);
        } else {
          const auto fmt = static_cast<AVSampleFormat>(frame_->format);
          // The planar and packed variants of a sample type are folded into one case below; this
          // flag keeps the difference for Convert.
          const bool planar = av_sample_fmt_is_planar(fmt) != 0;
          switch (av_get_packed_sample_fmt(fmt)) {
            case AV_SAMPLE_FMT_U8:
              Convert<uint8_t>(frame_, planar, format_.channels, pending_, 0);
              break;
            case AV_SAMPLE_FMT_S16:
              Convert<int16_t>(frame_, planar, format_.channels, pending_, 0);
              break;
            case AV_SAMPLE_FMT_S32:
              Convert<int32_t>(frame_, planar, format_.channels, pending_, 0);
              break;
            case AV_SAMPLE_FMT_S64:
              Convert<int64_t>(frame_, planar, format_.channels, pending_, 0);
              break;
            case AV_SAMPLE_FMT_FLT:
              Convert<float>(frame_, planar, format_.channels, pending_, 0);
              break;
            case AV_SAMPLE_FMT_DBL:
              Convert<double>(frame_, planar, format_.channels, pending_, 0);
              break;
            default:
              for (auto& p : pending_) std::fill(p.begin(), p.end(), 0.0f);
              break;
          }
        }
        // Must be read before the unref, which resets the frame. It can still be AV_NOPTS_VALUE,
        // which seek allows for.
        lastPts_ = frame_->pts != AV_NOPTS_VALUE ? frame_->pts : frame_->best_effort_timestamp;
        av_frame_unref(frame_);
        // An empty frame is passed over, so true means there is at least one frame to copy.
        return n > 0 || decodeMore();
      }
      if (got == AVERROR_EOF) return false;
      if (got != AVERROR(EAGAIN)) {
        failed_ = true;
        return false;
      }
      if (drained_) return false;
      const int r = av_read_frame(ctx_, packet_);
      if (r < 0) {
        // A read error is remembered, but the decoder is still drained, so the audio it already
        // holds is delivered first.
        if (r != AVERROR_EOF) failed_ = true;
        drained_ = true;
        // A null packet starts draining: the decoder gives out its remaining frames, then
        // AVERROR_EOF.
        avcodec_send_packet(decoder_, nullptr);
        continue;
      }
      if (packet_->stream_index == stream_) {
        // A damaged packet is skipped; the decoder goes on with the next.
        avcodec_send_packet(decoder_, packet_);
      }
      // Packets of other streams are released here too, before the next av_read_frame.
      av_packet_unref(packet_);
    }
  }

  // With a time base of 1/1000, a timestamp 500 after the start at 48000 Hz is frame 24000. Times
  // before the start become frame 0.
  uint64_t frameOfPts(int64_t pts) const {
    const double t = double(pts - startPts_) * timeBase_ * format_.sampleRate;
    return t > 0 ? static_cast<uint64_t>(std::llround(t)) : 0;
  }

  bool seek(uint64_t at) {
    // The reverse of frameOfPts, cut down to a whole time unit. The backward flag asks for a point
    // at or before the target, since the loop below can only move forward. If that seek fails,
    // decoding starts from the stream's beginning instead.
    const int64_t ts = startPts_ + static_cast<int64_t>(double(at) / format_.sampleRate / timeBase_);
    if (av_seek_frame(ctx_, stream_, ts, AVSEEK_FLAG_BACKWARD) < 0 &&
        av_seek_frame(ctx_, stream_, startPts_, AVSEEK_FLAG_BACKWARD) < 0)
      return false;
    // Drops what the decoder still holds from the old position, and lets a drained decoder take
    // packets again.
    avcodec_flush_buffers(decoder_);
    drained_ = false;
    failed_ = false;
    for (auto& p : pending_) p.clear();
    pendingOffset_ = 0;
    // Decode up to the frame asked for; frames without a time follow on.
    uint64_t next = 0;
    bool known = false;
    while (decodeMore()) {
      const uint64_t first = lastPts_ != AV_NOPTS_VALUE ? frameOfPts(lastPts_) : known ? next : 0;
      known = true;
      next = first + pending_[0].size();
      // The whole frame lies before the target and is dropped.
      if (next <= at) continue;
      // For target 5000 and a decoded frame covering 4096 to 5119, the first 904 samples are
      // skipped.
      pendingOffset_ = at > first ? static_cast<size_t>(at - first) : 0;
      cursor_ = std::max(at, first);
      return true;
    }
    cursor_ = at;  // at or past the end: nothing more to read
    return !failed_;
  }

  AVFormatContext* ctx_ = nullptr;
  AVCodecContext* decoder_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
  int stream_ = -1;
  double timeBase_ = 0;
  int64_t startPts_ = 0;
  int64_t lastPts_ = AV_NOPTS_VALUE;
  AudioFileFormat format_;
  std::vector<std::vector<float>> pending_;
  // How many frames of pending_ have already been handed out or skipped.
  size_t pendingOffset_ = 0;
  // The file position of the next pending frame; a read that asks for it continues without a seek.
  uint64_t cursor_ = 0;
  // The null packet has been sent, so no more packets may follow until seek flushes the decoder.
  bool drained_ = false;
  bool failed_ = false;
};

}  // namespace

std::unique_ptr<AudioFileReader> AudioFileReader::open(const std::string& path, int* status) {
  int ignored = 0;
  // Lets callers without interest in the reason pass null.
  if (!status) status = &ignored;
  struct stat st {};
  // Only regular files are opened; a directory or a pipe is reported as not found. stat follows
  // links, so a link to a regular file passes.
  if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    *status = kFileNotFound;
    return nullptr;
  }
  int sndStatus = 0;
  if (auto r = SndFileReader::open(path, &sndStatus)) {
    *status = 0;
    return r;
  }
  int ffStatus = 0;
  if (auto r = FFmpegReader::open(path, &ffStatus)) {
    *status = 0;
    return r;
  }
  // The more telling of the two: a file one of them knew but could not play.
  *status = sndStatus == kUnsupportedDataFormat ? sndStatus : ffStatus;
  return nullptr;
}

double GetAudioFileDuration(const std::string& path) {
  int status = 0;
  const std::unique_ptr<AudioFileReader> r = AudioFileReader::open(path, &status);
  if (!r) return 0;
  const AudioFileFormat& f = r->format();
  // 441000 packets of one frame at 44100 Hz give 10 seconds. A file that cannot be opened gives 0,
  // the same as an empty one.
  return f.sampleRate > 0 ? double(f.framesPerPacket) * double(f.packets) / f.sampleRate : 0;
}

}  // namespace zelo::audio
