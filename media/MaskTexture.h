#pragma once
// Greyscale masks the renderer multiplies into a 3D model, a projection
// surface or a layer. A mask is built from a still of the media library (a
// PNG or JPEG file, or a vignette description), from an edge dictionary that
// describes soft borders on the four sides (two 1-D profiles, x and y), or
// from a dictionary of DMX-coloured shapes (an animated mask).
//
// Masks are cached process-wide by a text key; a library mask by "%08x" of
// its record's media number. The GPU images come from the render core
// through MediaDeckServices::uploadMaskImage (an animated mask's drawing
// through drawAnimatedMask). The cache and the masks are
// used on the render thread and "updateAllMedia"; the cache has a lock, a
// mask does not (one user at a time, as the render core draws).
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/Value.h"

namespace zelo {

struct MediaRec;

struct MaskEdge {
  int32_t edge_id = 0;  // 1 top, 2 left, 3 bottom, 4 right; 0 absent
  int32_t curve = 0;    // ramp shape 1-5
  float amount = 0;     // fraction of the profile the ramp covers; 0 no ramp
  float power = 0;
  bool operator==(const MaskEdge&) const = default;
};
static_assert(sizeof(MaskEdge) == 16);

inline constexpr int kEdgeTop = 1, kEdgeLeft = 2, kEdgeBottom = 3, kEdgeRight = 4;
// The global master's control channel that shows mask boundaries.
inline constexpr int kShowBoundariesChannel = 222;
inline constexpr int kColourTableEntries = 1024;

class MaskTexture {
 public:
  struct Size {
    double width = 0, height = 0;
    bool operator==(const Size&) const = default;
  };

  // A new mask from the record (or, without one, the default vignette),
  // cached under the key.
  static std::shared_ptr<MaskTexture> maskWithMedia(MediaRec* rec, const std::string& key);
  // The cached mask of the key when made from an equal dictionary; else the
  // cached one rebuilt, or a new one.
  static std::shared_ptr<MaskTexture> maskWithDictionary(const Value& dict, const std::string& key);
  static std::shared_ptr<MaskTexture> maskForKey(const std::string& key);
  static void clearMaskList();
  static Value defaultVignette();

  // A record's still (rec), or a dictionary (rec null).
  void loadWithMedia(MediaRec* rec, const Value* dict);
  void loadWithEdges(const std::array<MaskEdge, 4>& edges, Size size);
  // Fills the x (true) or y profile from its two edges.
  void drawMaskEdge(bool xProfile);
  // Rebuilds what is out of date; whether the mask can be used.
  bool valid();
  void updateTextures();
  // Draws an animated mask in the colours of its control channels (through
  // MediaDeckServices::drawAnimatedMask, on the device's GPU thread): again
  // only when a colour changed since the last drawing. valid() calls it, so
  // the mask follows DMX every frame it is drawn.
  void animate();
  // Drawings of the animated mask so far.
  uint64_t animationsDrawn() const { return animationsDrawn_; }
  // The animated mask's colour table from the DMX input store: entry =
  // (channel c - 1, c, c + 1, 255) bytes of the key's universe, missing bytes
  // 0; 0xFFFFFFFF without that universe.
  void refreshColourTable();

  void setTexMatrixSize(double width, double height);
  const std::array<float, 16>& texMatrix() const { return texMatrix_; }
  std::shared_ptr<void> mtl_texture_x() const { return mtlX_; }
  std::shared_ptr<void> mtl_texture_y() const { return xyMode_ ? mtlY_ : nullptr; }
  uint32_t texname() const { return 0; }
  uint32_t texYname() const { return 0; }

  Size size() const { return size_; }
  bool x_y_mode() const { return xyMode_; }
  bool needsReload() const { return needsReload_; }
  void setNeedsReload(bool on) { needsReload_ = on; }
  bool needsTexUpdate() const { return needsTexUpdate_; }
  const Value& vignDict() const { return vignDict_; }
  void setVignDict(const Value& d) { vignDict_ = d; }
  bool setMatrix() const { return setMatrix_; }
  void setSetMatrix(bool on) { setMatrix_ = on; }
  bool enableDisable() const { return enableDisable_; }
  void setEnableDisable(bool on) { enableDisable_ = on; }
  bool isAnimated() const { return isAnimated_; }
  int32_t mediaNumber() const { return mediaNumber_; }
  bool isValidFlag() const { return valid_; }

  const std::vector<uint32_t>& xProfile() const { return xBuf_; }
  const std::vector<uint32_t>& yProfile() const { return yBuf_; }
  // The 2-D image: RGBA 8-bit premultiplied, width x 4 bytes a row, top row first.
  const std::vector<uint8_t>& pixels() const { return buf_; }
  const MaskEdge& edge(int id) const { return edges_[(id - 1) & 3]; }
  const std::vector<float>& vertices() const { return vtx_; }
  const std::vector<uint32_t>& indexes() const { return idx_; }
  const std::map<uint32_t, uint32_t>& colourMap() const { return colourMap_; }
  const std::vector<uint32_t>& colourTable() const { return colMap_; }

 private:
  void buildAnimated(const Value& objects, const Value& library);
  bool loadVignette(const Value& desc);
  bool loadImage(const std::string& path);
  void finishBitmap(Size size);

  Size size_;
  bool valid_ = false;
  bool needsReload_ = false;
  bool needsTexUpdate_ = false;
  bool setMatrix_ = false;
  bool enableDisable_ = false;
  int32_t mediaNumber_ = 0;
  bool xyMode_ = false;
  std::array<MaskEdge, 4> edges_{};  // top, left, bottom, right
  Value vignDict_;
  std::vector<uint32_t> xBuf_, yBuf_;
  std::vector<uint8_t> buf_;
  Size bufSize_;
  bool showingBoundaries_ = false;
  std::shared_ptr<void> mtlX_, mtlY_;
  std::array<float, 16> texMatrix_{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  std::vector<float> vtx_;
  std::vector<uint32_t> idx_;
  std::map<uint32_t, uint32_t> colourMap_;
  std::vector<uint32_t> colMap_;
  std::vector<uint32_t> drawnColours_;  // the table of the last drawing; empty: draw again
  uint64_t animationsDrawn_ = 0;
  bool isAnimated_ = false;
};

// The mask of a library file "folder.file" (content group from number's
// bits 16-23); "0.0" is the default vignette. Null for a malformed text or a
// file without a record.
std::shared_ptr<MaskTexture> LookupMediaMask(const std::string& text, uint32_t number);

// Whether the global master shows mask boundaries (control channel 222).
bool MaskBoundariesShown();

}  // namespace zelo
