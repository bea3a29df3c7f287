#include "proxycore/outbound/trojan/trojan_outbound.h"

#include <boost/system/error_code.hpp>
#include <cstring>

#include "net/buffered_reader.h"
#include "proxycore/outbound/trojan/header.h"
#include "wire/socks5.h"

namespace pellora::proxycore::outbound {

namespace {

// UDP frames over one Trojan connection; the frame names each datagram's
// destination, so one connection serves every target.
class TrojanPacketConn final : public net::PacketConn {
 public:
  explicit TrojanPacketConn(std::unique_ptr<net::Stream> stream) : stream_(std::move(stream)) {}

  asio::awaitable<void> SendTo(asio::const_buffer payload, const net::Target& to, error_code& ec) override {
    auto frame = trojan::UdpFrame(to, std::string_view(static_cast<const char*>(payload.data()), payload.size()));
    if (!frame) {
      ec = asio::error::invalid_argument;
      co_return;
    }
    co_await stream_->WriteAll(asio::buffer(*frame), ec);
  }

  asio::awaitable<std::size_t> ReceiveFrom(asio::mutable_buffer buffer, net::Target& from, error_code& ec) override {
    std::string head(co_await reader_.ReadExact(*stream_, 2, ec));
    if (ec) co_return 0;
    auto address_size = wire::SocksAddressSize(head);
    if (!address_size) {
      ec = make_error_code(boost::system::errc::bad_message);
      co_return 0;
    }
    head += co_await reader_.ReadExact(*stream_, *address_size - 2 + 4, ec);
    if (ec) co_return 0;
    auto parsed = trojan::ParseUdpFrameHead(head);
    if (!parsed) {
      ec = make_error_code(boost::system::errc::bad_message);
      co_return 0;
    }
    std::string_view payload = co_await reader_.ReadExact(*stream_, parsed->payload_size, ec);
    if (ec) co_return 0;
    from = parsed->from;
    std::size_t size = std::min(buffer.size(), payload.size());
    std::memcpy(buffer.data(), payload.data(), size);
    co_return size;
  }

  void Close() override { stream_->Close(); }

 private:
  std::unique_ptr<net::Stream> stream_;
  net::BufferedReader reader_;
};

class TrojanOutbound final : public ProxyOutbound {
 public:
  TrojanOutbound(const ProxyEntry& entry, transport::TransportDialer dialer, const OutboundDeps& deps, std::string hash)
      : ProxyOutbound(entry, "Trojan", entry.udp, std::move(dialer), deps), hash_(std::move(hash)) {}

  asio::awaitable<std::unique_ptr<net::Stream>> DialTcp(const net::Target& target, error_code& ec) override {
    co_return co_await Open(trojan::kCommandConnect, target, ec);
  }

 protected:
  asio::awaitable<std::unique_ptr<net::PacketConn>> OpenUdp(error_code& ec) override {
    // A named target: GCC 12 destroys temporaries in co_await expressions twice.
    const net::Target any{"0.0.0.0", 0};
    auto stream = co_await Open(trojan::kCommandUdpAssociate, any, ec);
    if (ec) co_return nullptr;
    co_return std::make_unique<TrojanPacketConn>(std::move(stream));
  }

 private:
  asio::awaitable<std::unique_ptr<net::Stream>> Open(uint8_t command, const net::Target& target, error_code& ec) {
    const auto header = trojan::RequestHeader(hash_, command, target);
    co_return co_await DialServerWith(header, ec);
  }

  std::string hash_;
};

}  // namespace

Result<std::unique_ptr<Outbound>> MakeTrojanOutbound(const json::Value& proxy, const ProxyEntry& entry,
                                                     transport::TransportDialer dialer, const OutboundDeps& deps) {
  std::string password = StringMember(proxy, "password");
  if (password.empty()) return Fail("trojan password is missing");
  return std::make_unique<TrojanOutbound>(entry, std::move(dialer), deps, trojan::PasswordHash(password));
}

}  // namespace pellora::proxycore::outbound
