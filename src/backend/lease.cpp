// The lease calls: a slot token is kept alive by heartbeats and ended by a
// disconnect. Their answers are read (and size-limited) but not decoded.

#include "backend/client.h"

namespace pellora::backend {

Result<> Client::Heartbeat(const Context& ctx, const std::string& slot, const platform::Device& device,
                           const platform::Traffic& traffic) const {
  json::Map body{
      {"bytes_down", traffic.Download},
      {"bytes_up", traffic.Upload},
      {"device_id", device.ID},
      {"slot_token", slot},
  };
  auto answer = post(ctx, "/api/v1/heartbeat", body);
  if (!answer) return Fail(answer.error());
  return {};
}

Result<> Client::Release(const Context& ctx, const std::string& slot) const {
  auto answer = post(ctx, "/api/v1/disconnect", json::Map{{"slot_token", slot}});
  if (!answer) return Fail(answer.error());
  return {};
}

}  // namespace pellora::backend
