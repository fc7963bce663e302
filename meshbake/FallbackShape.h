#pragma once
// The built-in vertex-array image written in place of a model that failed.
#include <cstddef>
#include <cstdint>
#include <span>

namespace meshbake {

constexpr size_t kFallbackShapeBytes = 1824;
constexpr size_t kFallbackShapeWords = kFallbackShapeBytes / 4;

std::span<const uint32_t> fallbackShapeWords();

}  // namespace meshbake
