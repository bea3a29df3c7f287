#include "desktop/decoration_pack.h"

#include <zip.h>

#include <cstdio>
#include <map>
#include <memory>

#include "base/base64.h"
#include "base/durable_file.h"
#include "base/http_client.h"
#include "base/regular_file.h"
#include "base/sha256.h"

namespace pellora::desktop {
namespace {

constexpr std::size_t kArchiveLimit = 2 * 1024 * 1024;
constexpr std::size_t kEntryLimit = 1024 * 1024;
constexpr std::size_t kContentsLimit = 4 * 1024 * 1024;
constexpr zip_int64_t kEntries = 14;
constexpr std::size_t kMaskSize = 96 * 114 * 64;
constexpr int kPages = 12;
constexpr auto kDownloadLimit = std::chrono::seconds(30);

using Contents = std::map<std::string, std::string, std::less<>>;

struct ArchiveCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct EntryCloser {
  void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};

// The cached archive when it is the pinned one.
std::optional<std::string> CachedArchive(const std::filesystem::path& dir, const std::string& sha256) {
  auto bytes = ReadRegularFile(dir / kDecorationCacheFile, kArchiveLimit);
  if (!bytes || Sha256Hex(*bytes) != sha256) return std::nullopt;
  return std::move(*bytes);
}

Result<std::string> Download(const Context& ctx, const DecorationSource& source) {
  http::Request request{.url = source.url,
                        .timeout = kDownloadLimit,
                        .max_body = kArchiveLimit,
                        .follow_redirects = false,
                        .ca_file = source.ca_file,
                        .body_wanted = [](long status) { return status == 200; }};
  auto response = http::Client().Do(ctx, request);
  if (!response) return Fail("decoration_download_failed");
  if (response->status != 200) return Fail("decoration_unavailable");
  if (response->body_unreadable || Sha256Hex(response->body) != source.sha256) return Fail("decoration_hash_failed");
  return std::move(response->body);
}

// Every entry's content by name, within the archive's limits.
Result<Contents> Unpack(const std::string& archive_bytes) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(archive_bytes.data(), archive_bytes.size(), 0, &error);
  std::unique_ptr<zip_t, ArchiveCloser> archive(source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr);
  zip_error_fini(&error);
  if (!archive) {
    if (source) zip_source_free(source);
    return Fail("decoration_archive_invalid");
  }
  if (zip_get_num_entries(archive.get(), 0) != kEntries) return Fail("decoration_archive_invalid");
  Contents contents;
  std::size_t total = 0;
  for (zip_int64_t i = 0; i < kEntries; ++i) {
    zip_stat_t stat;
    if (zip_stat_index(archive.get(), i, 0, &stat) != 0) return Fail("decoration_archive_invalid");
    if ((stat.valid & ZIP_STAT_SIZE) && stat.size > kEntryLimit) return Fail("decoration_file_too_large");
    if (contents.contains(stat.name)) return Fail("decoration_duplicate");
    std::unique_ptr<zip_file_t, EntryCloser> entry(zip_fopen_index(archive.get(), i, 0));
    if (!entry) return Fail(zip_strerror(archive.get()));
    // One byte past the limit tells an entry that is too large, whatever
    // size it declared.
    std::string content(kEntryLimit + 1, '\0');
    zip_int64_t n = zip_fread(entry.get(), content.data(), content.size());
    if (n < 0 || static_cast<std::size_t>(n) > kEntryLimit) return Fail("decoration_limit");
    content.resize(static_cast<std::size_t>(n));
    total += content.size();
    if (total > kContentsLimit) return Fail("decoration_limit");
    contents.emplace(stat.name, std::move(content));
  }
  return contents;
}

struct Manifest {
  int version = 0;
  int frames = 0;
  int fps = 0;
  bool audio = false;
  json::Value ghost_frames;
  json::Value files;
};

Result<Manifest> ReadManifest(const Contents& contents) {
  auto found = contents.find("manifest.json");
  auto value = json::Parse(found == contents.end() ? "" : found->second);
  Manifest m;
  if (value) {
    json::Reader r(*value);
    r.Field("Version", m.version)
        .Field("Frames", m.frames)
        .Field("FPS", m.fps)
        .Field("Audio", m.audio)
        .Field("GhostFrames", m.ghost_frames)
        .Field("Files", m.files);
    if (r.ok() && value->is_object() && (m.files.is_null() || m.files.is_object()) && m.version == 7 &&
        m.frames == 96 && m.fps == 24 && !m.audio) {
      return m;
    }
  }
  return Fail("decoration_manifest_invalid");
}

// A name the archive lacks is checked against the digest of no content.
Result<> CheckDigests(const Contents& contents, const json::Value& files) {
  if (files.is_null()) return {};
  for (const auto& [name, digest] : files.items()) {
    auto found = contents.find(name);
    const std::string content = found == contents.end() ? "" : found->second;
    if (!digest.is_string() || Sha256Hex(content) != digest.get<std::string>()) return Fail("decoration_file_hash");
  }
  return {};
}

std::string PageName(int n) {
  char name[32];
  std::snprintf(name, sizeof name, "centipede-%02d.webp", n);
  return name;
}

Result<json::Value> Decoration(const Contents& contents, const Manifest& manifest) {
  auto mask = contents.find("mask.bin");
  if (mask == contents.end() || mask->second.size() != kMaskSize) return Fail("decoration_mask_invalid");
  json::Value pages = json::Value::array();
  for (int n = 0; n < kPages; ++n) {
    auto page = contents.find(PageName(n));
    if (page == contents.end() || page->second.empty()) return Fail("decoration_page_missing");
    pages.push_back(Base64Encode(page->second));
  }
  json::Value out = json::Value::object();
  out["ghostFrames"] = manifest.ghost_frames;
  out["pages"] = std::move(pages);
  out["mask"] = Base64Encode(mask->second);
  return out;
}

}  // namespace

Result<json::Value> LoadDecoration(const Context& ctx, const std::filesystem::path& dir,
                                   const DecorationSource& source) {
  std::optional<std::string> archive = CachedArchive(dir, source.sha256);
  if (!archive) {
    auto downloaded = Download(ctx, source);
    if (!downloaded) return Fail(downloaded.error());
    if (!ReplaceFileDurably(dir / kDecorationCacheFile, *downloaded)) return Fail("decoration_cache_failed");
    archive = std::move(*downloaded);
  }
  auto contents = Unpack(*archive);
  if (!contents) return Fail(contents.error());
  auto manifest = ReadManifest(*contents);
  if (!manifest) return Fail(manifest.error());
  if (auto checked = CheckDigests(*contents, manifest->files); !checked) return Fail(checked.error());
  return Decoration(*contents, *manifest);
}

}  // namespace pellora::desktop
