// The engine's parts that need no running core: output capture, the core
// check, the history, the rule preview, the worker record, runtime folders,
// and an engine that never started.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "base/bounded_read.h"
#include "base/sha256.h"
#include "desktop/awg_worker_record.h"
#include "desktop/core_file.h"
#include "desktop/engine.h"
#include "desktop/runtime_dir.h"
#include "winhost/private_state.h"
#include "winhost/temp_home.h"

namespace pellora::desktop {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& path) { return ReadFileBounded(path, 8 << 20).value_or(""); }

void WriteAll(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::string Outcome(const Result<>& result) { return result ? "ok" : result.error().text(); }

class EnginePartsTest : public ::testing::Test {
 protected:
  winhost::testing::TempHome home_;
  fs::path dir_ = home_.root();
};

TEST_F(EnginePartsTest, TailWriterCapsTheFileAndTheMemoryTail) {
  const fs::path log = dir_ / "core-last.log";
  TailWriter writer(std::fopen(log.c_str(), "wb"), "");
  std::string written;
  for (int i = 0; i < 600; ++i) {
    std::string chunk(1024, static_cast<char>('a' + i % 26));
    EXPECT_EQ(writer.Write(chunk), chunk.size());
    written += chunk;
  }
  writer.CloseFile();
  EXPECT_EQ(ReadAll(log), written.substr(0, 524288));
  EXPECT_EQ(writer.tail(), written.substr(written.size() - 65536));

  TailWriter single(nullptr, "");
  std::string big(70000, 'x');
  big.replace(0, 4464, 4464, 'y');  // exactly the part that must fall out
  single.Write(big);
  EXPECT_EQ(single.tail(), std::string(65536, 'x'));
}

TEST_F(EnginePartsTest, TailWriterRemembersItsMarkerAfterItScrollsOut) {
  const Context ctx = Context::Background();
  TailWriter writer(nullptr, "Tun adapter listening");
  writer.Write("level=info msg=\"Tun adapter lis");
  EXPECT_FALSE(writer.WaitForMarker(ctx, std::chrono::milliseconds(0)));
  writer.Write("tening\"\n");
  writer.Write(std::string(70000, '.'));
  EXPECT_EQ(writer.tail().find("Tun adapter listening"), std::string::npos);
  EXPECT_TRUE(writer.WaitForMarker(ctx, std::chrono::milliseconds(0)));

  // A waiter wakes when the marker arrives.
  TailWriter later(nullptr, "Tun adapter listening");
  std::thread core([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    later.Write("Tun adapter listening\n");
  });
  EXPECT_TRUE(later.WaitForMarker(ctx, std::chrono::seconds(10)));
  core.join();
  TailWriter quiet(nullptr, "Tun adapter listening");
  EXPECT_FALSE(quiet.WaitForMarker(ctx, std::chrono::milliseconds(20)));
}

TEST_F(EnginePartsTest, VerifyHashesTheFileItHandsOn) {
  const fs::path core = dir_ / "mihomo";
  WriteAll(core, "core bytes");
  const std::string digest = *Sha256FileHex(core);
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  struct Case {
    fs::path path;
    std::string expected;
    std::string outcome;
  };
  for (const Case& c :
       {Case{core, digest, "ok"}, Case{core, upper, kCoreChecksumMismatch},
        Case{core, std::string(64, '0'), kCoreChecksumMismatch}, Case{dir_ / "missing", digest, kCoreFileMissing}}) {
    auto file = verify(c.path, c.expected);
    EXPECT_EQ(file ? "ok" : file.error().text(), c.outcome) << c.expected;
    if (file) {
      EXPECT_GE(file->handle(), 0);
    }
  }
  // The open file keeps what was hashed even when the path is replaced.
  auto held = verify(core, digest);
  ASSERT_TRUE(held);
  WriteAll(dir_ / "swapped", "other bytes");
  fs::rename(dir_ / "swapped", core);
  EXPECT_EQ(*held->Sha256Hex(), digest);
}

ProfileEntry Entry(std::string service, std::string country = "DE") {
  return {std::move(service), std::move(country), false, "2026-12-17T10:00:00Z"};
}

TEST_F(EnginePartsTest, HistoryKeepsTheNewestTwentyOncePerConnection) {
  for (int i = 0; i < 25; ++i) RecordProfile(dir_, Entry("service-" + std::to_string(i)));
  auto history = LoadProfiles(dir_);
  ASSERT_EQ(history.size(), kMaxProfiles);
  EXPECT_EQ(history.front().Service, "service-24");
  EXPECT_EQ(history.back().Service, "service-5");

  auto again = Entry("service-10");
  again.At = "2026-12-18T00:00:00Z";
  RecordProfile(dir_, again);
  history = LoadProfiles(dir_);
  ASSERT_EQ(history.size(), kMaxProfiles);
  EXPECT_EQ(history.front().At, "2026-12-18T00:00:00Z");
  EXPECT_EQ(std::count_if(history.begin(), history.end(), [](auto& e) { return e.Service == "service-10"; }), 1);

  // Over a limit: nothing changes.
  RecordProfile(dir_, Entry(std::string(121, 's')));
  RecordProfile(dir_, Entry("ok", "TOOLONGCC"));
  EXPECT_EQ(LoadProfiles(dir_).front().Service, "service-10");
}

TEST_F(EnginePartsTest, UnreadableHistoryReadsEmptyAndIsReplaced) {
  WriteAll(dir_ / kProfilesFile, "not sealed");
  EXPECT_TRUE(LoadProfiles(dir_).empty());
  RecordProfile(dir_, Entry("fresh"));
  auto history = LoadProfiles(dir_);
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(json::Write(json::Value(history)),
            R"([{"service":"fresh","country":"DE","free":false,"at":"2026-12-17T10:00:00Z"}])");
}

TEST_F(EnginePartsTest, PlannedRulesPreviewTheSettings) {
  struct Case {
    RoutingSettings settings;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {{.TUN = true, .BlockAds = true, .TunMode = "global", .AppsMode = "white", .Apps = {"app"}},
       {"Режим: TUN · глобальный — всё через узел", "MATCH,PROXY"}},
      {{.BlockAds = true,
        .AppsMode = "white",
        .SiteMode = "proxy",
        .Apps = {"Telegram"},
        .Sites = {"  Example.COM ", ""}},
       {"Режим: Прокси", "RULE-SET,pellora-ads,REJECT (реклама)", "DOMAIN-SUFFIX,example.com,PROXY",
        "PROCESS-NAME,Telegram,PROXY", "MATCH,DIRECT"}},
      {{.TUN = true, .AppsMode = "black", .SiteMode = "off", .Apps = {"steam", ""}, .Sites = {"a.ru"}},
       {"Режим: TUN · по правилам", "PROCESS-NAME,steam,DIRECT", "MATCH,PROXY"}},
      {{.SiteMode = "direct", .Sites = {"b.ru"}}, {"Режим: Прокси", "DOMAIN-SUFFIX,b.ru,DIRECT", "MATCH,PROXY"}},
      {{.SiteMode = "direct", .Sites = {"  ПРИМЕР.РФ "}},
       {"Режим: Прокси", "DOMAIN-SUFFIX,пример.рф,DIRECT", "MATCH,PROXY"}},
  };
  for (const auto& c : cases) EXPECT_EQ(PlannedRules(c.settings), c.lines);
}

TEST_F(EnginePartsTest, WorkerRecordAndEndpoint) {
  // Finds nothing once its context has ended, as the bootstrap resolver does.
  auto resolve = [](const Context& ctx, std::string_view host) -> std::vector<std::string> {
    if (ctx.Done()) return {};
    if (host == "vpn.example.com") return {"198.51.100.7", "198.51.100.8"};
    if (host == "v6.example.com") return {"2001:db8::7"};
    return {};
  };
  const std::string uapi = "private_key=aa\npublic_key=bb\nendpoint=vpn.example.com:51820\nallowed_ip=0.0.0.0/0";
  auto resolved = ResolveUapiEndpoint(Context::Background(), uapi, resolve);
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->uapi, "private_key=aa\npublic_key=bb\nendpoint=198.51.100.7:51820\nallowed_ip=0.0.0.0/0");
  EXPECT_EQ(resolved->endpoint, "198.51.100.7");
  EXPECT_EQ(ResolveUapiEndpoint(Context::Background(), "endpoint=v6.example.com:1\n", resolve)->uapi,
            "endpoint=[2001:db8::7]:1\n");
  EXPECT_EQ(ResolveUapiEndpoint(Context::Background(), "endpoint=nowhere.example:1", resolve).error().text(),
            "AWG endpoint DNS failed");
  EXPECT_EQ(ResolveUapiEndpoint(Context::Background(), "endpoint=vpn.example.com", resolve).error().text(),
            "AWG endpoint invalid");
  auto cancelled = Context::Background().WithCancel();
  cancelled.Cancel();
  EXPECT_EQ(ResolveUapiEndpoint(cancelled, uapi, resolve).error().text(), "AWG endpoint DNS failed");

  WorkerRecord record{"10.66.0.2/32", std::nullopt, 0, "pw&<>", 40000, "uapi"};
  EXPECT_EQ(
      WorkerRecordLine(record),
      R"({"address":"10.66.0.2/32","dns":null,"mtu":0,"password":"pw\u0026\u003c\u003e","port":40000,"uapi":"uapi"})"
      "\n");
  record.DNS = std::vector<std::string>{"10.66.0.1"};
  record.MTU = 1280;
  EXPECT_NE(WorkerRecordLine(record).find(R"("dns":["10.66.0.1"],"mtu":1280)"), std::string::npos);

  for (auto [output, ready] : std::vector<std::pair<std::string, bool>>{
           {"{\"ready\":true}\n", true},
           {"  {\"ready\":true} \r\n", true},
           {"{\"ready\": true}\n", false},
           {"{\"ready\":true}", false},  // no complete line
           {std::string(255, ' ') + "\n", false},
           {"{\"ready\":true}" + std::string(250, ' ') + "\n", false},  // the line ends past 256 bytes
       }) {
    EXPECT_EQ(IsWorkerReady(output), ready) << output;
  }
}

