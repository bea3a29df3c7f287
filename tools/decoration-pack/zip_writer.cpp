#include "zip_writer.h"

#include <zip.h>

namespace pellora::tools {
namespace {

constexpr time_t kEntryTime = 1793404800;  // 2026-10-31, any fixed time does

Result<std::string> Failure(zip_t* archive) {
  std::string text = zip_strerror(archive);
  zip_discard(archive);
  return Fail("zip: " + text);
}

// Everything the buffer source holds after the archive was closed.
Result<std::string> Bytes(zip_source_t* source) {
  zip_stat_t stat;
  if (zip_source_open(source) != 0 || zip_source_stat(source, &stat) != 0) return Fail("zip: cannot read back");
  std::string bytes(stat.size, '\0');
  const zip_int64_t n = zip_source_read(source, bytes.data(), bytes.size());
  zip_source_close(source);
  if (n != static_cast<zip_int64_t>(bytes.size())) return Fail("zip: short read back");
  return bytes;
}

}  // namespace

Result<std::string> WriteZip(const std::vector<ZipEntry>& entries) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_t* archive = buffer ? zip_open_from_source(buffer, ZIP_TRUNCATE, &error) : nullptr;
  zip_error_fini(&error);
  if (!archive) {
    if (buffer) zip_source_free(buffer);
    return Fail("zip: cannot create an archive in memory");
  }
  zip_source_keep(buffer);  // read back after zip_close
  for (const ZipEntry& entry : entries) {
    zip_source_t* content = zip_source_buffer(archive, entry.content.data(), entry.content.size(), 0);
    const zip_int64_t index = content ? zip_file_add(archive, entry.name.c_str(), content, ZIP_FL_ENC_UTF_8) : -1;
    if (index < 0) {
      if (content) zip_source_free(content);
      zip_source_free(buffer);
      return Failure(archive);
    }
    if (zip_set_file_compression(archive, index, entry.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 9) != 0 ||
        zip_file_set_mtime(archive, index, kEntryTime, 0) != 0) {
      zip_source_free(buffer);
      return Failure(archive);
    }
  }
  if (zip_close(archive) != 0) {
    zip_source_free(buffer);
    return Failure(archive);
  }
  auto bytes = Bytes(buffer);
  zip_source_free(buffer);
  return bytes;
}

}  // namespace pellora::tools
