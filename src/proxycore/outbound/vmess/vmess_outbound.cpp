#include "proxycore/outbound/vmess/vmess_outbound.h"

#include "proxycore/outbound/flow_outbound.h"
#include "proxycore/outbound/proxy_entry.h"
#include "proxycore/outbound/vmess/vmess_connection.h"
#include "proxycore/transport/chunk_buffer.h"

namespace pellora::proxycore::outbound {

namespace {

class VmessStream final : public net::Stream {
 public:
  explicit VmessStream(std::unique_ptr<VmessConnection> connection) : connection_(std::move(connection)) {}

  asio::awaitable<std::size_t> ReadSome(asio::mutable_buffer buffer, error_code& ec) override {
    if (ended_) {
      ec = ended_;
      co_return 0;
    }
    while (plain_.empty()) {
      co_await connection_->ReadChunk(plain_.Refill(), ec);
      if (ec) co_return 0;
    }
    ec = {};
    // An error met while opening the chunks that have arrived is reported
    // by the next read.
    co_return plain_.TakeWithArrived(
        buffer, [this](std::string& out) { return connection_->ReadBufferedChunk(out, ended_) && !ended_; });
  }

  asio::awaitable<void> WriteAll(asio::const_buffer buffer, error_code& ec) override {
    ec = {};
    if (buffer.size() == 0) co_return;  // an empty chunk would end the stream
    co_await connection_->Write(std::string_view(static_cast<const char*>(buffer.data()), buffer.size()), ec);
  }

  asio::awaitable<void> ShutdownWrite(error_code& ec) override {
    co_await connection_->Write({}, ec);
    if (!ec) co_await connection_->inner().ShutdownWrite(ec);
  }

  void Close() override { connection_->inner().Close(); }

 private:
  std::unique_ptr<VmessConnection> connection_;
  transport::ChunkBuffer plain_;
  error_code ended_;  // met while reading ahead; the next read returns it
};

class VmessFlow final : public DatagramFlow {
 public:
  explicit VmessFlow(std::unique_ptr<VmessConnection> connection) : connection_(std::move(connection)) {}

  asio::awaitable<void> Send(std::string_view payload, error_code& ec) override {
    co_await connection_->WriteWhole(payload, ec);
  }
  asio::awaitable<std::string> Receive(error_code& ec) override {
    std::string datagram;
    co_await connection_->ReadChunk(datagram, ec);
    co_return datagram;
  }
  void Close() override { connection_->inner().Close(); }

 private:
  std::unique_ptr<VmessConnection> connection_;
};

class VmessOutbound final : public FlowOutbound {
 public:
  VmessOutbound(const ProxyEntry& entry, transport::TransportDialer dialer, const OutboundDeps& deps,
                std::string cmd_key, uint8_t security)
      : FlowOutbound(entry, "Vmess", entry.udp, std::move(dialer), deps),
        cmd_key_(std::move(cmd_key)),
        security_(security) {}

  asio::awaitable<std::unique_ptr<net::Stream>> DialTcp(const net::Target& target, error_code& ec) override {
    auto connection = co_await Open(vmess::kCommandTcp, target, ec);
    if (ec) co_return nullptr;
    co_return std::make_unique<VmessStream>(std::move(connection));
  }

 protected:
  asio::awaitable<std::unique_ptr<DatagramFlow>> OpenFlow(net::Target to, error_code& ec) override {
    auto connection = co_await Open(vmess::kCommandUdp, to, ec);
    if (ec) co_return nullptr;
    co_return std::make_unique<VmessFlow>(std::move(connection));
  }

 private:
  asio::awaitable<std::unique_ptr<VmessConnection>> Open(uint8_t command, net::Target target, error_code& ec) {
    auto inner = co_await DialServer(ec);
    if (ec) co_return nullptr;
    co_return co_await VmessConnection::Open(std::move(inner), cmd_key_, security_, command, target, ec);
  }

  std::string cmd_key_;
  uint8_t security_;
};

}  // namespace

Result<std::unique_ptr<Outbound>> MakeVmessOutbound(const json::Value& proxy, const ProxyEntry& entry,
                                                    transport::TransportDialer dialer, const OutboundDeps& deps) {
  if (!StringMember(proxy, "flow").empty()) return Fail("vmess flow is not supported");
  auto uuid = ParseUuid(StringMember(proxy, "uuid"));
  if (!uuid) return Fail("vmess uuid is missing or malformed");
  std::string cipher = StringMember(proxy, "cipher");
  uint8_t security = 0;
  // "auto" picks AES-128-GCM: every x86-64 machine this runs on has AES-NI.
  if (cipher.empty() || cipher == "auto" || cipher == "aes-128-gcm") {
    security = vmess::kSecurityAes128Gcm;
  } else if (cipher == "chacha20-poly1305") {
    security = vmess::kSecurityChaCha20Poly1305;
  } else {
    return Fail("vmess cipher \"" + cipher + "\" is not supported");
  }
  return std::make_unique<VmessOutbound>(entry, std::move(dialer), deps, vmess::CmdKey(*uuid), security);
}

}  // namespace pellora::proxycore::outbound