TEST_F(EnginePartsTest, RuntimeFoldersAreNewPrivateAndSweptAfterACrash) {
  auto first = NewRuntimeDir(dir_);
  auto second = NewRuntimeDir(dir_);
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  EXPECT_TRUE(first->filename().string().starts_with("session-"));
  struct stat st {};
  ASSERT_EQ(::stat(first->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  WriteAll(*first / "config.json", "secret");
  WriteAll(dir_ / "session-notes.txt", "a file, not a folder");
  fs::create_directory(dir_ / "elsewhere");
  fs::create_directory_symlink(dir_ / "elsewhere", dir_ / "session-link");
  RemoveLeftoverRuntimeDirs(dir_);
  EXPECT_FALSE(fs::exists(*first));
  EXPECT_FALSE(fs::exists(*second));
  EXPECT_TRUE(fs::exists(dir_ / "session-notes.txt"));
  EXPECT_TRUE(fs::exists(dir_ / "elsewhere"));
}

TEST_F(EnginePartsTest, AnEngineThatNeverStarted) {
  Engine engine({.Dir = dir_, .Root = dir_});
  const Context ctx = Context::Background();
  EXPECT_EQ(json::Write(json::Value(engine.Info())), R"({"country":"","service":"","free":false,"nodes":[]})");
  EXPECT_EQ(engine.ForeignKilled(), 0);
  EXPECT_EQ(engine.ForeignKilledNames(), "");
  EXPECT_EQ(engine.Traffic(ctx).error().text(), kCoreStopped);
  EXPECT_EQ(engine.Proxies(ctx).error().text(), kCoreStopped);
  EXPECT_EQ(engine.Conns(ctx).error().text(), kCoreStopped);
  EXPECT_EQ(Outcome(engine.CloseConn(ctx, "1")), kCoreStopped);
  EXPECT_EQ(engine.Rules(ctx).error().text(), kCoreStopped);
  EXPECT_EQ(Outcome(engine.SelectCountry(ctx, "de-1")), "country selection unavailable");
  EXPECT_EQ(Outcome(engine.SelectProxy(ctx, "de-1")), "proxy selection unavailable");
  EXPECT_EQ(engine.MixedListenerPort(), 0);
  engine.ProbeNodes(ctx);
  EXPECT_EQ(Outcome(engine.Stop(ctx)), "ok");
  EXPECT_EQ(Outcome(engine.Stop(ctx)), "ok");
  // A start with no core in the root creates nothing.
  EXPECT_EQ(Outcome(engine.Start(ctx, platform::Pick{})), kCoreFileMissing);
  EXPECT_FALSE(fs::exists(dir_ / kCoreLastLog));
}

TEST_F(EnginePartsTest, CoreLogReadsBothLogsWhenNoCoreRuns) {
  Engine engine({.Dir = dir_});
  EXPECT_EQ(engine.CoreLog(), "");
  WriteAll(dir_ / kCoreLastLog, std::string(20, 'L'));
  EXPECT_EQ(engine.CoreLog(), std::string(20, 'L'));
  WriteAll(dir_ / kCorePrevLog, std::string(10, 'P'));
  EXPECT_EQ(engine.CoreLog(), "--- prev ---\n" + std::string(10, 'P') + "\n--- last ---\n" + std::string(20, 'L'));
  WriteAll(dir_ / kCoreLastLog, std::string(5000, 'a') + std::string(2000, 'b'));
  EXPECT_EQ(engine.CoreLog(), std::string(4000, 'a') + std::string(2000, 'b'));
  // The cut may fall inside the previous log.
  WriteAll(dir_ / kCorePrevLog, std::string(5000, 'P'));
  WriteAll(dir_ / kCoreLastLog, std::string(3000, 'l'));
  EXPECT_EQ(engine.CoreLog(), std::string(2986, 'P') + "\n--- last ---\n" + std::string(3000, 'l'));
  // Something that is not a file reads as empty.
  fs::remove(dir_ / kCorePrevLog);
  fs::remove(dir_ / kCoreLastLog);
  fs::create_directory(dir_ / kCoreLastLog);
  EXPECT_EQ(engine.CoreLog(), "");
}

TEST_F(EnginePartsTest, RoutingSettingsAreReplacedAsAWhole) {
  Engine engine({.Dir = dir_, .Routing = {.SiteMode = "direct", .Sites = {"a.ru"}}});
  EXPECT_EQ(engine.Routing().Sites, std::vector<std::string>{"a.ru"});
  engine.SetRouting({.TUN = true, .TunMode = "global"});
  EXPECT_EQ(engine.PlannedRules().back(), "MATCH,PROXY");
  EXPECT_TRUE(engine.Routing().Sites.empty());
}

}  // namespace
}  // namespace pellora::desktop
