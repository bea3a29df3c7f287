#include "winhost/private_state.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "base/regular_file.h"
#include "winhost/data_dir.h"
#include "winhost/posix/seal_blob.h"
#include "winhost/seal.h"
#include "winhost/temp_home.h"

namespace pellora::winhost {
namespace {

struct Sample {
  std::string Name;
  int64_t Count = 0;
};
void to_json(json::Value& out, const Sample& s) { out = {{"Name", s.Name}, {"Count", s.Count}}; }
bool Read(const json::Value& in, Sample& out) {
  return json::Reader(in).Field("Name", out.Name).Field("Count", out.Count).ok();
}

std::string Slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
void Spit(const std::filesystem::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

mode_t ModeOf(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0);
  return st.st_mode & 07777;
}

class PrivateStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = DataDir();
    ASSERT_TRUE(dir);
    dir_ = *dir;
  }
  testing::TempHome home_;
  std::filesystem::path dir_;
};

TEST_F(PrivateStateTest, RoundTripWithOwnerOnlyFilesAndFreshNonces) {
  const auto path = dir_ / "settings.bin";
  ASSERT_TRUE(SavePrivate(path, Sample{"key <a&b>", 7}));
  const std::string first = Slurp(path);
  ASSERT_TRUE(SavePrivate(path, Sample{"key <a&b>", 7}));
  const std::string second = Slurp(path);
  EXPECT_NE(first, second) << "each seal takes a fresh nonce";
  EXPECT_EQ(first.find("key"), std::string::npos) << "the plaintext must not show";
  EXPECT_EQ(*UnsealForUser(first, "settings.bin"), *UnsealForUser(second, "settings.bin"));
  EXPECT_EQ(*UnsealForUser(first, "settings.bin"), R"({"Name":"key \u003ca\u0026b\u003e","Count":7})");

  Sample loaded;
  ASSERT_TRUE(LoadPrivate(path, loaded));
  EXPECT_EQ(loaded.Name, "key <a&b>");
  EXPECT_EQ(loaded.Count, 7);

  EXPECT_EQ(ModeOf(path), 0600);
  EXPECT_EQ(ModeOf(home_.key()), 0600);
  EXPECT_EQ(ModeOf(home_.key().parent_path()), 0700);
  EXPECT_EQ(std::filesystem::file_size(home_.key()), 32u);
  EXPECT_FALSE(std::filesystem::exists(path.string() + ".incoming"));
}

TEST_F(PrivateStateTest, MissingMembersKeepTheCallersDefaults) {
  const auto path = dir_ / "partial.bin";
  ASSERT_TRUE(SavePrivateText(path, R"({"name":"only"})"));
  Sample loaded{"default", 42};
  ASSERT_TRUE(LoadPrivate(path, loaded));
  EXPECT_EQ(loaded.Name, "only");
  EXPECT_EQ(loaded.Count, 42);

  ASSERT_TRUE(SavePrivateText(path, R"({"Count":"seven"})"));
  auto mismatch = LoadPrivate(path, loaded);
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().text(), kPrivateStateMismatch);
}

TEST_F(PrivateStateTest, ForeignOrDamagedBlobsFailAsDecryption) {
  const auto path = dir_ / "state.bin";
  ASSERT_TRUE(SavePrivate(path, Sample{"secret", 1}));
  const std::string good = Slurp(path);

  // The same file opened by "another user": a different key.
  ::setenv("XDG_CONFIG_HOME", (home_.root() / "other-user").c_str(), 1);
  ASSERT_TRUE(SealForUser("make the other key", "state.bin"));
  Sample loaded;
  auto other = LoadPrivate(path, loaded);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().text(), kUnsealFailed);
  ::setenv("XDG_CONFIG_HOME", (home_.root() / "config").c_str(), 1);

  auto flip = [&](std::size_t at) {
    std::string b = good;
    b[at] ^= 0x01;
    return b;
  };
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty", ""},
      {"plain JSON", R"({"Name":"x"})"},
      {"truncated", good.substr(0, good.size() - 1)},
      {"header only", good.substr(0, 5)},
      {"version byte", flip(4)},
      {"nonce byte", flip(6)},
      {"ciphertext byte", flip(20)},
      {"tag byte", flip(good.size() - 1)},
  };
  for (const auto& [name, bytes] : cases) {
    Spit(path, bytes);
    auto result = LoadPrivate(path, loaded);
    ASSERT_FALSE(result) << name;
    EXPECT_EQ(result.error().text(), kUnsealFailed) << name;
  }
  EXPECT_TRUE(loaded.Name.empty()) << "nothing of a failed blob may reach the target";
}

