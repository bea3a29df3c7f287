#pragma once

// The live connections and the traffic totals shown by the controller.
// Everything runs on the core's single io_context thread, so no lock.
// Totals count every byte relayed since start, including connections that
// have ended.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "proxycore/route/metadata.h"

namespace pellora::proxycore::stats {

struct Connection {
  std::string id;
  route::Metadata metadata;
  std::string rule;                 // rule type name ("Match", "RuleSet", ...)
  std::string rule_payload;         // its payload
  std::vector<std::string> chains;  // the outbound first, then the groups that led to it
  uint64_t upload = 0;
  uint64_t download = 0;
  std::chrono::system_clock::time_point start;
  // Closes both sides; the relay then ends and removes the entry.
  std::function<void()> close;
};

class ConnectionTable {
 public:
  // Registers a connection; it stays until Remove.
  std::shared_ptr<Connection> Add(route::Metadata metadata, std::string rule, std::string rule_payload,
                                  std::vector<std::string> chains);
  void Remove(const std::string& id) { live_.erase(id); }
  // Closes the connection; false when there is none with this id.
  bool Close(const std::string& id);

  void CountUpload(Connection& c, uint64_t n) {
    c.upload += n;
    upload_total_ += n;
  }
  void CountDownload(Connection& c, uint64_t n) {
    c.download += n;
    download_total_ += n;
  }

  uint64_t upload_total() const { return upload_total_; }
  uint64_t download_total() const { return download_total_; }
  const std::map<std::string, std::shared_ptr<Connection>>& live() const { return live_; }

 private:
  std::map<std::string, std::shared_ptr<Connection>> live_;
  uint64_t upload_total_ = 0;
  uint64_t download_total_ = 0;
};

// A random identifier in the UUID text form.
std::string NewConnectionId();

}  // namespace pellora::proxycore::stats
