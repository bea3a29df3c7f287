#include "proxycore/outbound/vless/vless_outbound.h"

#include <boost/system/error_code.hpp>

#include "proxycore/outbound/flow_packet_conn.h"
#include "proxycore/outbound/vless/header.h"
#include "proxycore/transport/buffered_reader.h"

namespace pellora::proxycore {

namespace {

// Skips the server's response header before the first byte of data.
asio::awaitable<void> SkipResponse(Stream& stream, BufferedReader& reader, error_code& ec) {
  std::string_view first = co_await reader.ReadExact(stream, 2, ec);
  if (ec) co_return;
  auto addons = vless::ResponseAddonsSize(first);
  if (!addons) {
    ec = make_error_code(boost::system::errc::bad_message);
    co_return;
  }
  if (*addons > 0) co_await reader.ReadExact(stream, *addons, ec);
}

class VlessStream final : public Stream {
 public:
  explicit VlessStream(std::unique_ptr<Stream> inner) : inner_(std::move(inner)) {}

  asio::awaitable<std::size_t> ReadSome(asio::mutable_buffer buffer, error_code& ec) override {
    if (!response_read_) {
      co_await SkipResponse(*inner_, reader_, ec);
      if (ec) co_return 0;
      response_read_ = true;
    }
    if (reader_.buffered() > 0) {
      ec = {};
      co_return reader_.TakeBuffered(buffer);
    }
    co_return co_await inner_->ReadSome(buffer, ec);
  }
  asio::awaitable<void> WriteAll(asio::const_buffer buffer, error_code& ec) override {
    return inner_->WriteAll(buffer, ec);
  }
  asio::awaitable<void> ShutdownWrite(error_code& ec) override { return inner_->ShutdownWrite(ec); }
  void Close() override { inner_->Close(); }

 private:
  std::unique_ptr<Stream> inner_;
  BufferedReader reader_;
  bool response_read_ = false;
};

class VlessFlow final : public DatagramFlow {
 public:
  explicit VlessFlow(std::unique_ptr<Stream> inner) : inner_(std::move(inner)) {}

  asio::awaitable<void> Send(std::string_view payload, error_code& ec) override {
    auto frame = vless::UdpFrame(payload);
    if (!frame) {
      ec = asio::error::message_size;
      co_return;
    }
    co_await inner_->WriteAll(asio::buffer(*frame), ec);
  }

  asio::awaitable<std::string> Receive(error_code& ec) override {
    if (!response_read_) {
      co_await SkipResponse(*inner_, reader_, ec);
      if (ec) co_return std::string();
      response_read_ = true;
    }
    std::string_view length = co_await reader_.ReadExact(*inner_, 2, ec);
    if (ec) co_return std::string();
    std::size_t size = static_cast<uint8_t>(length[0]) << 8 | static_cast<uint8_t>(length[1]);
    co_return std::string(co_await reader_.ReadExact(*inner_, size, ec));
  }

  void Close() override { inner_->Close(); }

 private:
  std::unique_ptr<Stream> inner_;
  BufferedReader reader_;
  bool response_read_ = false;
};

class VlessOutbound final : public ProxyOutbound {
 public:
  VlessOutbound(const ProxyEntry& entry, TransportDialer dialer, const OutboundDeps& deps, std::string uuid)
      : ProxyOutbound(entry, "Vless", entry.udp, std::move(dialer), deps), uuid_(std::move(uuid)) {}

  asio::awaitable<std::unique_ptr<Stream>> DialTcp(const Target& target, error_code& ec) override {
    auto inner = co_await Open(vless::kCommandTcp, target, ec);
    if (ec) co_return nullptr;
    co_return std::make_unique<VlessStream>(std::move(inner));
  }

 protected:
  // The relay's flows call back into this outbound, which lives as long as
  // the configuration that made it.
  asio::awaitable<std::unique_ptr<PacketConn>> OpenUdp(error_code& ec) override {
    ec = {};
    co_return MakeFlowPacketConn(deps().executor,
                                 [this](const Target& to, error_code& flow_ec) { return OpenFlow(to, flow_ec); });
  }

 private:
  asio::awaitable<std::unique_ptr<DatagramFlow>> OpenFlow(Target to, error_code& ec) {
    auto inner = co_await Open(vless::kCommandUdp, to, ec);
    if (ec) co_return nullptr;
    co_return std::make_unique<VlessFlow>(std::move(inner));
  }

  asio::awaitable<std::unique_ptr<Stream>> Open(uint8_t command, const Target& target, error_code& ec) {
    auto header = vless::RequestHeader(uuid_, command, target);
    if (!header) {
      ec = asio::error::invalid_argument;
      co_return nullptr;
    }
    auto stream = co_await DialServer(ec);
    if (ec) co_return nullptr;
    co_await stream->WriteAll(asio::buffer(*header), ec);
    if (ec) co_return nullptr;
    co_return stream;
  }

  std::string uuid_;
};

}  // namespace

Result<std::unique_ptr<Outbound>> MakeVlessOutbound(const json::Value& proxy, const ProxyEntry& entry,
                                                    TransportDialer dialer, const OutboundDeps& deps) {
  if (!StringMember(proxy, "flow").empty()) return Fail("vless flow is not supported");
  auto uuid = ParseUuid(StringMember(proxy, "uuid"));
  if (!uuid) return Fail("vless uuid is missing or malformed");
  return std::make_unique<VlessOutbound>(entry, std::move(dialer), deps, *uuid);
}

}  // namespace pellora::proxycore
