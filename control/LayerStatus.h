#pragma once
// The layer records of the status messages (app/StatusRecords.h) under the
// control layer's names, and the byte helpers their big-endian fields use.
#include <cstdint>

#include "app/StatusRecords.h"

namespace zelo::control {

using zelo::LayerDetail;
using zelo::LayerMediaStatus;
using zelo::ServerStatusRecord;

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
inline uint16_t GetStatusBE16(const uint8_t (&field)[2]) {
  return static_cast<uint16_t>(field[0] << 8 | field[1]);
}
inline uint32_t GetStatusBE32(const uint8_t (&field)[4]) {
  return uint32_t(field[0]) << 24 | uint32_t(field[1]) << 16 | uint32_t(field[2]) << 8 | field[3];
}

}  // namespace zelo::control
