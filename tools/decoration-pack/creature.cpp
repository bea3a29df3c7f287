#include "creature.h"

#include <algorithm>
#include <cmath>

namespace pellora::tools {
namespace {

constexpr int kSegments = 16;
constexpr double kSegmentGap = 26;

struct Colour {
  uint8_t r, g, b;
};

// Blends `colour` over the pixel with coverage `alpha` (0..1).
void Blend(Rgba& image, int x, int y, Colour colour, double alpha) {
  if (x < 0 || y < 0 || x >= image.width || y >= image.height || alpha <= 0) return;
  uint8_t* p = &image.pixels[(static_cast<std::size_t>(y) * image.width + x) * 4];
  const double below = p[3] / 255.0;
  const double out = alpha + below * (1 - alpha);
  auto mix = [&](uint8_t top, uint8_t under) {
    return static_cast<uint8_t>(std::lround((top * alpha + under * below * (1 - alpha)) / out));
  };
  p[0] = mix(colour.r, p[0]);
  p[1] = mix(colour.g, p[1]);
  p[2] = mix(colour.b, p[2]);
  p[3] = static_cast<uint8_t>(std::lround(out * 255));
}

// A disc with a one-pixel soft edge.
void Disc(Rgba& image, double cx, double cy, double radius, Colour colour) {
  const int x0 = static_cast<int>(std::floor(cx - radius - 1)), x1 = static_cast<int>(std::ceil(cx + radius + 1));
  const int y0 = static_cast<int>(std::floor(cy - radius - 1)), y1 = static_cast<int>(std::ceil(cy + radius + 1));
  for (int y = y0; y <= y1; ++y) {
    for (int x = x0; x <= x1; ++x) {
      const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
      Blend(image, x, y, colour, std::clamp(radius + 0.5 - d, 0.0, 1.0));
    }
  }
}

// A line as a row of small discs.
void Stroke(Rgba& image, double x0, double y0, double x1, double y1, double width, Colour colour) {
  const int steps = static_cast<int>(std::hypot(x1 - x0, y1 - y0)) + 1;
  for (int i = 0; i <= steps; ++i) {
    const double t = static_cast<double>(i) / steps;
    Disc(image, x0 + (x1 - x0) * t, y0 + (y1 - y0) * t, width / 2, colour);
  }
}

// The head's path: from below the frame, up and across in a sway.
void PathPoint(double s, double& x, double& y) {
  y = kFrameHeight + 120 - s;
  x = kFrameWidth / 2.0 + 70 * std::sin(s / 90.0);
}

}  // namespace

Rgba DrawCreature(int frame) {
  Rgba image{kFrameWidth, kFrameHeight, std::vector<uint8_t>(kFrameWidth * kFrameHeight * 4, 0)};
  const double head = 9.5 * frame;  // distance travelled along the path
  for (int i = kSegments - 1; i >= 0; --i) {
    double x = 0, y = 0, ahead_x = 0, ahead_y = 0;
    PathPoint(head - i * kSegmentGap, x, y);
    PathPoint(head - i * kSegmentGap + 1, ahead_x, ahead_y);
    // Legs stick out across the direction of travel and step in turn.
    const double across_x = -(ahead_y - y), across_y = ahead_x - x;
    const double length = std::hypot(across_x, across_y);
    const double step = std::sin(frame * 0.9 + i * 1.3) * 7;
    for (int side : {-1, 1}) {
      const double lx = x + side * across_x / length * 30 + (ahead_x - x) * step;
      const double ly = y + side * across_y / length * 30 + (ahead_y - y) * step;
      Stroke(image, x, y, lx, ly, 4, {70, 30, 20});
    }
    const double shade = 1 - 0.5 * i / kSegments;
    Disc(image, x, y, i == 0 ? 19 : 16, {static_cast<uint8_t>(230 * shade), static_cast<uint8_t>(120 * shade), 30});
    if (i == 0) {
      Disc(image, x - 7, y - 6, 4, {250, 250, 220});
      Disc(image, x + 7, y - 6, 4, {250, 250, 220});
    }
  }
  return image;
}

}  // namespace pellora::tools
