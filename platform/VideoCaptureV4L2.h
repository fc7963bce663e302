#pragma once
// The V4L2 side of the capture service (platform/VideoCapture.h): the
// capture nodes of a device folder as capture devices, and their streams.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/VideoCapture.h"

namespace zelo {

// What VIDIOC_QUERYCAP tells of one node that captures video.
struct V4L2NodeInfo {
  std::string node;      // "/dev/video0"
  std::string card;      // the device's name
  std::string busInfo;   // "usb-0000:00:14.0-1"
  std::string driver;    // "uvcvideo"
  std::string uniqueID;  // bus information, '#', the node's name
};

// The nodes "video*" under devRoot, in name order; nodes that cannot be
// opened or queried, and metadata or output nodes, are left out.
std::vector<V4L2NodeInfo> ListV4L2Nodes(const std::string& devRoot);
// The same nodes as capture devices (one object per unique ID for the
// process).
std::vector<CaptureDevicePtr> V4L2CaptureDevices(const std::string& devRoot);

// The frame conversions of the stream, from the node's rows into the
// rows of the buffer handed on: packed 4:2:2 with luma first to '2vuy'
// (chroma first), and 24-bit RGB or BGR to 'BGRA'.
void ConvertYuyvRowToUyvy(const uint8_t* src, uint8_t* dst, uint32_t width);
void ConvertRgb24RowToBgra(const uint8_t* src, uint8_t* dst, uint32_t width, bool srcIsBgr);

}  // namespace zelo
