/*
 * Backs class-level new and delete with calloc and free; size 0 still requests one byte.
 */
#include "console/ZeroNew.h"

#include <cstdlib>

namespace kelm {

void* ZeroNew::operator new(size_t size) noexcept {
  if (size > kMaxBytes) return nullptr;
  return std::calloc(1, size == 0 ? 1 : size);
}

void ZeroNew::operator delete(void* block) noexcept {
  std::free(block);
}

}  // namespace kelm
