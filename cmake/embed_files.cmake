# Writes a C++ source that carries files as byte arrays, for the page's
# assets compiled into the desktop program. Run as:
#   cmake -DOUT=<source> -DFILES="<path>;<path>..." -P embed_files.cmake
# Each file is found by its file name (mobileui/embedded_assets.h).
set(arrays "")
set(entries "")
set(i 0)
foreach(path IN LISTS FILES)
  get_filename_component(name "${path}" NAME)
  file(READ "${path}" hex HEX)
  file(SIZE "${path}" size)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  # An empty file still needs one element; its size stays 0.
  if(size EQUAL 0)
    set(bytes "0x00,")
  endif()
  string(APPEND arrays "constexpr unsigned char kFile${i}[] = {${bytes}};\n")
  string(APPEND entries "    {\"${name}\", {reinterpret_cast<const char*>(kFile${i}), ${size}}},\n")
  math(EXPR i "${i} + 1")
endforeach()
set(text "// Generated at build time from the page's assets; do not edit.\n#include \"mobileui/embedded_assets.h\"\n\nnamespace pellora::mobileui {\nnamespace {\n\n${arrays}\n}  // namespace\n\nconst std::span<const EmbeddedFile> kEmbeddedFiles = [] {\n  static const EmbeddedFile files[] = {\n${entries}  };\n  return std::span<const EmbeddedFile>(files);\n}();\n\n}  // namespace pellora::mobileui\n")
include(${CMAKE_CURRENT_LIST_DIR}/write_if_changed.cmake)
pellora_write_if_changed("${OUT}" "${text}")
