#pragma once
// Expands a zlib- or gzip-wrapped stream in one call: the compressed movie
// header of a QuickTime "cmov" atom.
#include <cstdint>

namespace zelo {

// The number of bytes written when the stream ended inside the output, else
// the zlib status of the failing step (negative for an error, 0 when the
// stream did not end). Trailing bytes after the stream are ignored. The
// output may hold a partial result after a failure.
int32_t InflateBuffer(const uint8_t* input, uint32_t inputLength, uint8_t* output, uint32_t outputCapacity);

}  // namespace zelo
