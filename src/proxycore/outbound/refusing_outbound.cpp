#include "proxycore/outbound/refusing_outbound.h"

#include "proxycore/log/log.h"

namespace pellora::proxycore::outbound {

namespace {

class RefusingOutbound final : public Outbound {
 public:
  RefusingOutbound(std::string name, std::string type, std::string reason)
      : name_(std::move(name)), type_(std::move(type)), reason_(std::move(reason)) {}

  const std::string& name() const override { return name_; }
  std::string_view type() const override { return type_; }
  bool supports_udp() const override { return false; }

  asio::awaitable<std::unique_ptr<net::Stream>> DialTcp(const net::Target& target, error_code& ec) override {
    LogRefusal(target);
    ec = asio::error::operation_not_supported;
    co_return nullptr;
  }

  asio::awaitable<std::unique_ptr<net::PacketConn>> DialUdp(error_code& ec) override {
    LogRefusal(net::Target{"udp", 0});
    ec = asio::error::operation_not_supported;
    co_return nullptr;
  }

 private:
  void LogRefusal(const net::Target& target) const {
    log::Warning("proxy \"" + name_ + "\" refused " + target.host + ":" + std::to_string(target.port) + ": " + reason_);
  }

  std::string name_;
  std::string type_;
  std::string reason_;
};

}  // namespace

std::unique_ptr<Outbound> MakeRefusingOutbound(std::string name, std::string type, std::string reason) {
  return std::make_unique<RefusingOutbound>(std::move(name), std::move(type), std::move(reason));
}

}  // namespace pellora::proxycore::outbound
