#include "proxycore/policy/reject.h"

namespace pellora::proxycore::policy {
namespace {

class Reject : public outbound::Outbound {
 public:
  const std::string& name() const override { return name_; }
  std::string_view type() const override { return "Reject"; }
  bool supports_udp() const override { return true; }

  asio::awaitable<std::unique_ptr<net::Stream>> DialTcp(const net::Target&, error_code& ec) override {
    ec = asio::error::connection_refused;
    co_return nullptr;
  }
  asio::awaitable<std::unique_ptr<net::PacketConn>> DialUdp(error_code& ec) override {
    ec = asio::error::connection_refused;
    co_return nullptr;
  }

 private:
  std::string name_ = "REJECT";
};

}  // namespace

std::unique_ptr<outbound::Outbound> MakeReject() { return std::make_unique<Reject>(); }

}  // namespace pellora::proxycore::policy
