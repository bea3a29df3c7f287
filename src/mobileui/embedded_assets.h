#pragma once

// The page's assets, compiled into the program by the build
// (cmake/embed_files.cmake writes the table).

#include <span>
#include <string_view>

namespace pellora::mobileui {

struct EmbeddedFile {
  std::string_view name;  // the file name, e.g. "app.js"
  std::string_view bytes;
};

extern const std::span<const EmbeddedFile> kEmbeddedFiles;

}  // namespace pellora::mobileui
