#include "ss_node.h"

#include "base/token.h"

namespace pellora::desktop::testing {

std::unique_ptr<SsNodeServer> SsNodeServer::Start(const std::filesystem::path& logDir) {
  std::unique_ptr<SsNodeServer> server(new SsNodeServer);
  server->port_ = pellora::testing::FreePort();
  server->password_ = Token();
  server->process_ =
      pellora::testing::ChildProcess::Start({"ss-server", "-s", "127.0.0.1", "-p", std::to_string(server->port_), "-k",
                                             server->password_, "-m", "aes-128-gcm"},
                                            (logDir / "ss-server.log").string());
  if (!server->process_ || !pellora::testing::WaitForTcpPort(server->port_)) return nullptr;
  return server;
}

json::Value SsNodeServer::Node(const std::string& id, const std::string& country, uint16_t port) const {
  json::Value config = {{"type", "shadowsocks"},
                        {"server", "127.0.0.1"},
                        {"server_port", port != 0 ? port : port_},
                        {"method", "aes-128-gcm"},
                        {"password", password_}};
  return {{"subscription_id", id},        {"country", country}, {"service", "Service " + id},
          {"tags", json::Value::array()}, {"public", true},     {"config_json", config}};
}

}  // namespace pellora::desktop::testing
