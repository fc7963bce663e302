/*
 * Tells the format of a media file's audio and makes sidecars, CAF files holding a movie's linear
 * PCM track. ExtractAudioFromFiles sorts the entries into finished ones and work, and
 * UpdateAudioSidecar does each piece of work by running copyAudioFileLPCM into a temporary file,
 * dating it with CopyDates and renaming it. The modification time links the runs: CopyDates puts
 * the movie's time on the sidecar, and SameModTime later takes equal times as proof that nothing
 * is left to do. ExtractAutoSidecars runs this on a detached thread, which reports through the
 * done callback and the atomic gProgress.
 */
#include "inputs/MediaFileAudio.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "core/HostTime.h"
#include "core/LogPrintf.h"
#include "core/ThreadNames.h"
#include "inputs/AudioFileReader.h"
#include "media/MediaServices.h"

namespace fs = std::filesystem;

namespace zelo {

namespace {

// Atomic because the extraction thread writes it while others read it through
// GetAudioExtractionProgress.
std::atomic<float> gProgress{0.0f};

// Owns the demuxer context for one scope. A null ctx stands for a file that did not open, and
// audioStream then answers -1, so callers test the stream index before they touch ctx.
struct InputFile {
  AVFormatContext* ctx = nullptr;
  explicit InputFile(const std::string& path) {
    if (avformat_open_input(&ctx, path.c_str(), nullptr, nullptr) < 0) {
      ctx = nullptr;
      return;
    }
    // Closing also sets ctx to null, so a file whose streams can't be read looks like one that
    // never opened and the destructor does not close it twice.
    if (avformat_find_stream_info(ctx, nullptr) < 0) avformat_close_input(&ctx);
  }
  ~InputFile() {
    if (ctx) avformat_close_input(&ctx);
  }
  // The first (or last) audio stream, -1 for none.
  int audioStream(bool last) const {
    // With streams video, audio, audio the first is 1 and the last is 2.
    int found = -1;
    for (unsigned i = 0; ctx && i < ctx->nb_streams; ++i)
      if (ctx->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
        found = static_cast<int>(i);
        if (!last) break;
      }
    return found;
  }
};

bool IsLinearPCM(AVCodecID id) {
  // FFmpeg numbers the PCM codecs in one block at the start of the audio codecs.
  return id >= AV_CODEC_ID_FIRST_AUDIO && id < AV_CODEC_ID_ADPCM_IMA_QT;
}

uint32_t FormatOfStream(const AVCodecParameters* p) {
  if (IsLinearPCM(p->codec_id)) return kLinearPCMFormat;
  if (p->codec_tag) {
    const uint32_t t = p->codec_tag;  // stored little-endian: first character in the low byte
    // Turns the order round so that the first character is in the high byte, as in
    // kLinearPCMFormat: "mp4a" arrives as 0x6134706D and leaves as 0x6D703461.
    return (t & 0xFF) << 24 | ((t >> 8) & 0xFF) << 16 | ((t >> 16) & 0xFF) << 8 | (t >> 24);
  }
  // Four question marks. Not 0, because 0 tells the caller that there is no audio.
  return 0x3F3F3F3F;
}

bool IsMovie(const std::string& path) {
  std::string ext = fs::path(path).extension().string();
  // tolower is undefined for negative values, which a plain char of a non-ASCII name can have,
  // hence the cast.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".mov" || ext == ".mp4" || ext == ".m4v" || ext == ".dv";
}

std::string StatusText(int status) {
  char text[5] = {};
  const uint32_t s = static_cast<uint32_t>(status);
  for (int i = 0; i < 4; ++i) {
    const char c = static_cast<char>((s >> (24 - 8 * i)) & 0xFF);
    text[i] = c >= 0x20 && c < 0x7F ? c : '?';
  }
  return text;
}

bool SameModTime(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  // Both parts must match to the nanosecond. A file that can't be examined counts as different, so
  // its sidecar is made anew.
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_mtim.tv_sec == sb.st_mtim.tv_sec &&
         sa.st_mtim.tv_nsec == sb.st_mtim.tv_nsec;
}

// The source's access and modification dates on `to` (this system keeps no
// creation date to set); the error's text, "" on success.
std::string CopyDates(const std::string& from, const std::string& to) {
  struct stat st {};
  if (stat(from.c_str(), &st) != 0) return std::strerror(errno);
  // utimensat takes the access time first, then the modification time.
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (utimensat(AT_FDCWD, to.c_str(), times, 0) != 0) return std::strerror(errno);
  return "";
}

}  // namespace

uint32_t GetMediaFileAudioFormat(const std::string& path) {
  if (IsMovie(path)) {
    InputFile in(path);
    // Looks at the last audio track, while copyAudioFileLPCM takes the first. With several tracks
    // the two can differ, which is why the copy tests its own track's codec again.
    const int stream = in.audioStream(true);
    return stream < 0 ? 0 : FormatOfStream(in.ctx->streams[stream]->codecpar);
  }
  int status = 0;
  const auto file = audio::AudioFileReader::open(path, &status);
  return file ? file->format().formatID : 0;
}

int32_t copyAudioFileLPCM(const std::string& moviePath, const std::string& audioPath) {
  const uint64_t began = HostTimeNs();
  InputFile in(moviePath);
  const int stream = in.audioStream(false);
  if (stream < 0) {
    LogPrintf("### no audio to copy in '%s'\n", moviePath.c_str());
    return -1;
  }
  AVStream* is = in.ctx->streams[stream];
  if (!IsLinearPCM(is->codecpar->codec_id)) {
    LogLine("file is not LPCM!");
    return -1;
  }
  AVFormatContext* out = nullptr;
  int status = avformat_alloc_output_context2(&out, nullptr, "caf", audioPath.c_str());
  AVStream* os = status >= 0 && out ? avformat_new_stream(out, nullptr) : nullptr;
  if (os && (status = avcodec_parameters_copy(os->codecpar, is->codecpar)) >= 0) {
    // The tag belongs to the movie's container; 0 lets the CAF muxer choose its own.
    os->codecpar->codec_tag = 0;
    // A wish only: writing the header may change it, so packets are rescaled to os->time_base as
    // it stands afterwards.
    os->time_base = is->time_base;
    status = avio_open(&out->pb, audioPath.c_str(), AVIO_FLAG_WRITE);
  } else if (status >= 0) {
    // Reached when the context was made but no stream came back. A negative status from an earlier
    // call is left as it is.
    status = AVERROR(ENOMEM);
  }
  if (status >= 0) status = avformat_write_header(out, nullptr);
  if (status < 0) {
    LogPrintf("AudioFileCreateWithURL '%.4s' %s\n", StatusText(status).c_str(), audioPath.c_str());
  } else {
    AVPacket* pkt = av_packet_alloc();
    if (!pkt) status = AVERROR(ENOMEM);
    // Frames copied against the frames the track announces.
    int64_t copied = 0;
    const AVCodecParameters* p = is->codecpar;
    // Without a block size it is worked out: 2 channels of 24 bits give 2 * 24 / 8 = 6 bytes.
    const int bytesPerFrame = p->block_align > 0 ? p->block_align
                                                 : p->ch_layout.nb_channels * av_get_bits_per_sample(p->codec_id) / 8;
    // The duration in sample frames: 6000 units of 1/600 s at 48000 Hz give 480000. It is 0 when
    // the track states no duration, and the check for a short copy then never fails.
    const int64_t announced = is->duration > 0 && p->sample_rate > 0
                                  ? av_rescale_q(is->duration, is->time_base, AVRational{1, p->sample_rate})
                                  : 0;
    while (status >= 0) {
      const int r = av_read_frame(in.ctx, pkt);
      if (r == AVERROR_EOF) break;
      if (r < 0) {
        // A damaged or truncated movie: the copy is not whole.
        LogPrintf("### copyAudioFileLPCM: read error %d in '%s'\n", r, moviePath.c_str());
        status = r;
        break;
      }
      if (pkt->stream_index == stream && (pkt->flags & AV_PKT_FLAG_CORRUPT)) {
        // Samples missing from the file: a cut-off movie reads short.
        LogPrintf("### copyAudioFileLPCM: damaged samples in '%s'\n", moviePath.c_str());
        status = AVERROR_INVALIDDATA;
        break;
      }
      if (pkt->stream_index == stream) {
        // 4096 bytes at 4 bytes a frame count as 1024 frames.
        copied += bytesPerFrame > 0 ? pkt->size / bytesPerFrame : 0;
        av_packet_rescale_ts(pkt, is->time_base, os->time_base);
        pkt->stream_index = 0;
        pkt->pos = -1;
        // The writer takes over the packet's data and leaves it blank, so the unref below does
        // nothing more here; it is needed for packets of other streams.
        if (const int w = av_interleaved_write_frame(out, pkt); w < 0) status = w;
      }
      av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    // Catches a movie that ends early without a read error.
    if (status >= 0 && bytesPerFrame > 0 && copied < announced) {
      LogPrintf("### copyAudioFileLPCM: '%s' holds %lld of the %lld frames it announces\n", moviePath.c_str(),
                static_cast<long long>(copied), static_cast<long long>(announced));
      status = AVERROR_INVALIDDATA;
    }
    // Needed after any successful header, even when the copy failed, because it frees what the
    // muxer holds. The first error is kept.
    if (const int t = av_write_trailer(out); status >= 0 && t < 0) status = t;
  }
  if (out && out->pb) {
    // Freeing the context does not close the file. Closing flushes the last bytes, so a write
    // error can first show up here.
    if (avio_closep(&out->pb) < 0 && status >= 0) status = AVERROR(EIO);
  }
  avformat_free_context(out);
  if (status < 0) {
    std::error_code ec;
    fs::remove(audioPath, ec);
    return status;
  }
  LogPrintf("copyAudioFileLPCM, time:%0.3fs\n", double(HostTimeNs() - began) * 1e-9);
  return 0;
}

bool UpdateAudioSidecar(const std::string& moviePath, const std::string& audioPath) {
  const fs::path dst(audioPath);
  // In the sidecar's own folder, so that the rename stays within one file system and replaces the
  // sidecar in one step. "/m/a.caf" gives "/m/.a.caf.XXXXXX".
  std::string pattern = (dst.parent_path() / ("." + dst.filename().string() + ".XXXXXX")).string();
  // mkstemp writes the chosen name into its argument, so it needs a writable, null-terminated
  // buffer.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = mkstemp(name.data());
  if (fd < 0) {
    LogPrintf("### audio sidecar: no temporary file beside '%s': %s\n", audioPath.c_str(), std::strerror(errno));
    return false;
  }
  ::close(fd);
  const std::string temp(name.data());
  std::string why;
  // Each step runs only if the one before succeeded, and why stays empty only if all did. The
  // dates are set before the rename, so the sidecar never stands in place with a date that
  // SameModTime would call stale.
  if (const int32_t status = copyAudioFileLPCM(moviePath, temp); status != 0) {
    why = "the copy failed (" + std::to_string(status) + ")";
  } else if (std::string err = CopyDates(moviePath, temp); !err.empty()) {
    LogPrintf("err %s\n", err.c_str());
    why = "its dates could not be set";
  } else if (std::rename(temp.c_str(), audioPath.c_str()) != 0) {
    why = std::string("it could not be moved into place: ") + std::strerror(errno);
  }
  if (why.empty()) return true;
  std::error_code ec;
  fs::remove(temp, ec);
  LogPrintf("### audio sidecar '%s' not updated: %s\n", audioPath.c_str(), why.c_str());
  return false;
}

void ExtractAudioFromFiles(const Array& entries, const std::function<void(const Value&)>& done) {
  gProgress.store(0.01f);
  std::vector<Value> work;
  for (const Value& item : entries) {
    const std::string src = item["src"].stringValue(), dst = item["dst"].stringValue();
    if (src.empty() || dst.empty()) {
      LogPrintf("### ExtractAudioFromFiles: item without a source or sidecar skipped\n");
      continue;
    }
    // Entries without linear PCM audio are passed over without a call to done.
    if (GetMediaFileAudioFormat(src) != kLinearPCMFormat) continue;
    std::error_code ec;
    if (fs::exists(dst, ec) && SameModTime(src, dst)) {
      done(item);
      continue;
    }
    work.push_back(item);
  }
  int processed = 0;
  for (size_t i = 0; i < work.size(); ++i) {
    const Value& item = work[i];
    const std::string src = item["src"].stringValue(), dst = item["dst"].stringValue();
    const std::string name = fs::path(src).filename().string();
    LogPrintf("### ExtractAudioFromFiles processing %s\n", name.c_str());
    const uint64_t began = HostTimeNs();
    const bool made = UpdateAudioSidecar(src, dst);
    // Moves on for failed files too: with 4 files it goes 0.25, 0.5, 0.75, 1.
    gProgress.store(float(i + 1) / float(work.size()));
    if (!made) {
      LogPrintf("### ExtractAudioFromFiles skipped %s\n", name.c_str());
      continue;
    }
    ++processed;
    LogPrintf("### ExtractAudioFromFiles file completed:\n    %s\n    in %0.1f seconds %d%% done\n", name.c_str(),
              double(HostTimeNs() - began) * 1e-9, static_cast<int>(100.0f * gProgress.load()));
    done(item);
  }
  gProgress.store(0.0f);
  if (processed > 0) LogPrintf("### ExtractAudioFromFiles %d files processed\n", processed);
  // The null value marks the end, after the progress has gone back to idle.
  done(Value());
}

void ExtractAutoSidecars(const Array& entries, std::function<void(const Value&)> done) {
  // The thread outlives this call, so it holds its own copy of the entries and the callback.
  std::thread([entries, done = std::move(done)] {
    SetCurrentThreadName("auto_sidecar");
    ExtractAudioFromFiles(entries, done);
  }).detach();
}

float GetAudioExtractionProgress() {
  return gProgress.load();
}

void InstallMediaInputServices() {
  MediaInputServices services;
  services.mediaFileAudioFormat = GetMediaFileAudioFormat;
  // The table's copy service is the whole replacement through a temporary file, not the bare copy
  // of the same name.
  services.copyAudioFileLPCM = UpdateAudioSidecar;
  services.extractAutoSidecars = ExtractAutoSidecars;
  SetMediaInputServices(std::move(services));
}

}  // namespace zelo
