#pragma once
// Plays an outputs map frame (OutputsMapDrawList) through the render core
// into a texture with an 8-bit stencil, and reads it back for the widget.
// The frame's own operations go through immediate mode (its background is
// the target's clear and is not drawn again; opaque drawing does not
// blend); the surface and item lists are recorded once into vertex buffers
// (per list identity and view pixel size: the mini-map has its own) and
// replayed from them until the frame brings a list of another identity.
// The main map's part of a frame (up to and with its items list) is kept as
// a picture once it repeats from one frame to the next; a frame whose part
// is the kept one starts from that picture and draws only the rest (title,
// frames, the mini-map's replay of the lists).
// A recorded list draws in one go between its stencil operations: its
// labels sit side by side in one texture (an atlas kept for the next lists
// with the same labels) that its plain geometry samples at a white block.
// Lines are drawn as one-pixel quads (the stipple patterns cut them into
// runs, one bit a pixel); labels are text pictures drawn once per text,
// size and colour and kept.
//
// Main thread; the render context must be up (ZeloMetalInUse).
#include <QImage>
#include <map>
#include <memory>
#include <string>

#include "ui/outputs/OutputsMapDrawList.h"

struct ZeloMTLImage;

namespace zelo::outputsmap {

class OutputsMapRenderer {
 public:
  OutputsMapRenderer();
  ~OutputsMapRenderer();
  OutputsMapRenderer(const OutputsMapRenderer&) = delete;
  OutputsMapRenderer& operator=(const OutputsMapRenderer&) = delete;

  // Whether the render context is there to draw with.
  static bool available();
  // Draws the frame into a target of width x height (clamped to 1..8192)
  // cleared to the map's background; the picture read back (null on
  // failure, which is logged once).
  QImage render(const MapFrame& frame, int width, int height);
  // The same drawing, waited for but not read back; false on failure.
  bool draw(const MapFrame& frame, int width, int height);
  // How many label pictures are kept.
  size_t labelTextureCount() const { return labels_.size(); }
  // How many times a list was recorded into vertex buffers, and how many
  // recordings are kept.
  size_t listRecordings() const;
  size_t keptRecordings() const;
  // How many frames started from the kept picture of their main map.
  size_t keptPictureUses() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::map<std::string, std::shared_ptr<void>> labels_;
  friend struct Impl;
};

}  // namespace zelo::outputsmap
