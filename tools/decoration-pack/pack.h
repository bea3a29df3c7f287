#pragma once

// The decoration pack the service publishes: "manifest.json" (version 7,
// 96 frames at 24 per second, the ghost figures and every other entry's
// SHA-256), "mask.bin" (which of the 64 x 114 dot cells the creature covers
// in each frame) and twelve WebP sheets "centipede-00.webp" to "-11" of 8
// frames each (4 columns, 2 rows of 360 x 640).

#include <vector>

#include "zip_writer.h"

namespace pellora::tools {

std::vector<ZipEntry> DecorationPackEntries();

}  // namespace pellora::tools
