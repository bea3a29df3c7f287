#include "support/namespace_lab.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>

extern char** environ;

namespace pellora::testing {

using namespace std::chrono_literals;

bool RunCommand(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  for (int i = 0; i < 1000 && waitpid(pid, &status, WNOHANG) == 0; ++i) std::this_thread::sleep_for(10ms);
  if (waitpid(pid, &status, WNOHANG) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string CommandOutput(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return "";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  pid_t pid = -1;
  const bool started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; started && (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  close(out[0]);
  if (started) waitpid(pid, nullptr, 0);
  return text;
}

bool WaitForTcpServer(const std::string& ns, const std::string& address, uint16_t port,
                      std::chrono::milliseconds limit) {
  bool accepted = false;
  std::thread([&] {
    EnterNamespace inside(ns);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(port);
    if (!inside.entered() || inet_pton(AF_INET, address.c_str(), &server.sin_addr) != 1) return;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!accepted && std::chrono::steady_clock::now() < deadline) {
      const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      accepted = connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) == 0;
      close(fd);
      if (!accepted) std::this_thread::sleep_for(50ms);
    }
  }).join();
  return accepted;
}

int ListenIn(const std::string& ns, const std::string& address, uint16_t port) {
  int fd = -1;
  std::thread([&] {
    EnterNamespace inside(ns);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    if (!inside.entered() || inet_pton(AF_INET, address.c_str(), &local.sin_addr) != 1) return;
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 || listen(fd, 64) != 0) {
      close(fd);
      fd = -1;
    }
  }).join();
  return fd;
}

std::unique_ptr<ChildProcess> ServeFolder(const std::string& ns, const std::string& address, uint16_t port,
                                          const std::filesystem::path& folder) {
  auto server = ChildProcess::Start({"ip", "netns", "exec", ns, "python3", "-m", "http.server", std::to_string(port),
                                     "--bind", address, "--directory", folder.string()},
                                    (folder / ".server.log").string());
  if (server && WaitForTcpServer(ns, address, port)) return server;
  return nullptr;
}

std::unique_ptr<ChildProcess> ServeCheckEndpoint(const std::string& ns, const std::string& address, uint16_t port,
                                                 const std::filesystem::path& certs, const std::string& page) {
  constexpr const char* kResponder = R"(
import http.server, ssl, sys
class Answer(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = b"" if self.path == "/generate_204" else sys.argv[3].encode()
        self.send_response(204 if not body else 200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer((sys.argv[4], int(sys.argv[5])), Answer)
tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
tls.load_cert_chain(sys.argv[1], sys.argv[2])
server.socket = tls.wrap_socket(server.socket, server_side=True)
server.serve_forever()
)";
  auto server =
      ChildProcess::Start({"ip", "netns", "exec", ns, "python3", "-c", kResponder, (certs / "server.pem").string(),
                           (certs / "server.key").string(), page, address, std::to_string(port)},
                          (certs / ("responder-" + ns + ".log")).string());
  if (server && WaitForTcpServer(ns, address, port)) return server;
  return nullptr;
}

EnterNamespace::EnterNamespace(const std::string& name)
    : original_(open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC)) {
  int target = open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
  entered_ = target >= 0 && setns(target, CLONE_NEWNET) == 0;
  if (target >= 0) close(target);
}

EnterNamespace::~EnterNamespace() {
  if (entered_) setns(original_, CLONE_NEWNET);
  close(original_);
}

UdpService::UdpService(const std::string& ns, const std::string& address, uint16_t port, Answer answer) {
  std::atomic<int> state{0};  // 1 listening, -1 failed
  thread_ = std::thread([&state, this, ns, address, port, answer = std::move(answer)] {
    EnterNamespace inside(ns);
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &local.sin_addr);
    timeval tick{0, 100000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof tick);
    if (!inside.entered() || bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      state = -1;
      close(fd);
      return;
    }
    state = 1;
    char buffer[2048];
    while (!stop_) {
      sockaddr_in from{};
      socklen_t from_size = sizeof from;
      ssize_t n = recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &from_size);
      if (n <= 0) continue;
      const std::string reply = answer(std::string(buffer, static_cast<std::size_t>(n)));
      if (!reply.empty()) sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), from_size);
    }
    close(fd);
  });
  for (int i = 0; i < 500 && state == 0; ++i) std::this_thread::sleep_for(10ms);
  listening_ = state == 1;
}

UdpService::~UdpService() {
  stop_ = true;
  thread_.join();
}

NamespaceLab::NamespaceLab()
    : tag_(std::to_string(getpid())),
      ns_a_("pawg-a-" + tag_),
      ns_b_("pawg-b-" + tag_),
      interface_("pwg" + tag_),
      client_interface_("pwc" + tag_),
      key_file_(std::filesystem::temp_directory_path() / ("pawg-key-" + tag_)) {}

