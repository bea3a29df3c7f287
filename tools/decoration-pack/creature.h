#pragma once

// The decoration pack's creature, drawn by code: a centipede that crawls
// across a 360 x 640 frame in 96 frames, its body swaying and its legs
// stepping. Deterministic: the same frame number always gives the same
// pixels.

#include <cstdint>
#include <vector>

namespace pellora::tools {

inline constexpr int kFrameWidth = 360;
inline constexpr int kFrameHeight = 640;
inline constexpr int kFrameCount = 96;

// Straight (not premultiplied) RGBA, row by row.
struct Rgba {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;
};

Rgba DrawCreature(int frame);

}  // namespace pellora::tools
