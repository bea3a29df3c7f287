#pragma once

// The controller's resources, one file each: connections, proxies (with
// the delay test) and rules.

#include <chrono>

#include "proxycore/api/request.h"
#include "proxycore/app/runtime.h"

namespace pellora::proxycore::api {

Response GetConnections(const app::Runtime& rt);
Response DeleteConnection(app::Runtime& rt, const std::string& id);
Response DeleteConnections(app::Runtime& rt);

Response GetProxies(const app::Runtime& rt);
Response GetProxy(const app::Runtime& rt, const std::string& name);
Response PutProxy(app::Runtime& rt, const std::string& name, const std::string& body);
asio::awaitable<Response> GetDelay(app::Runtime& rt, std::string name, std::map<std::string, std::string> query);

Response GetRules(const app::Runtime& rt);

// RFC 3339 UTC with milliseconds.
std::string FormatTime(std::chrono::system_clock::time_point t);

}  // namespace pellora::proxycore::api
