#include "proxycore/outbound/vless/vless_outbound.h"

#include <boost/system/error_code.hpp>

#include "net/buffered_reader.h"
#include "net/buffered_stream.h"
#include "proxycore/outbound/flow_outbound.h"
#include "proxycore/outbound/vless/header.h"
#include "proxycore/outbound/vless/vision_stream.h"

namespace pellora::proxycore::outbound {

namespace {

// Skips the server's response header before the first byte of data.
asio::awaitable<void> SkipResponse(net::Stream& stream, net::BufferedReader& reader, error_code& ec) {
  std::string_view first = co_await reader.ReadExact(stream, 2, ec);
  if (ec) co_return;
  auto addons = vless::ResponseAddonsSize(first);
  if (!addons) {
    ec = make_error_code(boost::system::errc::bad_message);
    co_return;
  }
  if (*addons > 0) co_await reader.ReadExact(stream, *addons, ec);
}

// The server's stream, whose response header is skipped on the first read:
// the server sends it before its first byte of data.
class VlessStream final : public net::StreamLayer {
 public:
  using net::StreamLayer::StreamLayer;

  asio::awaitable<std::size_t> ReadSome(asio::mutable_buffer buffer, error_code& ec) override {
    if (!response_read_) {
      co_await SkipResponse(*inner_, reader_, ec);
      if (ec) co_return 0;
      response_read_ = true;
      // The data read past the header comes first.
      inner_ = std::make_unique<net::BufferedStream>(std::move(inner_), std::move(reader_));
    }
    co_return co_await inner_->ReadSome(buffer, ec);
  }

 private:
  net::BufferedReader reader_;
  bool response_read_ = false;
};

// Length-prefixed datagrams over a VlessStream.
class VlessFlow final : public DatagramFlow {
 public:
  explicit VlessFlow(std::unique_ptr<net::Stream> inner) : inner_(std::move(inner)) {}

  asio::awaitable<void> Send(std::string_view payload, error_code& ec) override {
    auto frame = vless::UdpFrame(payload);
    if (!frame) {
      ec = asio::error::message_size;
      co_return;
    }
    co_await inner_->WriteAll(asio::buffer(*frame), ec);
  }

  asio::awaitable<std::string> Receive(error_code& ec) override {
    std::string_view length = co_await reader_.ReadExact(*inner_, 2, ec);
    if (ec) co_return std::string();
    std::size_t size = static_cast<uint8_t>(length[0]) << 8 | static_cast<uint8_t>(length[1]);
    co_return std::string(co_await reader_.ReadExact(*inner_, size, ec));
  }

  void Close() override { inner_->Close(); }

 private:
  std::unique_ptr<net::Stream> inner_;
  net::BufferedReader reader_;
};

class VlessOutbound final : public FlowOutbound {
 public:
  // With `vision`, TCP goes through the vision flow and UDP is not offered.
  VlessOutbound(const ProxyEntry& entry, transport::TransportDialer dialer, const OutboundDeps& deps, std::string uuid,
                bool vision)
      : FlowOutbound(entry, "Vless", entry.udp && !vision, std::move(dialer), deps),
        uuid_(std::move(uuid)),
        vision_(vision) {}

  asio::awaitable<std::unique_ptr<net::Stream>> DialTcp(const net::Target& target, error_code& ec) override {
    co_return co_await Open(vless::kCommandTcp, target, ec);
  }

 protected:
  asio::awaitable<std::unique_ptr<DatagramFlow>> OpenFlow(net::Target to, error_code& ec) override {
    auto stream = co_await Open(vless::kCommandUdp, to, ec);
    if (ec) co_return nullptr;
    co_return std::make_unique<VlessFlow>(std::move(stream));
  }

 private:
  asio::awaitable<std::unique_ptr<net::Stream>> Open(uint8_t command, const net::Target& target, error_code& ec) {
    const auto header = vless::RequestHeader(uuid_, command, target, vision_ ? vless::VisionAddons() : "");
    auto inner = co_await DialServerWith(header, ec);
    if (ec) co_return nullptr;
    if (!vision_) co_return std::make_unique<VlessStream>(std::move(inner));
    // The options made sure that our own TLS client runs below.
    std::unique_ptr<transport::tls13::Tls13Stream> tls(dynamic_cast<transport::tls13::Tls13Stream*>(inner.get()));
    if (!tls) {
      ec = asio::error::operation_not_supported;
      co_return nullptr;
    }
    inner.release();
    co_return std::make_unique<vless::VisionStream>(std::move(tls), uuid_);
  }

  std::string uuid_;
  bool vision_;
};

}  // namespace

Result<std::unique_ptr<Outbound>> MakeVlessOutbound(const json::Value& proxy, const ProxyEntry& entry,
                                                    transport::TransportDialer dialer, const OutboundDeps& deps) {
  const std::string flow = StringMember(proxy, "flow");
  const bool vision = flow == vless::kVisionFlow;
  if (!flow.empty() && !vision) return Fail("vless flow \"" + flow + "\" is not supported");
  const transport::TransportOptions& options = dialer.options();
  if (vision && (!options.tls || options.network != transport::Network::kTcp)) {
    return Fail("the vision flow needs TLS or REALITY over TCP");
  }
  auto uuid = ParseUuid(StringMember(proxy, "uuid"));
  if (!uuid) return Fail("vless uuid is missing or malformed");
  return std::make_unique<VlessOutbound>(entry, std::move(dialer), deps, *uuid, vision);
}

}  // namespace pellora::proxycore::outbound
