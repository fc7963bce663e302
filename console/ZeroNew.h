#pragma once
// The allocation base of the engine's fixtures: every fixture starts as a
// zero-filled block, so a field its constructor does not set reads 0.
//
// operator new answers null (never throws) for a size above the limit or
// when the allocation fails; a new-expression then yields null and runs no
// constructor. A constructor that throws frees its block through the
// matching operator delete.
#include <cstddef>

namespace kelm {

struct ZeroNew {
  static constexpr size_t kMaxBytes = 0x0FFFFFFF;

  static void* operator new(size_t size) noexcept;
  static void operator delete(void* block) noexcept;
  // Construction in a block that ZeroNew::operator new gave; the caller
  // frees the block with ZeroNew::operator delete when the constructor throws.
  static void* operator new(size_t, void* block) noexcept { return block; }
  static void operator delete(void*, void*) noexcept {}
};

}  // namespace kelm
