// The decoration pack: the pack the build draws, served by the service
// emulator and pinned into the program, and a table of broken and hostile
// packs and downloads, each with its error word and what it leaves in the
// cache.

#include "desktop/decoration_pack.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "base/base64.h"
#include "base/sha256.h"
#include "base/token.h"
#include "desktop/decoration_digest.h"
#include "endpoints/endpoints.h"
#include "pack.h"
#include "support/testnet.h"

namespace pellora::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tools::ZipEntry;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// The good pack's entries, drawn once for every test.
const std::vector<ZipEntry>& GoodEntries() {
  static const std::vector<ZipEntry> entries = tools::DecorationPackEntries();
  return entries;
}

ZipEntry* Find(std::vector<ZipEntry>& entries, std::string_view name) {
  for (ZipEntry& e : entries) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

// Rewrites the manifest's digests to match the entries as they are now.
void RefreshDigests(std::vector<ZipEntry>& entries) {
  ZipEntry* manifest = Find(entries, "manifest.json");
  json::Value value = json::Parse(manifest->content).value();
  value["Files"] = json::Value::object();
  for (const ZipEntry& e : entries) {
    if (e.name != "manifest.json") value["Files"][e.name] = Sha256Hex(e.content);
  }
  manifest->content = json::Write(value);
}

void EditManifest(std::vector<ZipEntry>& entries, const std::function<void(json::Value&)>& edit) {
  ZipEntry* manifest = Find(entries, "manifest.json");
  json::Value value = json::Parse(manifest->content).value();
  edit(value);
  manifest->content = json::Write(value);
}

// Overwrites every stored copy of the entry name `from` (local header and
// central directory) with `to`, of the same length: how a ZIP with the same
// name twice is made, as libzip will not write one.
void RenameInPlace(std::string& archive, const std::string& from, const std::string& to) {
  for (std::size_t at = archive.find(from); at != std::string::npos; at = archive.find(from, at + 1)) {
    archive.replace(at, to.size(), to);
  }
}

// Makes the entry `name` declare `size` bytes in both headers while its
// content stays as it is: a ZIP bomb's lie.
void DeclareSize(std::string& archive, const std::string& name, uint32_t size) {
  auto put = [&archive, size](std::size_t at) {
    for (int i = 0; i < 4; ++i) archive[at + i] = static_cast<char>(size >> (8 * i));
  };
  for (std::size_t at = archive.find(name); at != std::string::npos; at = archive.find(name, at + 1)) {
    if (at >= 30 && archive.compare(at - 30, 4, "PK\x03\x04") == 0) put(at - 30 + 22);
    if (at >= 46 && archive.compare(at - 46, 4, "PK\x01\x02") == 0) put(at - 46 + 24);
  }
}

class DecorationPackTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(dir_); }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path cache() const { return dir_ / kDecorationCacheFile; }

  const fs::path dir_ = fs::temp_directory_path() / ("decoration-" + Token());
};

