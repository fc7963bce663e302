#pragma once
// The records a server reports about each of its layers in its status
// messages: a short entry per layer and a detail record for one layer.
// Multi-byte fields are big-endian; times are counts of 1/256 second.
#include <cstdint>

namespace zelo::control {

// One layer's entry of the status message.
struct LayerMediaStatus {
  uint8_t level = 0;
  uint8_t allegiance = 0;
  uint8_t media_folder = 0;
  uint8_t media_file = 0;
  uint8_t object_folder = 0;
  uint8_t object_file = 0;
  uint8_t flags = 0;  // layer state bits
  uint8_t spare = 0;
  uint8_t length[4] = {};
  uint8_t posn[4] = {};
  uint8_t in_pt[4] = {};
  uint8_t out_pt[4] = {};
};
static_assert(sizeof(LayerMediaStatus) == 24);

// The detail record of one layer.
struct LayerDetail {
  uint8_t level = 0;
  uint8_t texlib = 0;
  uint8_t texnum = 0;
  uint8_t texplaymode = 0;
  uint8_t texplayspeed = 0;
  uint8_t tex_error_code = 0;
  uint8_t saturation = 0;
  uint8_t objlib = 0;
  uint8_t objnum = 0;
  uint8_t animationmode = 0;  // also the layer's sync group
  uint8_t animationspeed = 0;
  uint8_t obj_error_code = 0;
  uint8_t draw_mode = 0;
  uint8_t allegiance = 0;
  uint8_t width[2] = {};
  uint8_t height[2] = {};
  uint8_t codec[4] = {};
  uint8_t pad = 0;
  uint8_t tc_offset = 0;
  uint8_t length[4] = {};
  uint8_t posn[4] = {};
  uint8_t in_pt[4] = {};
  uint8_t out_pt[4] = {};
  uint8_t tc_start[4] = {};
  uint8_t file_fps[2] = {};  // 8.8 fixed point
  uint8_t play_fps[2] = {};
  uint8_t decomp_mS[2] = {};
  uint8_t file_mS[2] = {};
  uint8_t texEffect1[3] = {};
  uint8_t texEffect2[3] = {};
  uint8_t objEffect1[3] = {};
  uint8_t objEffect2[3] = {};
  char texname[64] = {};
  char objname[64] = {};
};
static_assert(sizeof(LayerDetail) == 192);

inline void PutStatusBE16(uint8_t (&field)[2], uint16_t v) {
  field[0] = uint8_t(v >> 8);
  field[1] = uint8_t(v);
}
inline void PutStatusBE32(uint8_t (&field)[4], uint32_t v) {
  field[0] = uint8_t(v >> 24);
  field[1] = uint8_t(v >> 16);
  field[2] = uint8_t(v >> 8);
  field[3] = uint8_t(v);
}
inline uint32_t GetStatusBE32(const uint8_t (&field)[4]) {
  return uint32_t(field[0]) << 24 | uint32_t(field[1]) << 16 | uint32_t(field[2]) << 8 | field[3];
}

}  // namespace zelo::control
