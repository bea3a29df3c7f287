#pragma once

// The worker's input record, read from standard input, and every check that
// comes before anything is opened.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace pellora::awgworker {

// The whole record must arrive within this many bytes.
inline constexpr std::size_t kRecordLimit = 65536;

struct WorkerConfig {
  std::string uapi;                          // normalised
  std::vector<std::string> local_addresses;  // the interface address, without its prefix length
  std::vector<std::string> dns;
  int mtu = 0;
  int port = 0;
  std::string password;
};

// The number of bytes of the JSON object at the start of `text` (white
// space before it included): 0 while it is not complete yet, and
// std::string_view::npos when the text cannot start one.
std::size_t RecordEnd(std::string_view text);

// Reads standard input up to the end of the record; bytes after it are left
// unread or dropped. Fails with "invalid worker config" on a read error, an
// early end of input, or a record longer than kRecordLimit.
Result<std::string> ReadRecord(int fd);

// Decodes and checks the record: "invalid worker config", "invalid limits",
// "invalid AWG profile" or "missing addresses", in that order.
Result<WorkerConfig> ParseWorkerConfig(std::string_view record);

}  // namespace pellora::awgworker