// Each broken pack is put in the cache with its own digest pinned, so that
// the archive rules, not the digest, decide.
TEST_F(DecorationPackTest, BrokenPacksGiveTheirErrorWord) {
  struct Case {
    const char* name;
    std::function<void(std::vector<ZipEntry>&)> change;
    std::function<void(std::string&)> patch;  // of the written archive
    const char* error;                        // nullptr: loads
  };
  const std::string mib(1024 * 1024, '\0');
  const Case cases[] = {
      {"the pack as drawn", nullptr, nullptr, nullptr},
      {"manifest member names in other letter case",
       [](auto& e) {
         auto* m = Find(e, "manifest.json");
         for (auto [from, to] :
              {std::pair{"\"Version\"", "\"version\""}, {"\"FPS\"", "\"fps\""}, {"\"Files\"", "\"FILES\""}}) {
           m->content.replace(m->content.find(from), std::string_view(from).size(), to);
         }
       },
       nullptr, nullptr},
      {"13 entries", [](auto& e) { e.pop_back(); }, nullptr, "decoration_archive_invalid"},
      {"15 entries",
       [](auto& e) {
         e.push_back({"extra.txt", "x"});
       },
       nullptr, "decoration_archive_invalid"},
      {"not a ZIP", nullptr, [](std::string& a) { a = "not a zip archive"; }, "decoration_archive_invalid"},
      {"an entry over 1 MiB", [&](auto& e) { Find(e, "centipede-11.webp")->content = mib + "x"; }, nullptr,
       "decoration_file_too_large"},
      {"an entry that lies about its size",
       [&](auto& e) {
         *Find(e, "centipede-11.webp") = {"centipede-11.webp", mib + mib, true};
       },
       [](std::string& a) { DeclareSize(a, "centipede-11.webp", 100); }, "decoration_limit"},
      {"a name twice", nullptr, [](std::string& a) { RenameInPlace(a, "centipede-11.webp", "centipede-10.webp"); },
       "decoration_duplicate"},
      {"over 4 MiB in all",
       [&](auto& e) {
         for (int i = 0; i < 5; ++i) e[1 + i] = {e[1 + i].name, mib, true};
       },
       nullptr, "decoration_limit"},
      {"no manifest", nullptr, [](std::string& a) { RenameInPlace(a, "manifest.json", "manifest.jsox"); },
       "decoration_manifest_invalid"},
      {"manifest not JSON", [](auto& e) { Find(e, "manifest.json")->content = "{"; }, nullptr,
       "decoration_manifest_invalid"},
      {"frame rate 25", [](auto& e) { EditManifest(e, [](json::Value& m) { m["FPS"] = 25; }); }, nullptr,
       "decoration_manifest_invalid"},
      {"audio on", [](auto& e) { EditManifest(e, [](json::Value& m) { m["Audio"] = true; }); }, nullptr,
       "decoration_manifest_invalid"},
      {"a digest for a missing entry",
       [](auto& e) { EditManifest(e, [](json::Value& m) { m["Files"]["ghost.webp"] = std::string(64, 'a'); }); },
       nullptr, "decoration_file_hash"},
      {"an entry that differs from its digest", [](auto& e) { Find(e, "centipede-03.webp")->content += "x"; }, nullptr,
       "decoration_file_hash"},
      {"a short mask",
       [](auto& e) {
         Find(e, "mask.bin")->content.pop_back();
         RefreshDigests(e);
       },
       nullptr, "decoration_mask_invalid"},
      {"a one-digit picture name",
       [](auto& e) {
         Find(e, "centipede-01.webp")->name = "centipede-1.webp";
         RefreshDigests(e);
       },
       nullptr, "decoration_page_missing"},
      {"an empty picture",
       [](auto& e) {
         Find(e, "centipede-07.webp")->content.clear();
         RefreshDigests(e);
       },
       nullptr, "decoration_page_missing"},
  };
  for (const Case& c : cases) {
    std::vector<ZipEntry> entries = GoodEntries();
    if (c.change) c.change(entries);
    std::string archive = tools::WriteZip(entries).value();
    if (c.patch) c.patch(archive);
    WriteAll(cache(), archive);
    // No download happens: the service address leads nowhere.
    auto loaded = LoadDecoration(Context::Background().WithTimeout(5s), dir_,
                                 {.url = "https://127.0.0.1:1/v7.zip", .sha256 = Sha256Hex(archive)});
    if (!c.error) {
      ASSERT_TRUE(loaded) << c.name << ": " << loaded.error().text();
      continue;
    }
    ASSERT_FALSE(loaded) << c.name;
    EXPECT_EQ(loaded.error().text(), c.error) << c.name;
  }
}