TEST(SealBlob, BoundToKeyMachineAndPurpose) {
  const std::string key(32, 'k');
  const std::string nonce(12, 'n');
  auto blob = SealBlob(key, "machine-a", "settings.bin", nonce, "hello");
  ASSERT_TRUE(blob);
  EXPECT_EQ(OpenBlob(key, "machine-a", "settings.bin", *blob), "hello");
  EXPECT_FALSE(OpenBlob(key, "machine-b", "settings.bin", *blob));
  EXPECT_FALSE(OpenBlob(key, "machine-a", "proxy-recovery.bin", *blob));
  EXPECT_FALSE(OpenBlob(key, "machine-as", "ettings.bin", *blob)) << "machine and purpose must not run together";
  EXPECT_FALSE(OpenBlob(std::string(32, 'x'), "machine-a", "settings.bin", *blob));
  EXPECT_FALSE(SealBlob(key.substr(1), "machine-a", "settings.bin", nonce, "hello"));
}

TEST_F(PrivateStateTest, ReadLimitIsTwoMebibytesAndReadIsBounded) {
  const auto path = dir_ / "big.bin";
  Spit(path, std::string(kPrivateStateLimit, 'x'));
  auto exact = LoadPrivateText(path);
  ASSERT_FALSE(exact);
  EXPECT_EQ(exact.error().text(), kUnsealFailed) << "exactly 2 MiB reaches decryption";

  Spit(path, std::string(kPrivateStateLimit + 1, 'x'));
  auto over = LoadPrivateText(path);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().text(), kPrivateStateTooLarge);

  // A huge (sparse) file is refused after 2 MiB + 1 bytes instead of filling
  // memory.
  std::filesystem::resize_file(path, std::uintmax_t{1} << 40);
  auto endless = LoadPrivateText(path);
  ASSERT_FALSE(endless);
  EXPECT_EQ(endless.error().text(), kPrivateStateTooLarge);

  auto missing = LoadPrivateText(dir_ / "never-saved.bin");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code(), std::errc::no_such_file_or_directory);
}

TEST_F(PrivateStateTest, InterruptedSaveLeavesTheOldFileIntact) {
  const auto path = dir_ / "proxy-recovery.bin";
  const auto incoming = std::filesystem::path(path.string() + ".incoming");
  ASSERT_TRUE(SavePrivate(path, Sample{"old", 1}));
  // What a crash after writing the temporary file and before the rename leaves.
  Spit(incoming, "half-written");
  ::chmod(incoming.c_str(), 0644);
  Sample loaded;
  ASSERT_TRUE(LoadPrivate(path, loaded));
  EXPECT_EQ(loaded.Name, "old");

  ASSERT_TRUE(SavePrivate(path, Sample{"new", 2}));
  EXPECT_FALSE(std::filesystem::exists(incoming));
  ASSERT_TRUE(LoadPrivate(path, loaded));
  EXPECT_EQ(loaded.Name, "new");
  EXPECT_EQ(ModeOf(path), 0600);

  // A temporary name planted as a symbolic link is never written through.
  const auto victim = dir_ / "victim";
  Spit(victim, "untouched");
  std::filesystem::create_symlink(victim, incoming);
  auto planted = SavePrivate(path, Sample{"newer", 3});
  ASSERT_FALSE(planted);
  EXPECT_EQ(planted.error().code(), std::errc::too_many_symbolic_link_levels);
  EXPECT_EQ(Slurp(victim), "untouched");
  ASSERT_TRUE(LoadPrivate(path, loaded));
  EXPECT_EQ(loaded.Name, "new");
}