NamespaceLab::~NamespaceLab() {
  Stop(wireguard_go_client_, client_interface_);
  Stop(wireguard_go_, interface_);
  std::filesystem::remove(key_file_);
  RunCommand({"ip", "netns", "del", ns_a_});
  RunCommand({"ip", "netns", "del", ns_b_});
}

bool NamespaceLab::MakeNetwork() {
  return RunCommand({"ip", "netns", "add", ns_a_}) && RunCommand({"ip", "netns", "add", ns_b_}) &&
         RunCommand({"ip", "link", "add", link_a(), "netns", ns_a_, "type", "veth", "peer", "name", link_b(), "netns",
                     ns_b_}) &&
         RunCommand({"ip", "-n", ns_a_, "addr", "add", std::string(kPeerUnderlay) + "/24", "dev", link_a()}) &&
         RunCommand({"ip", "-n", ns_b_, "addr", "add", "192.0.2.2/24", "dev", link_b()}) &&
         RunCommand({"ip", "-n", ns_a_, "link", "set", link_a(), "up"}) &&
         RunCommand({"ip", "-n", ns_b_, "link", "set", link_b(), "up"}) &&
         RunCommand({"ip", "-n", ns_a_, "link", "set", "lo", "up"}) &&
         RunCommand({"ip", "-n", ns_b_, "link", "set", "lo", "up"});
}

bool NamespaceLab::StartWireguardGo(const std::string& private_key, const std::string& peer_public_key,
                                    const std::string& peer_allowed_ip) {
  wireguard_go_ = StartWireguardGoIn(ns_a_, interface_, private_key,
                                     {"listen-port", "51820", "peer", peer_public_key, "allowed-ips", peer_allowed_ip},
                                     std::string(kPeerTunnel) + "/24");
  return wireguard_go_ != nullptr;
}

bool NamespaceLab::StartWireguardGoClient(const std::string& private_key, const std::string& peer_public_key) {
  wireguard_go_client_ = StartWireguardGoIn(
      ns_b_, client_interface_, private_key,
      {"peer", peer_public_key, "endpoint", std::string(kPeerUnderlay) + ":51820", "allowed-ips", "10.77.0.0/24"},
      "10.77.0.2/24");
  return wireguard_go_client_ != nullptr;
}

void NamespaceLab::StopWireguardGoClient() { Stop(wireguard_go_client_, client_interface_); }

std::unique_ptr<ChildProcess> NamespaceLab::StartWireguardGoIn(const std::string& ns, const std::string& interface,
                                                               const std::string& private_key,
                                                               const std::vector<std::string>& settings,
                                                               const std::string& address) {
  auto process = ChildProcess::Start({"ip", "netns", "exec", ns, "wireguard-go", "-f", interface}, LogOf(interface));
  const std::string socket = "/var/run/wireguard/" + interface + ".sock";
  for (int i = 0; i < 500 && !std::filesystem::exists(socket); ++i) std::this_thread::sleep_for(10ms);
  std::ofstream(key_file_) << private_key << "\n";
  std::vector<std::string> set = {"ip", "netns", "exec", ns, "wg", "set", interface, "private-key", key_file_.string()};
  set.insert(set.end(), settings.begin(), settings.end());
  const bool up = process && std::filesystem::exists(socket) && RunCommand(set) &&
                  RunCommand({"ip", "-n", ns, "addr", "add", address, "dev", interface}) &&
                  RunCommand({"ip", "-n", ns, "link", "set", interface, "up"});
  std::filesystem::remove(key_file_);
  if (!up) Stop(process, interface);
  return up ? std::move(process) : nullptr;
}

void NamespaceLab::Stop(std::unique_ptr<ChildProcess>& wireguard_go, const std::string& interface) {
  if (!wireguard_go) return;
  wireguard_go->SignalAndWait(SIGTERM, 2000ms);
  wireguard_go.reset();
  std::filesystem::remove("/var/run/wireguard/" + interface + ".sock");
  std::filesystem::remove(LogOf(interface));
}

std::string NamespaceLab::LogOf(const std::string& interface) const {
  return key_file_.string() + "-" + interface + ".log";
}

bool NamespaceLab::PeerInitiates(const std::string& peer_public_key, const std::string& peer_endpoint) {
  return RunCommand({"ip", "netns", "exec", ns_a_, "wg", "set", interface_, "peer", peer_public_key, "endpoint",
                     peer_endpoint, "persistent-keepalive", "1"});
}

}  // namespace pellora::testing