TEST_F(DecorationPackTest, TheDecorationHoldsTwelvePagesTheMaskAndTheGhosts) {
  std::vector<ZipEntry> entries = GoodEntries();
  const std::string archive = tools::WriteZip(entries).value();
  WriteAll(cache(), archive);
  auto loaded =
      LoadDecoration(Context::Background(), dir_, {.url = "https://127.0.0.1:1/", .sha256 = Sha256Hex(archive)});
  ASSERT_TRUE(loaded) << loaded.error().text();
  ASSERT_EQ((*loaded)["pages"].size(), 12u);
  for (int n = 0; n < 12; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "centipede-%02d.webp", n);
    EXPECT_EQ(Base64Decode((*loaded)["pages"][n].get<std::string>()), Find(entries, name)->content) << name;
  }
  EXPECT_EQ(Base64Decode((*loaded)["mask"].get<std::string>())->size(), 700416u);
  EXPECT_EQ((*loaded)["ghostFrames"][0].size(), 5u);
}

// Downloads from the service emulator on the test network.
class DecorationDownloadTest : public DecorationPackTest {
 protected:
  void SetUp() override {
    DecorationPackTest::SetUp();
    auto net = testsupport::Testnet::Start();
    ASSERT_TRUE(net) << net.error().text();
    net_ = std::move(*net);
  }
  Result<json::Value> Load(Context ctx = Context::Background().WithTimeout(40s)) const {
    return LoadDecoration(ctx, dir_,
                          {.url = endpoints::ServiceBaseURL() + kDecorationPath,
                           .ca_file = net_->ca_file(),
                           .sha256 = std::string(decorationSHA256())});
  }
  std::size_t Downloads() const { return net_->Requests(kDecorationPath).value().size(); }

  std::unique_ptr<testsupport::Testnet> net_;
};

TEST_F(DecorationDownloadTest, ThePinnedPackLoadsThenComesFromTheCache) {
  ASSERT_TRUE(Load()) << "from the service";
  EXPECT_EQ(Downloads(), 1u);
  struct stat info {};
  ASSERT_EQ(stat(cache().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(Sha256Hex(ReadAll(cache())), decorationSHA256());

  ASSERT_TRUE(net_->Fault({{"path", kDecorationPath}, {"drop", true}}));
  ASSERT_TRUE(Load()) << "from the cache";
  EXPECT_EQ(Downloads(), 1u);
}

TEST_F(DecorationDownloadTest, FailedDownloadsLeaveTheCacheAsItWas) {
  const std::string damaged = "a damaged cache";
  struct Case {
    const char* name;
    json::Value fault;
    const char* error;
  };
  const Case cases[] = {
      {"dropped", {{"drop", true}}, "decoration_download_failed"},
      {"a redirect", {{"status", 302}, {"headers", {{"Location", "https://127.0.0.1:1/"}}}}, "decoration_unavailable"},
      {"not found", {{"status", 404}}, "decoration_unavailable"},
      {"one byte over the limit", {{"status", 200}, {"body_size", 2097153}}, "decoration_hash_failed"},
      {"another archive", {{"status", 200}, {"body", "PK not the pack"}}, "decoration_hash_failed"},
      {"cut off", {{"cut_body_at", 1000}}, "decoration_hash_failed"},
  };
  for (const Case& c : cases) {
    WriteAll(cache(), damaged);
    json::Value fault = c.fault;
    fault["path"] = kDecorationPath;
    ASSERT_TRUE(net_->Fault(fault)) << c.name;
    auto loaded = Load();
    ASSERT_FALSE(loaded) << c.name;
    EXPECT_EQ(loaded.error().text(), c.error) << c.name;
    EXPECT_EQ(ReadAll(cache()), damaged) << c.name;
  }

  ASSERT_TRUE(net_->Fault({{"path", kDecorationPath}, {"delay_ms", 10000}}));
  auto stalled = Load(Context::Background().WithTimeout(1s));
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error().text(), "decoration_download_failed");
}

TEST_F(DecorationDownloadTest, AnUnwritableCacheIsReported) {
  // A file where the data folder should be: nothing can be written in it,
  // even by root.
  fs::remove_all(dir_);
  WriteAll(dir_, "not a folder");
  auto loaded = Load();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().text(), "decoration_cache_failed");
}

}  // namespace
}  // namespace pellora::desktop
