#include "faults.h"

namespace pellora::emulator {

Result<> Faults::Add(const json::Value& order) {
  std::string path;
  int status = 0;
  std::string body;
  uint64_t body_size = 0;
  uint64_t cut_body_at = 0;
  int64_t delay_ms = 0;
  int64_t stall_ms = 0;
  json::Value headers = json::Value::object();
  Fault fault;
  json::Reader reader(order);
  reader.Field("path", path)
      .Field("status", status)
      .Field("body", body)
      .Field("body_size", body_size)
      .Field("delay_ms", delay_ms)
      .Field("drop", fault.drop)
      .Field("cut_body_at", cut_body_at)
      .Field("stall_ms", stall_ms)
      .Field("times", fault.times)
      .Field("headers", headers);
  if (!reader.ok() || !order.is_object() || path.empty() || !headers.is_object()) return Fail("fault: bad order");
  if (order.contains("status")) fault.status = status;
  if (order.contains("body")) fault.body = body;
  if (order.contains("body_size")) fault.body_size = body_size;
  if (order.contains("cut_body_at")) fault.cut_body_at = cut_body_at;
  fault.delay = std::chrono::milliseconds(delay_ms);
  fault.stall = std::chrono::milliseconds(stall_ms);
  for (const auto& [name, value] : headers.items()) {
    if (!value.is_string()) return Fail("fault: bad header");
    fault.headers.emplace_back(name, value.get<std::string>());
  }
  by_path_[path] = std::move(fault);
  return {};
}

std::optional<Fault> Faults::Take(const std::string& path) {
  auto it = by_path_.find(path);
  if (it == by_path_.end()) return std::nullopt;
  Fault fault = it->second;
  if (it->second.times > 0 && --it->second.times == 0) by_path_.erase(it);
  return fault;
}

Reply Apply(const Fault& fault, Reply normal) {
  Reply reply = std::move(normal);
  if (fault.status || fault.body || fault.body_size) {
    reply = Reply{};
    reply.status = fault.status.value_or(200);
    reply.headers = {{"Content-Type", "application/json"}};
    reply.body = fault.body.value_or("{}");
    if (fault.body_size) reply.body.resize(*fault.body_size, ' ');
  }
  for (const auto& header : fault.headers) reply.headers.push_back(header);
  reply.delay = fault.delay;
  reply.drop = fault.drop;
  reply.cut_body_at = fault.cut_body_at;
  reply.stall = fault.stall;
  return reply;
}

}  // namespace pellora::emulator
