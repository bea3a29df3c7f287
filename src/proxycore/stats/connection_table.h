#pragma once

// The live connections and the traffic totals shown by the controller.
// Connections are served on the relay threads while the controller reads
// the table on the main thread: the map is guarded by a mutex, the byte
// counters are atomics. Totals count every byte relayed since start,
// including connections that have ended.

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/relay.h"
#include "proxycore/route/metadata.h"

namespace pellora::proxycore::stats {

namespace asio = boost::asio;

struct Connection {
  std::string id;
  route::Metadata metadata;
  std::string rule;                 // rule type name ("Match", "RuleSet", ...)
  std::string rule_payload;         // its payload
  std::vector<std::string> chains;  // the outbound first, then the groups that led to it
  std::chrono::system_clock::time_point start;
  asio::any_io_executor executor;  // the one thread that serves the connection
  std::atomic<uint64_t> upload = 0;
  std::atomic<uint64_t> download = 0;
  // Closes both sides; the relay then ends and removes the entry. Set,
  // called and cleared only on `executor`.
  std::function<void()> close;
};

class ConnectionTable {
 public:
  static constexpr std::size_t kBurst = 256;

  // Registers a connection served on `executor`; it stays until Remove.
  std::shared_ptr<Connection> Add(asio::any_io_executor executor, route::Metadata metadata, std::string rule,
                                  std::string rule_payload, std::vector<std::string> chains);
  // Removes the entry. True when that ends a burst: the live connections
  // fell to a quarter of a peak of at least kBurst since the last burst
  // ended, so much memory was just freed and is worth handing back.
  bool Remove(const std::string& id);
  // Asks the connection's thread to close it; false when there is none with
  // this id.
  bool Close(const std::string& id);
  // Closes every live connection.
  void CloseAll();

  void CountUpload(Connection& c, uint64_t n) {
    c.upload.fetch_add(n, std::memory_order_relaxed);
    upload_total_.fetch_add(n, std::memory_order_relaxed);
  }
  void CountDownload(Connection& c, uint64_t n) {
    c.download.fetch_add(n, std::memory_order_relaxed);
    download_total_.fetch_add(n, std::memory_order_relaxed);
  }

  uint64_t upload_total() const { return upload_total_.load(std::memory_order_relaxed); }
  uint64_t download_total() const { return download_total_.load(std::memory_order_relaxed); }
  // The live connections, ordered by id.
  std::vector<std::shared_ptr<Connection>> Live() const;

 private:
  static void PostClose(std::shared_ptr<Connection> c);

  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Connection>> live_;  // guarded by mutex_
  std::size_t peak_ = 0;                                     // most live since the last burst ended; guarded by mutex_
  std::atomic<uint64_t> upload_total_ = 0;
  std::atomic<uint64_t> download_total_ = 0;
};

// Counts a relay's bytes into its connection and the table's totals.
class ConnectionMeter final : public net::RelayMeter {
 public:
  ConnectionMeter(Connection& connection, ConnectionTable& table) : connection_(connection), table_(table) {}
  void Uploaded(std::size_t bytes) override { table_.CountUpload(connection_, bytes); }
  void Downloaded(std::size_t bytes) override { table_.CountDownload(connection_, bytes); }

 private:
  Connection& connection_;
  ConnectionTable& table_;
};

// A random identifier in the UUID text form.
std::string NewConnectionId();

}  // namespace pellora::proxycore::stats
