#pragma once

// Client of the running proxy core's REST controller on 127.0.0.1. Every
// call is one plain-HTTP request that never goes through a proxy, carries the
// bearer secret, and is bounded by 3 s besides the caller's Context; answers
// are read up to 4 MiB (the delay answer up to 4,096 bytes). Nothing is
// retried; a failure leaves the Controller usable.
//
// Immutable after NewController; its HTTP client is safe for concurrent use,
// so any number of threads may call it at once.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/http_client.h"
#include "base/json.h"
#include "platform/records.h"

namespace pellora::cores {

// One member of the core's proxy table.
struct ProxyInfo {
  std::string Name;       // "name"
  std::string Type;       // "type"
  bool Selected = false;  // "selected"
};

// One live connection.
struct ConnInfo {
  std::string ID;                   // "id"
  std::string Host;                 // "host"
  std::string Rule;                 // "rule"
  std::vector<std::string> Chains;  // "chains"
  uint64_t Upload = 0;              // "upload"
  uint64_t Download = 0;            // "download"
};

void to_json(json::Value& out, const ProxyInfo& proxy);
void to_json(json::Value& out, const ConnInfo& conn);

struct ConnectionList {
  std::vector<ConnInfo> Connections;
  uint64_t UploadTotal = 0;
  uint64_t DownloadTotal = 0;
};

class Controller {
 public:
  // PUT /proxies/PROXY {"name": name}. "node selection failed", "node rejected".
  Result<> Select(const Context& ctx, std::string_view name) const;
  // The delay probe of one proxy in milliseconds. "node probe failed", "node
  // unavailable", "node timeout".
  Result<int> Delay(const Context& ctx, std::string_view name) const;
  // The proxy table without PROXY, DIRECT and REJECT, in no defined order.
  Result<std::vector<ProxyInfo>> Proxies(const Context& ctx) const;
  Result<ConnectionList> Connections(const Context& ctx) const;
  // DELETE /connections/{id}; "invalid connection id" for an empty id or one
  // over 64 bytes, without a request.
  Result<> CloseConnection(const Context& ctx, std::string_view id) const;
  // The active rules as "type,payload,proxy".
  Result<std::vector<std::string>> Rules(const Context& ctx) const;
  // The core's byte counters since it started.
  Result<platform::Traffic> Traffic(const Context& ctx) const;

 private:
  friend std::optional<Controller> NewController(uint16_t port, std::string_view secret);
  Controller(uint16_t port, std::string secret);

  Result<http::Response> send(const Context& ctx, const std::string& method, const std::string& path, std::string body,
                              std::size_t max_body) const;
  // GET with the shared checks: "local controller unreachable", "local
  // controller rejected request", "controller response too large".
  Result<std::string> get(const Context& ctx, const std::string& path) const;

  uint16_t port_;
  std::string secret_;
  std::shared_ptr<const http::Client> client_;
};

// A client for the controller at 127.0.0.1:port; none when the port is 0 or
// the secret is shorter than 24 bytes.
std::optional<Controller> NewController(uint16_t port, std::string_view secret);

}  // namespace pellora::cores
