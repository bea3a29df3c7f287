#include "pack.h"

#include <webp/encode.h>

#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "base/json.h"
#include "base/sha256.h"
#include "creature.h"

namespace pellora::tools {
namespace {

constexpr int kColumns = 4, kRows = 2, kFramesPerSheet = kColumns * kRows;
constexpr int kMaskColumns = 64, kMaskRows = 114;
constexpr float kWebpQuality = 60;

std::string Webp(const Rgba& sheet) {
  uint8_t* encoded = nullptr;
  const std::size_t size =
      WebPEncodeRGBA(sheet.pixels.data(), sheet.width, sheet.height, sheet.width * 4, kWebpQuality, &encoded);
  if (size == 0) throw std::runtime_error("WebP encoding failed");
  std::string bytes(reinterpret_cast<const char*>(encoded), size);
  WebPFree(encoded);
  return bytes;
}

void Paste(Rgba& sheet, const Rgba& frame, int column, int row) {
  for (int y = 0; y < frame.height; ++y) {
    const uint8_t* from = &frame.pixels[static_cast<std::size_t>(y) * frame.width * 4];
    uint8_t* to = &sheet.pixels[((static_cast<std::size_t>(row) * frame.height + y) * sheet.width +
                                 static_cast<std::size_t>(column) * frame.width) *
                                4];
    std::copy(from, from + frame.width * 4, to);
  }
}

// A cell is covered when any pixel inside it is more than half opaque.
void AppendMask(const Rgba& frame, std::string& mask) {
  for (int row = 0; row < kMaskRows; ++row) {
    for (int column = 0; column < kMaskColumns; ++column) {
      bool covered = false;
      for (int y = row * kFrameHeight / kMaskRows; y < (row + 1) * kFrameHeight / kMaskRows && !covered; ++y) {
        for (int x = column * kFrameWidth / kMaskColumns; x < (column + 1) * kFrameWidth / kMaskColumns; ++x) {
          if (frame.pixels[(static_cast<std::size_t>(y) * frame.width + x) * 4 + 3] > 128) covered = true;
        }
      }
      mask.push_back(covered ? 1 : 0);
    }
  }
}

// Five poses of a ghost, as dots [x, y, radius, alpha] around the star's
// cell: a round head, a body, and a tail that waves from pose to pose.
json::Value GhostPoses() {
  json::Value poses = json::Value::array();
  for (int pose = 0; pose < 5; ++pose) {
    json::Value dots = json::Value::array();
    for (int y = -3; y <= 2; ++y) {
      const int half = y < -1 ? 1 : 2;
      for (int x = -half; x <= half; ++x) dots.push_back({x, y, 0.9, y == -3 ? 0.8 : 1.0});
    }
    for (int i = 0; i < 3; ++i) {
      const double sway = std::round(std::sin(pose * 2 * 3.14159265 / 5 + i) * 10) / 10;
      dots.push_back({-2 + 2 * i + sway, 3, 0.7, 0.6});
    }
    dots.push_back({-1, -2, 0.45, 0.3});  // the eyes, dimmer
    dots.push_back({1, -2, 0.45, 0.3});
    poses.push_back(std::move(dots));
  }
  return json::Value::array({poses});
}

std::string SheetName(int n) {
  char name[32];
  std::snprintf(name, sizeof name, "centipede-%02d.webp", n);
  return name;
}

}  // namespace

std::vector<ZipEntry> DecorationPackEntries() {
  std::vector<ZipEntry> entries;
  std::string mask;
  Rgba sheet;
  for (int frame = 0; frame < kFrameCount; ++frame) {
    const Rgba drawn = DrawCreature(frame);
    if (frame % kFramesPerSheet == 0) {
      sheet = Rgba{kFrameWidth * kColumns, kFrameHeight * kRows,
                   std::vector<uint8_t>(std::size_t{kFrameWidth} * kColumns * kFrameHeight * kRows * 4, 0)};
    }
    Paste(sheet, drawn, frame % kColumns, (frame % kFramesPerSheet) / kColumns);
    AppendMask(drawn, mask);
    if (frame % kFramesPerSheet == kFramesPerSheet - 1) {
      entries.push_back({SheetName(frame / kFramesPerSheet), Webp(sheet), false});
    }
  }
  entries.push_back({"mask.bin", std::move(mask), true});

  json::Value files = json::Value::object();
  for (const ZipEntry& entry : entries) files[entry.name] = Sha256Hex(entry.content);
  json::Value manifest = {{"Version", 7},   {"Frames", kFrameCount},       {"FPS", 24},
                          {"Audio", false}, {"GhostFrames", GhostPoses()}, {"Files", files}};
  entries.insert(entries.begin(), {"manifest.json", json::Write(manifest), true});
  return entries;
}

}  // namespace pellora::tools
