/*
 * Gives a plane of a pixel buffer as a texture, reusing the one made earlier for the same buffer,
 * plane and depth choice. Entries refer to their buffer weakly, so the cache does not keep it
 * alive, and dead entries are swept out during look-ups or by flush. The contents are brought up
 * to date on each request: by a sync for textures on a surface, by a fresh upload for the rest.
 * The mutex guards the map, while syncing and uploading run after it is released.
 */
#include "render/gpu/TextureCache.h"

#include "core/LogPrintf.h"

using namespace zelo::gpu;

namespace {
constexpr size_t kSweepEvery = 64;  // look-ups between sweeps of dead entries
}

// Picks the format from the element size. Single-plane buffers of 4 bytes become BGRA8 unless the
// code is RGBA, and 8 bytes become RGBA16. With sixteenBit set, 2 bytes mean R16 and 4 mean RG16,
// even for a single plane. Otherwise 1 byte is R8 and 2 bytes RG8; other sizes are invalid.
uint32_t ZeloTextureFormatForPlane(uint32_t formatCode, uint32_t planeCount, uint32_t bytesPerElement,
                                   bool sixteenBit) {
  if (planeCount <= 1 && !sixteenBit) {
    switch (bytesPerElement) {
      case 4:
        return formatCode == zelo::fourCC("RGBA") ? kPixelFormatRGBA8 : kPixelFormatBGRA8;
      case 8:
        return kPixelFormatRGBA16;
      default:
        break;
    }
  }
  if (sixteenBit) {
    if (bytesPerElement == 2) return kPixelFormatR16;
    if (bytesPerElement == 4) return kPixelFormatRG16;
    return kPixelFormatInvalid;
  }
  if (bytesPerElement == 1) return kPixelFormatR8;
  if (bytesPerElement == 2) return kPixelFormatRG8;
  return kPixelFormatInvalid;
}

TexturePtr ZeloPixelBufferTextureCache::textureForPixelBuffer(const zelo::PixelBufferRef& buffer,
                                                              uint32_t plane, bool sixteenBit) {
  if (!buffer || !device_) return nullptr;
  if (plane >= buffer->planeCount()) {
    LogPrintf("### texture cache: pixel buffer %p has no plane %u\n", static_cast<void*>(buffer.get()),
              plane);
    return nullptr;
  }
  const zelo::PlaneLayout& layout = buffer->layout().planes[plane];
  const uint32_t format = ZeloTextureFormatForPlane(static_cast<uint32_t>(buffer->format()),
                                                    buffer->planeCount(), layout.bytesPerElement, sixteenBit);
  // Counted in elements, rounded up so a partly filled last element is kept: 1921 pixels at 2 to
  // an element give (1921 + 1) / 2 = 961 texels.
  const int width = static_cast<int>((layout.width + layout.pixelsPerElement - 1) / layout.pixelsPerElement);
  const int height = static_cast<int>(layout.height);
  if (format == kPixelFormatInvalid) {
    LogPrintf("### texture cache: plane %u of a %s buffer (%u bytes an element) has no texture format\n",
              plane, zelo::pixelFormatName(static_cast<uint32_t>(buffer->format())).c_str(),
              layout.bytesPerElement);
    return nullptr;
  }

  TexturePtr texture;
  {
    // Held across both search and creation, so two threads asking for the same plane do not each
    // make a texture.
    std::lock_guard lock(mutex_);
    static size_t lookups = 0;
    // Runs on look-ups 64, 128 and so on; requests turned away by the checks above are not
    // counted.
    if (++lookups % kSweepEvery == 0) {
      for (auto it = entries_.begin(); it != entries_.end();)
        it = it->second.buffer.expired() ? entries_.erase(it) : std::next(it);
    }
    // The depth flag is part of the key because the same plane gets a different format with it.
    auto key = std::make_tuple(buffer.get(), plane, sixteenBit);
    auto it = entries_.find(key);
    // A dead buffer's address may come back for a new one: its entry is stale.
    if (it != entries_.end() && it->second.buffer.lock() == buffer) texture = it->second.texture;
    if (!texture) {
      const TextureDescriptor desc{format, width, height, kUsageShaderRead | kUsageShaderWrite};
      texture = buffer->surface() ? device_->newTextureOnSurface(desc, buffer->surface(), plane)
                                  : device_->newTexture(desc);
      // Nothing is stored on failure, so the next request tries again.
      if (!texture) return nullptr;
      // Overwrites a stale entry left under the same address.
      entries_[key] = Entry{buffer, texture};
    }
  }
  if (texture->surface()) {
    texture->syncFromSurface();
    return texture;
  }
  // Plain memory carries no mark of change: upload what it holds now.
  bool ok = false;
  // If the lock or the upload fails the caller gets null, but the texture stays cached and the
  // next request uploads into it.
  if (buffer->lock(zelo::LockMode::ReadOnly)) {
    if (const void* base = buffer->baseAddressOfPlane(plane))
      ok = texture->replaceRegion(0, 0, width, height, base, buffer->bytesPerRowOfPlane(plane));
    // Reached even when the plane has no base address, to balance the lock.
    buffer->unlock(zelo::LockMode::ReadOnly);
  }
  return ok ? texture : nullptr;
}

// Entries whose buffer is still alive stay.
void ZeloPixelBufferTextureCache::flush() {
  std::lock_guard lock(mutex_);
  for (auto it = entries_.begin(); it != entries_.end();)
    it = it->second.buffer.expired() ? entries_.erase(it) : std::next(it);
}

// Can include entries whose buffer has died since the last sweep.
size_t ZeloPixelBufferTextureCache::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}
