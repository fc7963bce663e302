#include "inputs/MediaFileAudio.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "core/LogPrintf.h"
#include "media/MediaServices.h"

namespace fs = std::filesystem;

namespace zelo {

namespace {

struct InputFile {
  AVFormatContext* ctx = nullptr;
  int audio = -1;
  explicit InputFile(const std::string& path) {
    if (avformat_open_input(&ctx, path.c_str(), nullptr, nullptr) < 0) {
      ctx = nullptr;
      return;
    }
    if (avformat_find_stream_info(ctx, nullptr) < 0) return;
    for (unsigned i = 0; i < ctx->nb_streams; ++i)
      if (ctx->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
        audio = static_cast<int>(i);
        break;
      }
  }
  ~InputFile() {
    if (ctx) avformat_close_input(&ctx);
  }
};

bool isLinearPCM(AVCodecID id) {
  // FFmpeg numbers the PCM codecs in one block at the start of the audio codecs.
  return id >= AV_CODEC_ID_FIRST_AUDIO && id < AV_CODEC_ID_ADPCM_IMA_QT;
}

bool sameModTime(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_mtim.tv_sec == sb.st_mtim.tv_sec &&
         sa.st_mtim.tv_nsec == sb.st_mtim.tv_nsec;
}

void copyModTime(const std::string& from, const std::string& to) {
  struct stat st {};
  if (stat(from.c_str(), &st) != 0) return;
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  utimensat(AT_FDCWD, to.c_str(), times, 0);
}

}  // namespace

uint32_t GetMediaFileAudioFormat(const std::string& path) {
  InputFile in(path);
  if (!in.ctx || in.audio < 0) return 0;
  const AVCodecParameters* p = in.ctx->streams[in.audio]->codecpar;
  if (isLinearPCM(p->codec_id)) return kLinearPCMFormat;
  if (p->codec_tag) {
    const uint32_t t = p->codec_tag;  // stored little-endian: first character in the low byte
    return (t & 0xFF) << 24 | ((t >> 8) & 0xFF) << 16 | ((t >> 16) & 0xFF) << 8 | (t >> 24);
  }
  return 0x3F3F3F3F;
}

bool copyAudioFileLPCM(const std::string& moviePath, const std::string& audioPath) {
  InputFile in(moviePath);
  if (!in.ctx || in.audio < 0) {
    LogPrintf("### no audio to copy in '%s'\n", moviePath.c_str());
    return false;
  }
  AVFormatContext* out = nullptr;
  if (avformat_alloc_output_context2(&out, nullptr, "caf", audioPath.c_str()) < 0 || !out) return false;
  bool ok = false;
  AVStream* is = in.ctx->streams[in.audio];
  AVStream* os = avformat_new_stream(out, nullptr);
  AVPacket* pkt = av_packet_alloc();
  if (os && pkt && avcodec_parameters_copy(os->codecpar, is->codecpar) >= 0) {
    os->codecpar->codec_tag = 0;
    os->time_base = is->time_base;
    if (avio_open(&out->pb, audioPath.c_str(), AVIO_FLAG_WRITE) >= 0) {
      if (avformat_write_header(out, nullptr) >= 0) {
        ok = true;
        while (av_read_frame(in.ctx, pkt) >= 0) {
          if (pkt->stream_index == in.audio) {
            av_packet_rescale_ts(pkt, is->time_base, os->time_base);
            pkt->stream_index = 0;
            pkt->pos = -1;
            if (av_interleaved_write_frame(out, pkt) < 0) ok = false;
          }
          av_packet_unref(pkt);
        }
        if (av_write_trailer(out) < 0) ok = false;
      }
      avio_closep(&out->pb);
    }
  }
  av_packet_free(&pkt);
  avformat_free_context(out);
  if (!ok) {
    LogPrintf("### can't copy the audio of '%s' to '%s'\n", moviePath.c_str(), audioPath.c_str());
    std::error_code ec;
    fs::remove(audioPath, ec);
  }
  return ok;
}

void ExtractAutoSidecars(const Array& entries, std::function<void(const Value&)> done) {
  std::thread([entries, done = std::move(done)] {
    pthread_setname_np(pthread_self(), "auto_sidecar");
    for (const Value& entry : entries) {
      const std::string src = entry["src"].stringValue(), dst = entry["dst"].stringValue();
      if (src.empty() || dst.empty() || GetMediaFileAudioFormat(src) != kLinearPCMFormat) continue;
      std::error_code ec;
      if (fs::exists(dst, ec) && sameModTime(src, dst)) {
        done(entry);
        continue;
      }
      const std::string temp = (fs::path(dst).parent_path() / "temp_audio.caf").string();
      LogPrintf("### ExtractAudioFromFiles processing %s\n", src.c_str());
      if (!copyAudioFileLPCM(src, temp)) continue;
      copyModTime(src, temp);
      fs::rename(temp, dst, ec);
      if (ec) {
        LogPrintf("### can't move '%s' to '%s': %s\n", temp.c_str(), dst.c_str(), ec.message().c_str());
        continue;
      }
      done(entry);
    }
    done(Value());
  }).detach();
}

void InstallMediaInputServices() {
  MediaInputServices services;
  services.mediaFileAudioFormat = GetMediaFileAudioFormat;
  services.copyAudioFileLPCM = copyAudioFileLPCM;
  services.extractAutoSidecars = ExtractAutoSidecars;
  SetMediaInputServices(std::move(services));
}

}  // namespace zelo
