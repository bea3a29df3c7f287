#pragma once

// TLS records over a byte stream: reads whole records (opening them once
// read protection is set) and writes records (sealing them once write
// protection is set). The read side and the write side keep separate state,
// so one coroutine may read while another writes.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/stream.h"
#include "proxycore/transport/tls13/record_layer.h"

namespace pellora::proxycore::transport::tls13 {

class RecordChannel {
 public:
  explicit RecordChannel(std::unique_ptr<net::Stream> inner) : inner_(std::move(inner)) {}

  // Reads the next record, appending its content to `content`. A protected
  // record's inner type replaces the outer one; a plaintext
  // ChangeCipherSpec stays one. Errors: the stream's, or Errc::kMalformed /
  // kBadRecord.
  asio::awaitable<void> ReadRecord(uint8_t& type, std::string& content, error_code& ec);
  // Sends `content` as records of `type` (sealed when protection is set).
  asio::awaitable<void> WriteRecords(uint8_t type, std::string_view content, error_code& ec);
  // Sends bytes already framed as records.
  asio::awaitable<void> WriteRaw(std::string_view bytes, error_code& ec);

  void ProtectReads(const CipherSuite& suite, std::string_view secret) { read_.emplace(suite, secret); }
  void ProtectWrites(const CipherSuite& suite, std::string_view secret) { write_.emplace(suite, secret); }
  void UpdateReadKey() { read_->Update(); }
  void UpdateWriteKey() { write_->Update(); }

  // True when a whole record (or a malformed header) is buffered: the next
  // ReadRecord needs no I/O.
  bool HasWholeRecord() const;

  net::Stream& inner() { return *inner_; }
  // The bytes received but not read as records yet, handed over to a layer
  // that goes on reading the stream below (and so no longer reads records).
  std::string TakeUnread();

 private:
  asio::awaitable<void> Fill(error_code& ec);

  std::unique_ptr<net::Stream> inner_;
  // Bytes received: [start_, end_) are not read as records yet. Allocated
  // at the first read, room for two whole records.
  std::vector<char> buffer_;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  std::optional<RecordProtection> read_;
  std::optional<RecordProtection> write_;
};

}  // namespace pellora::proxycore::transport::tls13
