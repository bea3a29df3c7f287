#include "ss_node.h"

#include "base/token.h"
#include "support/namespace_lab.h"

namespace pellora::desktop::testing {

std::unique_ptr<SsNodeServer> SsNodeServer::Start(const std::filesystem::path& logDir, const std::string& address,
                                                  const std::string& ns) {
  std::unique_ptr<SsNodeServer> server(new SsNodeServer);
  server->address_ = address;
  server->port_ = pellora::testing::FreePort();
  server->password_ = Token();
  std::vector<std::string> command = {"ss-server",       "-s", address,      "-p", std::to_string(server->port_), "-k",
                                      server->password_, "-m", "aes-128-gcm"};
  if (!ns.empty()) command.insert(command.begin(), {"ip", "netns", "exec", ns});
  server->process_ = pellora::testing::ChildProcess::Start(command, (logDir / ("ss-server" + ns + ".log")).string());
  const bool up = ns.empty() ? pellora::testing::WaitForTcpPort(server->port_)
                             : pellora::testing::WaitForTcpServer(ns, address, server->port_);
  if (!server->process_ || !up) return nullptr;
  return server;
}

json::Value SsNodeServer::Node(const std::string& id, const std::string& country, uint16_t port) const {
  json::Value config = {{"type", "shadowsocks"},
                        {"server", address_},
                        {"server_port", port != 0 ? port : port_},
                        {"method", "aes-128-gcm"},
                        {"password", password_}};
  return {{"subscription_id", id},        {"country", country}, {"service", "Service " + id},
          {"tags", json::Value::array()}, {"public", true},     {"config_json", config}};
}

}  // namespace pellora::desktop::testing
