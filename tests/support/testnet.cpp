#include "support/testnet.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <strings.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>
#include <vector>

#include "base/context.h"
#include "support/test_ca.h"

extern char** environ;

namespace pellora::testsupport {
namespace {

using namespace std::chrono_literals;

constexpr const char* kReadyLine = "pellora-service-emulator listening";

// Reads the child's standard output until the ready line, the child's end
// (EOF) or the deadline.
bool AwaitReady(int fd, std::chrono::steady_clock::time_point deadline) {
  std::string seen;
  while (seen.find(kReadyLine) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[256];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    seen.append(buf, static_cast<std::size_t>(n));
  }
  return true;
}

void Stop(pid_t pid) {
  kill(pid, SIGTERM);
  for (int i = 0; i < 50; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(20ms);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

}  // namespace

Result<std::unique_ptr<Testnet>> Testnet::Start() {
  std::string pattern = (std::filesystem::temp_directory_path() / "pellora-testnet-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return Fail(Error::FromErrno(errno));
  std::unique_ptr<Testnet> net(new Testnet(pattern));
  if (auto made = MakeTestnetCertificates(net->dir_); !made) return Fail(made.error());
  setenv("PELLORA_TESTNET_CA", net->ca_file().c_str(), 1);
  if (auto launched = net->launch(); !launched) return Fail(launched.error());
  return net;
}

// Starts the emulator and waits for its ready line. Another test network may
// hold the port for a while (another test binary outside this CTest run):
// retry until the port frees up, within a minute.
Result<> Testnet::launch() {
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < give_up) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return Fail(Error::FromErrno(errno));
    // Everything the child needs is prepared before fork: after it, the
    // child only makes system calls.
    const std::string port = std::to_string(kPort);
    const std::string cert = (dir_ / "server.pem").string(), key = (dir_ / "server.key").string();
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) return Fail(Error::FromErrno(errno));
    if (pid == 0) {
      // The emulator dies with the test process, however that ends.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(1);
      dup2(out[1], STDOUT_FILENO);
      execl(PELLORA_SERVICE_EMULATOR, PELLORA_SERVICE_EMULATOR, "--cert", cert.c_str(), "--key", key.c_str(), "--port",
            port.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    const bool ready = AwaitReady(out[0], std::chrono::steady_clock::now() + 10s);
    close(out[0]);
    if (ready) {
      pid_ = pid;
      return {};
    }
    Stop(pid);
    std::this_thread::sleep_for(500ms);
  }
  return Fail("service emulator did not start");
}

Testnet::~Testnet() {
  if (pid_ > 0) Stop(pid_);
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

Result<std::string> Testnet::control(const std::string& method, const std::string& target,
                                     const json::Value* body) const {
  http::Request request;
  request.method = method;
  request.url = "https://pellora.localhost:" + std::to_string(kPort) + target;
  request.ca_file = ca_file();
  request.proxy = http::ProxyUse::kNone;
  request.max_body = 64 * 1024 * 1024;
  if (body) {
    request.body = json::Write(*body);
    request.headers = {{"Content-Type", "application/json"}};
  }
  auto response = http_.Do(Context::Background().WithTimeout(10s), request);
  if (!response) return Fail(response.error());
  if (response->status / 100 != 2) return Fail("control " + target + ": HTTP " + std::to_string(response->status));
  return std::move(response->body);
}

Result<> Testnet::Reset() const {
  if (auto done = control("POST", "/_control/reset", nullptr); !done) return Fail(done.error());
  return {};
}

Result<> Testnet::Fault(const json::Value& order) const {
  if (auto done = control("POST", "/_control/fault", &order); !done) return Fail(done.error());
  return {};
}

Result<> Testnet::World(const json::Value& sections) const {
  if (auto done = control("POST", "/_control/world", &sections); !done) return Fail(done.error());
  return {};
}

Result<json::Value> Testnet::Requests(std::string_view path) const {
  std::string target = "/_control/requests";
  if (!path.empty()) target += "?path=" + std::string(path);
  auto text = control("GET", target, nullptr);
  if (!text) return Fail(text.error());
  return json::Parse(*text);
}

Result<json::Value> Testnet::Slots() const {
  auto text = control("GET", "/_control/slots", nullptr);
  if (!text) return Fail(text.error());
  return json::Parse(*text);
}

std::string RecordedHeader(const json::Value& request, std::string_view name) {
  for (const auto& header : request.value("headers", json::Value::array())) {
    const auto& key = header[0].get_ref<const std::string&>();
    if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0) {
      return header[1].get<std::string>();
    }
  }
  return "";
}

}  // namespace pellora::testsupport
