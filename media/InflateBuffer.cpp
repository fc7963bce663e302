#include "media/InflateBuffer.h"

#include <zlib.h>

namespace zelo {

namespace {
// The largest window (15) plus 32: the zlib or gzip header is detected.
constexpr int kAutoHeaderWindowBits = 15 + 32;
}  // namespace

int32_t InflateBuffer(const uint8_t* input, uint32_t inputLength, uint8_t* output, uint32_t outputCapacity) {
  z_stream stream{};
  stream.next_in = const_cast<Bytef*>(input);
  stream.avail_in = inputLength;
  stream.next_out = output;
  stream.avail_out = outputCapacity;
  int status = inflateInit2(&stream, kAutoHeaderWindowBits);
  if (status != Z_OK) return status;
  status = inflate(&stream, Z_FINISH);
  const int32_t result = status == Z_STREAM_END ? static_cast<int32_t>(stream.total_out) : status;
  inflateEnd(&stream);
  return result;
}

}  // namespace zelo