TEST_F(PrivateStateTest, UnsafeKeyFilesAreRefused) {
  ASSERT_TRUE(SealForUser("creates the key", "state.bin"));
  ASSERT_EQ(::chmod(home_.key().c_str(), 0644), 0);
  auto open = SealForUser("x", "state.bin");
  ASSERT_FALSE(open);
  EXPECT_EQ(open.error().text(), kSealFailed);

  const auto real = home_.root() / "real.key";
  std::filesystem::rename(home_.key(), real);
  ::chmod(real.c_str(), 0600);
  std::filesystem::create_symlink(real, home_.key());
  auto linked = SealForUser("x", "state.bin");
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().text(), kSealFailed);
}

// The result of `call`, run on another thread; nullopt when it has not
// returned within 10 s. A call blocked in opening `fifo` for reading is then
// released (it reads an empty file), so that a blocking fault fails the
// test instead of hanging it.
std::optional<Result<>> WithinLimit(std::function<Result<>()> call, const std::filesystem::path& fifo) {
  auto done = std::async(std::launch::async, std::move(call));
  if (done.wait_for(std::chrono::seconds(10)) == std::future_status::ready) return done.get();
  ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
  done.wait();
  return std::nullopt;
}

TEST_F(PrivateStateTest, ForeignNamesAndNonRegularFilesAreRefusedAtOnce) {
  const auto path = dir_ / "proxy-recovery.bin";
  const auto elsewhere = dir_ / "elsewhere";
  std::filesystem::create_directory(elsewhere);
  struct Case {
    const char* name;
    std::function<void()> plant;
    std::filesystem::path fifo;  // the FIFO planted, if any
    std::optional<Error> error;  // nullopt: the load succeeds
  };
  const std::vector<Case> cases = {
      {"a blob sealed as settings.bin, moved to proxy-recovery.bin",
       [&] {
         ASSERT_TRUE(SavePrivate(dir_ / "settings.bin", Sample{"moved", 1}));
         std::filesystem::rename(dir_ / "settings.bin", path);
       },
       {},
       Error(kUnsealFailed)},
      {"a blob moved from another folder under the same name",
       [&] {
         ASSERT_TRUE(SavePrivate(elsewhere / path.filename(), Sample{"moved", 1}));
         std::filesystem::rename(elsewhere / path.filename(), path);
       },
       {},
       std::nullopt},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, path, Error(kNotRegularFile)},
      {"a folder", [&] { std::filesystem::create_directory(path); }, {}, Error(kNotRegularFile)},
      {"a symbolic link to an endless device",
       [&] { std::filesystem::create_symlink("/dev/zero", path); },
       {},
       Error::FromErrno(ELOOP)},
      {"a FIFO in place of the key",
       [&] {
         ASSERT_TRUE(SavePrivate(path, Sample{"sealed", 1}));
         std::filesystem::remove(home_.key());
         ASSERT_EQ(::mkfifo(home_.key().c_str(), 0600), 0);
       },
       home_.key(), Error(kUnsealFailed)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& planted : {path, home_.key()}) std::filesystem::remove_all(planted);
    c.plant();
    Sample loaded;
    auto result = WithinLimit([&] { return LoadPrivate(path, loaded); }, c.fifo);
    ASSERT_TRUE(result) << "the call blocked";
    if (!c.error) {
      ASSERT_TRUE(*result) << result->error().text();
      EXPECT_EQ(loaded.Name, "moved");
    } else {
      ASSERT_FALSE(*result);
      EXPECT_EQ(result->error().text(), c.error->text());
      EXPECT_EQ(result->error().code(), c.error->code());
    }
  }
}

TEST_F(PrivateStateTest, ConcurrentFirstUsesAgreeOnOneKey) {
  std::vector<std::string> blobs(8);
  std::vector<std::thread> threads;
  for (auto& blob : blobs) threads.emplace_back([&blob] { blob = SealForUser("same", "state.bin").value_or(""); });
  for (auto& t : threads) t.join();
  for (const auto& blob : blobs) {
    auto opened = UnsealForUser(blob, "state.bin");
    ASSERT_TRUE(opened);
    EXPECT_EQ(*opened, "same");
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home_.key().parent_path()), {}), 1)
      << "no temporary key file may remain";
}

}  // namespace
}  // namespace pellora::winhost
