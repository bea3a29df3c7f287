#include "proxycore/outbound/vmess/vmess_connection.h"

#include <boost/system/error_code.hpp>
#include <chrono>

#include "base/token.h"

namespace pellora::proxycore::outbound {

namespace {

error_code BadMessage() { return make_error_code(boost::system::errc::bad_message); }

}  // namespace

VmessConnection::VmessConnection(std::unique_ptr<net::Stream> inner, const vmess::Instruction& instruction)
    : inner_(std::move(inner)),
      security_(instruction.security),
      response_auth_(instruction.response_auth),
      response_keys_(vmess::DeriveResponseKeys(instruction.body_key, instruction.body_iv)),
      sealer_(instruction.security, instruction.body_key, instruction.body_iv) {}

asio::awaitable<std::unique_ptr<VmessConnection>> VmessConnection::Open(std::unique_ptr<net::Stream> inner,
                                                                        const std::string& cmd_key, uint8_t security,
                                                                        uint8_t command, const net::Target& target,
                                                                        error_code& ec) {
  std::string random = RandomBytes(16 + 16 + 1 + 1 + 4 + 8);
  vmess::Instruction instruction;
  instruction.body_iv = random.substr(0, 16);
  instruction.body_key = random.substr(16, 16);
  instruction.response_auth = static_cast<uint8_t>(random[32]);
  instruction.padding = RandomBytes(static_cast<uint8_t>(random[33]) % 16);
  instruction.security = security;
  instruction.command = command;
  instruction.target = target;
  auto plaintext = vmess::EncodeInstruction(instruction);
  if (!plaintext) {
    ec = asio::error::invalid_argument;
    co_return nullptr;
  }
  auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  std::string auth_id = vmess::AuthId(cmd_key, now.count(), random.substr(34, 4));
  std::string header = vmess::SealRequestHeader(cmd_key, auth_id, random.substr(38, 8), *plaintext);
  auto connection = std::make_unique<VmessConnection>(std::move(inner), instruction);
  co_await connection->inner_->WriteAll(asio::buffer(header), ec);
  if (ec) co_return nullptr;
  co_return connection;
}

asio::awaitable<void> VmessConnection::Write(std::string_view payload, error_code& ec) {
  sealed_.clear();
  sealer_.Seal(payload, sealed_);
  co_await inner_->WriteAll(asio::buffer(sealed_), ec);
}

asio::awaitable<void> VmessConnection::WriteWhole(std::string_view payload, error_code& ec) {
  sealed_.clear();
  if (!sealer_.SealWhole(payload, sealed_)) {
    ec = asio::error::message_size;
    co_return;
  }
  co_await inner_->WriteAll(asio::buffer(sealed_), ec);
}

asio::awaitable<void> VmessConnection::ReadResponseHeader(error_code& ec) {
  std::string_view sealed_length = co_await reader_.ReadExact(*inner_, 2 + crypto::kAeadTagSize, ec);
  if (ec) co_return;
  auto size = vmess::OpenResponseLength(response_keys_, sealed_length);
  if (!size) {
    ec = BadMessage();
    co_return;
  }
  std::string_view sealed = co_await reader_.ReadExact(*inner_, *size, ec);
  if (ec) co_return;
  if (!vmess::OpenResponseHeader(response_keys_, sealed, response_auth_)) {
    ec = BadMessage();
    co_return;
  }
  opener_.emplace(security_, response_keys_.key, response_keys_.iv);
}

bool VmessConnection::StartFrame(std::string_view length, error_code& ec) {
  pending_ = opener_->NextFrame(length);
  if (!pending_) ec = BadMessage();
  return pending_.has_value();
}

void VmessConnection::FinishFrame(std::string_view bytes, std::string& out, error_code& ec) {
  std::size_t before = out.size();
  bool opened = opener_->Open(bytes, *pending_, out);
  pending_.reset();
  if (!opened) {
    ec = BadMessage();
  } else if (out.size() == before) {
    ec = asio::error::eof;
  }
}

asio::awaitable<void> VmessConnection::ReadChunk(std::string& out, error_code& ec) {
  if (!opener_) {
    co_await ReadResponseHeader(ec);
    if (ec) co_return;
  }
  if (!pending_) {
    std::string_view length = co_await reader_.ReadExact(*inner_, 2, ec);
    if (ec || !StartFrame(length, ec)) co_return;
  }
  std::string_view bytes = co_await reader_.ReadExact(*inner_, pending_->size, ec);
  if (ec) co_return;
  FinishFrame(bytes, out, ec);
}

bool VmessConnection::ReadBufferedChunk(std::string& out, error_code& ec) {
  if (!opener_) return false;
  if (!pending_) {
    auto length = reader_.TakeBuffered(2);
    if (!length || !StartFrame(*length, ec)) return false;
  }
  auto bytes = reader_.TakeBuffered(pending_->size);
  if (!bytes) return false;
  FinishFrame(*bytes, out, ec);
  return true;
}

}  // namespace pellora::proxycore::outbound
