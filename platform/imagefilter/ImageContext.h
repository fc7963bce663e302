#pragma once
// Renders lazy images with the GL context that is current on the calling
// thread when the image context is made. The framework holds no GL device of
// its own: the program's GPU layer owns contexts and threads, and an image
// context is a guest on one of them. All GL calls of the framework go through
// this class, so that another drawing layer can take its place.
//
// One image context per GL context and thread; not thread-safe itself.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

#include "platform/imagefilter/Image.h"

namespace zelo::ifx {

struct TextureTarget {
  unsigned texture = 0;  // a colour-renderable 2D texture of the context's share group
  int width = 0;
  int height = 0;
};

class ImageContext {
 public:
  // Null, logged, when no GL context is current on this thread.
  static std::unique_ptr<ImageContext> createForCurrentContext();
  ~ImageContext();
  ImageContext(const ImageContext&) = delete;
  ImageContext& operator=(const ImageContext&) = delete;

  // Draws the working-space rectangle (originX, originY, width, height) of
  // image into the whole target: working y = originY lands in texel row 0.
  // Outside the image's extent the target becomes transparent. False, logged,
  // for a null image, a wrong thread or a GL failure.
  bool render(const Image& image, const TextureTarget& target, double originX = 0, double originY = 0);
  // The same into memory laid out top row first (BGRA8, ARGB8 or RGBA8).
  bool render(const Image& image, void* memory, std::size_t rowBytes, MemoryFormat format,
              const Rect& bounds);

  // Whether the GL context this image context was made on is current here.
  bool isCurrent() const;

  struct Source;

 private:
  ImageContext() = default;
  bool renderInto(const Image& image, unsigned fbo, unsigned texture, int width, int height, double originX,
                  double originY);
  Source realise(const std::shared_ptr<const ImageNode>& node, const Rect& roi);
  Source intermediate(const std::shared_ptr<const ImageNode>& node, const Rect& roi);
  // The node's kept rendering when it holds all of `needed` on this context.
  bool cachedSource(const std::shared_ptr<const ImageNode>& node, const Rect& needed, Source* out);
  struct DrawTarget {
    unsigned fbo;
    unsigned texture;  // the fbo's colour texture (2D, level 0)
    int width, height;
    Rect scissor;  // in target pixels; empty: the whole target
  };
  // outConvert: the colour matching folded into the draw (see Kernel.cpp).
  // blendOver: the draw goes over what the target holds (source over)
  // instead of replacing it.
  bool drawNode(const std::shared_ptr<const ImageNode>& node, const Rect& dest, const DrawTarget& target,
                int outConvert = 0, bool blendOver = false);
  // A source-over composite whose top is small beside the draw: the bottom
  // drawn, then the top blended over it within the top's extent. False when
  // the node is not such a composite (nothing drawn); *ok the outcome.
  bool drawSmallTopOver(const std::shared_ptr<const ImageNode>& node, const Rect& dest,
                        const DrawTarget& target, bool* ok);
  // A source drawn one texel to one pixel from inside its valid region is
  // copied texel for texel; false (nothing drawn) when the draw is not such
  // a copy.
  bool copyTexels(const Source& source, const Rect& dest, const DrawTarget& target);
  bool checkThread(const Image& image) const;
  unsigned takeTexture(int width, int height, unsigned internalFormat);
  void returnTextures();

  const void* glContext_ = nullptr;
  std::uint64_t label_ = 0;  // every GL object of this context carries it
  unsigned vertexArray_ = 0;
  unsigned targetFramebuffer_ = 0;
  unsigned texelCopyProgram_ = 0;
  int texelCopyOffset_ = -1;  // its uniform location
  bool texelCopyFailed_ = false;
  std::map<std::tuple<int, int, unsigned>, std::vector<unsigned>> idle_;
  std::vector<std::tuple<int, int, unsigned, unsigned>> inUse_;  // for this render
  std::vector<std::shared_ptr<const void>> kept_;               // renderings drawn from in this render
  bool failed_ = false;
};

}  // namespace zelo::ifx
