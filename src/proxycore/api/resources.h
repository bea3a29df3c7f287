#pragma once

// The controller's resources, one file each: connections, proxies (with
// the delay test) and rules.

#include <chrono>

#include "proxycore/api/request.h"
#include "proxycore/runtime/runtime.h"

namespace pellora::proxycore::api {

Response GetConnections(const runtime::Runtime& rt);
// The body of GET /connections: the live connections and the totals, the
// same text json::Write gives for them.
std::string ConnectionsJson(const stats::ConnectionTable& table);
Response DeleteConnection(runtime::Runtime& rt, const std::string& id);
Response DeleteConnections(runtime::Runtime& rt);

Response GetProxies(const runtime::Runtime& rt);
Response GetProxy(const runtime::Runtime& rt, const std::string& name);
Response PutProxy(runtime::Runtime& rt, const std::string& name, const std::string& body);
asio::awaitable<Response> GetDelay(runtime::Runtime& rt, std::string name, std::map<std::string, std::string> query);

Response GetRules(const runtime::Runtime& rt);

// RFC 3339 UTC with milliseconds.
std::string FormatTime(std::chrono::system_clock::time_point t);

}  // namespace pellora::proxycore::api
