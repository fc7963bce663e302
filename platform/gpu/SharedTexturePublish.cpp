/*
 * Clips the requested region on the calling thread, then queues a closure that reads those texels
 * with OpenGL and hands the rows to the server. The closure holds its own references to server and
 * texture, so both live until the buffer has replayed. A failure inside the closure drops the
 * frame silently: the true returned earlier only means that the work was encoded.
 */
#include "platform/gpu/SharedTexturePublish.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/gpu/GLHeaders.h"

namespace zelo::gpu {

bool PublishSharedTexture(const std::shared_ptr<SharedTextureServer>& server, MtlCommandBuffer& buffer,
                          const TexturePtr& texture, SharedTextureRegion region, bool flipped) {
  if (!server || !texture) return false;
  if (region.width <= 0 || region.height <= 0) region = {0, 0, texture->width(), texture->height()};
  const int x0 = std::clamp(region.x, 0, texture->width());
  const int y0 = std::clamp(region.y, 0, texture->height());
  // Clipping both edges instead of the width keeps origin and size in step: x = -2 and width = 5
  // on an 8-wide texture give x0 = 0, x1 = 3 and w = 3.
  const int x1 = std::clamp(region.x + region.width, 0, texture->width());
  const int y1 = std::clamp(region.y + region.height, 0, texture->height());
  if (x1 <= x0 || y1 <= y0) return false;
  const int w = x1 - x0, h = y1 - y0;
  buffer.encodeCustom([server, texture, x0, y0, w, h, flipped] {
    if (server->stopped()) return;  // nobody to read it back for
    // One staging buffer per GPU thread, kept between frames.
    thread_local std::vector<uint8_t> staging;
    const size_t rowBytes = size_t(w) * 4u;
    staging.resize(rowBytes * size_t(h));
    // With a pack buffer bound, GL would take staging.data() as an offset into that buffer, so it
    // is unbound for the read and put back afterwards.
    GLint packBuffer = 0;
    glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &packBuffer);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    // Drains errors left by earlier commands, so the check after the read reports this read alone.
    while (glGetError() != GL_NO_ERROR) {
    }
    glGetTextureSubImage(texture->name(), 0, x0, y0, 0, w, h, 1, GL_BGRA, GL_UNSIGNED_BYTE,
                         static_cast<GLsizei>(staging.size()), staging.data());
    const bool ok = glGetError() == GL_NO_ERROR;
    glBindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(packBuffer));
    if (!ok) return;
    server->writeFrame(uint32_t(w), uint32_t(h), flipped, [&](uint8_t* pixels, size_t bytesPerRow) {
      // The copy is one block, which fits only rows packed as tightly as those in staging.
      if (bytesPerRow != rowBytes) return false;
      std::memcpy(pixels, staging.data(), staging.size());
      return true;
    });
  });
  return true;
}

}  // namespace zelo::gpu
