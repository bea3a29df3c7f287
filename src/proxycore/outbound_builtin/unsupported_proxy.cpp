#include "proxycore/outbound_builtin/unsupported_proxy.h"

#include "proxycore/log/log.h"

namespace pellora::proxycore::builtin {
namespace {

class UnsupportedProxy : public Outbound {
 public:
  UnsupportedProxy(std::string name, std::string type) : name_(std::move(name)), type_(std::move(type)) {}

  const std::string& name() const override { return name_; }
  std::string_view type() const override { return type_; }
  bool supports_udp() const override { return false; }

  asio::awaitable<std::unique_ptr<Stream>> DialTcp(const Target&, error_code& ec) override {
    log::Warning("proxy " + name_ + ": type " + type_ + " is not supported by this build; connection refused");
    ec = asio::error::operation_not_supported;
    co_return nullptr;
  }
  asio::awaitable<std::unique_ptr<PacketConn>> DialUdp(error_code& ec) override {
    ec = asio::error::operation_not_supported;
    co_return nullptr;
  }

 private:
  std::string name_;
  std::string type_;
};

}  // namespace

std::unique_ptr<Outbound> MakeUnsupportedProxy(std::string name, std::string type) {
  return std::make_unique<UnsupportedProxy>(std::move(name), std::move(type));
}

}  // namespace pellora::proxycore::builtin
