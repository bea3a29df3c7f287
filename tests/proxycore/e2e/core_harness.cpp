#include "proxycore/e2e/core_harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "proxycore/outbound/support/loopback_socket.h"

namespace pellora::testing {

ProgramResult RunProgram(const std::vector<std::string>& argv, int timeout_s) {
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return {};
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(pipe_fds[1], 1);
    dup2(pipe_fds[1], 2);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(pipe_fds[1]);
  ProgramResult result;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
  char buffer[4096];
  while (std::chrono::steady_clock::now() < until) {
    pollfd p{pipe_fds[0], POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    result.output.append(buffer, n);
  }
  close(pipe_fds[0]);
  kill(pid, SIGKILL);  // no effect when it already ended
  int status = 0;
  waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

TempDir::TempDir() {
  char name[] = "/tmp/pellora-core-e2e-XXXXXX";
  path_ = mkdtemp(name);
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

json::Value BaseConfig(uint16_t mixed_port, uint16_t controller_port) {
  json::Value c = json::Value::object();
  c["allow-lan"] = false;
  c["bind-address"] = "127.0.0.1";
  c["dns"] = {{"enable", true},
              {"enhanced-mode", "fake-ip"},
              {"fake-ip-filter", {"*.lan", "*.local", "+.arpa"}},
              {"fake-ip-range", "198.18.0.1/16"},
              {"ipv6", false},
              {"listen", "127.0.0.1:0"},
              {"nameserver", {"https://127.0.0.1:1/dns-query"}},
              {"proxy-server-nameserver", {"127.0.0.1:1"}},
              {"respect-rules", true}};
  c["external-controller"] = "127.0.0.1:" + std::to_string(controller_port);
  c["find-process-mode"] = "off";
  c["ipv6"] = false;
  c["log-level"] = "debug";
  c["mixed-port"] = mixed_port;
  c["mode"] = "rule";
  c["proxies"] = json::Value::array();
  c["proxy-groups"] = json::Value::array({{{"name", "PROXY"}, {"type", "select"}, {"proxies", {"DIRECT"}}}});
  c["rules"] = {"MATCH,DIRECT"};
  c["secret"] = kSecret;
  c["tun"] = {{"enable", false}, {"device", "PelloraVPN"}, {"stack", "gvisor"}, {"mtu", 1280}};
  return c;
}

CoreProcess::CoreProcess(json::Value config, const std::map<std::string, std::string>& files) {
  for (const auto& [relative, content] : files) {
    std::filesystem::path file = std::filesystem::path(home_.path()) / relative;
    std::filesystem::create_directories(file.parent_path());
    WriteFile(file.string(), content);
  }
  mixed_port_ = FreePort();
  controller_port_ = FreePort();
  if (!config.contains("mixed-port") || config["mixed-port"] == 0) config["mixed-port"] = mixed_port_;
  mixed_port_ = config["mixed-port"].get<uint16_t>();
  config["external-controller"] = "127.0.0.1:" + std::to_string(controller_port_);
  std::string path = home_.path() + "/config.json";
  WriteFile(path, json::Write(config));
  process_ = ChildProcess::Start({PELLORA_CORE_BINARY, "-d", home_.path(), "-f", path}, home_.path() + "/core.log");
  ready_ = process_ && WaitForTcpPort(controller_port_, std::chrono::seconds(10));
}

std::string CoreProcess::log() const { return ReadFile(home_.path() + "/core.log"); }

Result<http::Response> CoreProcess::Controller(const std::string& method, const std::string& path,
                                               const std::string& body, std::optional<std::string> bearer) const {
  http::Request request;
  request.method = method;
  request.url = "http://127.0.0.1:" + std::to_string(controller_port_) + path;
  request.body = body;
  request.proxy = http::ProxyUse::kNone;
  request.timeout = std::chrono::seconds(10);
  request.headers.push_back({"Authorization", bearer ? *bearer : std::string("Bearer ") + kSecret});
  if (!body.empty()) request.headers.push_back({"Content-Type", "application/json"});
  return client_.Do(Context::Background(), request);
}

json::Value CoreProcess::Connections() const {
  auto response = Controller("GET", "/connections");
  if (!response || response->status != 200) return json::Value();
  auto parsed = json::Parse(response->body);
  return parsed ? *parsed : json::Value();
}

json::Value CoreProcess::ConnectionsOnce(const std::function<bool(const json::Value&)>& settled) const {
  json::Value list = Connections();
  for (int i = 0; i < 250 && !settled(list); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    list = Connections();
  }
  return list;
}

ProgramResult CoreProcess::Curl(const std::string& how, const std::string& url, const std::string& program) const {
  std::string port = std::to_string(mixed_port_);
  std::vector<std::string> argv = {program, "-sS", "--max-time", "10", "--noproxy", ""};
  if (how == "connect") argv.insert(argv.end(), {"-p", "-x", "http://127.0.0.1:" + port});
  if (how == "http") argv.insert(argv.end(), {"-x", "http://127.0.0.1:" + port});
  if (how == "socks5") argv.insert(argv.end(), {"--socks5-hostname", "127.0.0.1:" + port});
  argv.push_back(url);
  return RunProgram(argv);
}

}  // namespace pellora::testing
