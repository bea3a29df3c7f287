#include "router.h"

namespace pellora::emulator {

Reply Router::Handle(const Request& request) {
  if (request.path.starts_with("/_control/")) return control(request);
  recorded_.push_back(request);
  if (recorded_.size() > kRecordLimit) recorded_.pop_front();
  auto fault = faults_.Take(request.path);
  Reply normal = service_.Handle(request);
  return fault ? Apply(*fault, std::move(normal)) : normal;
}

}  // namespace pellora::emulator
