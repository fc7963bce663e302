#pragma once
// The records a server reports about itself and its layers in its status
// messages ("ZvOStat"): the server status record, one short entry per layer
// and the detail record of one layer. The application core fills the server
// record for its own server, the player fills the layer records, and the
// control layer reads all three from other servers, so they live here once.
//
// All three are packed byte layouts as they travel: multi-byte fields are
// byte arrays, big-endian unless a field says otherwise; times are counts of
// 1/256 second, frame rates 8.8 fixed point.
#include <cstddef>
#include <cstdint>

namespace zelo {

// One layer's entry of the status message (24 bytes).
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

// The detail record of one layer (192 bytes).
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
  uint8_t texEffect1[3] = {};  // sel, ctl1, ctl2
  uint8_t texEffect2[3] = {};
  uint8_t objEffect1[3] = {};
  uint8_t objEffect2[3] = {};
  char texname[64] = {};
  char objname[64] = {};
};
static_assert(sizeof(LayerDetail) == 192);

inline constexpr int kStatusLayerPageEntries = 14;
inline constexpr int kStatusCounterCount = 13;

// The server status record (456 bytes).
struct ServerStatusRecord {
  uint8_t flags = 0;     // bit 7 backup (major version 4 on); older: bits 0-2 masters, bit 3 backup
  uint8_t usb_stat = 0;  // bits 0-2: attached input/output modules
  uint8_t universe[2] = {};  // little-endian
  uint8_t profile = 0;
  uint8_t is_windowed = 0;
  uint8_t width[2] = {};
  uint8_t height[2] = {};
  uint8_t dmxSrcIp[4] = {};
  uint8_t reserved[2] = {};
  uint8_t fps[2] = {};  // not read
  uint8_t padding[2] = {};
  uint8_t tc_value[4] = {};
  uint8_t expanded = 0;  // edition code, bit 3 ignored
  uint8_t layercount = 0;
  uint8_t overlap = 0;
  uint8_t portrait = 0;
  uint8_t vMajor = 0;
  uint8_t vMinor = 0;
  uint8_t dimmer1 = 0;
  uint8_t dimmer2 = 0;
  uint8_t group0 = 0;
  uint8_t group1 = 0;
  uint8_t group2 = 0;
  uint8_t prefUpdates = 0;  // preference generation; bit 6 on a remote write's generations
  uint8_t _pref_incr_t = 0;  // which status counter (0-12) this record reports
  uint8_t DMX_MasterCount = 0;
  uint8_t _pref_incr = 0;  // that counter's value
  uint8_t flex_data = 0;   // page of the layer entries (0-4)
  LayerMediaStatus flex_layer_stats[kStatusLayerPageEntries];
  char version[20] = {};
  char alias[60] = {};
};
static_assert(sizeof(ServerStatusRecord) == 456);
static_assert(offsetof(ServerStatusRecord, tc_value) == 20);
static_assert(offsetof(ServerStatusRecord, flex_layer_stats) == 40);
static_assert(offsetof(ServerStatusRecord, version) == 376);
static_assert(offsetof(ServerStatusRecord, alias) == 396);

}  // namespace zelo
