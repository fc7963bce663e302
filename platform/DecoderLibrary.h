#pragma once
// The decompression library: a shared object of its own (libZeloDecoders.so,
// installed beside the program) that the player engine opens by name and
// binds by its three C entry points. It decodes the codecs the player does
// not decode itself (decompression sessions) and plays whole the movies the
// player cannot read (the player controller). Decoded frames come back as
// BGRA images through the pixel-buffer callback.
//
// The library links no layer of ours: images are made by the host through
// the DecoderHost table (so they are the host's pixel buffers, on shared
// surfaces), and its log lines go through the host too. Objects made by the
// library are deleted through their virtual destructors.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/PixelBuffer.h"
#include "platform/decoders/DecoderInterface.h"

namespace zelo::decoders {

inline constexpr const char* kDecoderLibraryName = "libZeloDecoders.so";

// The library opened by path, with whatever entry points it binds.
class DecoderLibrary {
 public:
  ~DecoderLibrary();
  DecoderLibrary(const DecoderLibrary&) = delete;
  DecoderLibrary& operator=(const DecoderLibrary&) = delete;

  // Null (logged) when the file does not open.
  static std::unique_ptr<DecoderLibrary> open(const std::string& path);
  // The library beside the running program (or in ZELO_BIN_DIR), or null.
  static std::unique_ptr<DecoderLibrary> openBesideProgram();

  bool hasService() const { return createService_ != nullptr; }
  bool hasController() const { return createController_ != nullptr; }
  // The probe: whether a session for the codec can be made.
  bool canDecode(uint32_t codec, int32_t width, int32_t height) const;
  std::unique_ptr<DecompressionService> createDecompressionService() const;
  std::unique_ptr<PlayerController> createAVPlayerController() const;

  // The host table the library makes its images with: BGRA pixel buffers on
  // shared surfaces, logged through our log.
  static const DecoderHost& host();
  // The pixel buffer behind a callback's image (takes it over).
  static PixelBufferRef adoptImage(void* image);

 private:
  DecoderLibrary() = default;
  void* handle_ = nullptr;
  CreateDecompressionServiceFn createService_ = nullptr;
  CreateDecompressionSessionFn createSession_ = nullptr;
  CreateAVPlayerControllerFn createController_ = nullptr;
};

}  // namespace zelo::decoders
