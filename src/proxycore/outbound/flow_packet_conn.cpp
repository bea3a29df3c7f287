#include "proxycore/outbound/flow_packet_conn.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstring>
#include <deque>
#include <map>

#include "proxycore/log/log.h"

namespace pellora::proxycore::outbound {

namespace {

// Bounds: destinations per relay and replies waiting to be received.
constexpr std::size_t kMaxFlows = 64;
constexpr std::size_t kMaxQueued = 256;

struct Reply {
  net::Target from;
  std::string payload;
};

// Shared with the flows' reader coroutines, which may outlive the PacketConn
// until their reads fail after Close().
struct FlowState {
  explicit FlowState(asio::any_io_executor executor) : ready(std::move(executor)) {}
  std::map<std::string, std::unique_ptr<DatagramFlow>> flows;  // by "host|port"
  std::deque<Reply> replies;
  asio::steady_timer ready;  // cancelled when a reply arrives or on close
  bool closed = false;
};

asio::awaitable<void> ReadFlow(std::shared_ptr<FlowState> state, DatagramFlow* flow, net::Target from) {
  for (;;) {
    error_code ec;
    std::string payload = co_await flow->Receive(ec);
    if (ec || state->closed) co_return;
    if (state->replies.size() < kMaxQueued) state->replies.push_back(Reply{from, std::move(payload)});
    state->ready.cancel();
  }
}

class FlowPacketConn final : public net::PacketConn {
 public:
  FlowPacketConn(asio::any_io_executor executor, FlowOpener open)
      : executor_(executor), open_(std::move(open)), state_(std::make_shared<FlowState>(executor)) {}
  ~FlowPacketConn() override { Close(); }

  asio::awaitable<void> SendTo(asio::const_buffer payload, const net::Target& to, error_code& ec) override {
    std::string key = to.host + "|" + std::to_string(to.port);
    auto it = state_->flows.find(key);
    if (it == state_->flows.end()) {
      if (state_->flows.size() >= kMaxFlows) {
        ec = asio::error::no_buffer_space;
        co_return;
      }
      auto flow = co_await open_(to, ec);
      if (ec) co_return;
      if (state_->closed) {
        flow->Close();
        ec = asio::error::operation_aborted;
        co_return;
      }
      DatagramFlow* raw = flow.get();
      it = state_->flows.emplace(key, std::move(flow)).first;
      asio::co_spawn(executor_, ReadFlow(state_, raw, to), log::LogEscaped("udp flow reader"));
    }
    co_await it->second->Send(std::string_view(static_cast<const char*>(payload.data()), payload.size()), ec);
  }

  asio::awaitable<std::size_t> ReceiveFrom(asio::mutable_buffer buffer, net::Target& from, error_code& ec) override {
    auto state = state_;
    while (state->replies.empty() && !state->closed) {
      state->ready.expires_at(asio::steady_timer::time_point::max());
      error_code wait_ec;
      co_await state->ready.async_wait(asio::redirect_error(asio::use_awaitable, wait_ec));
    }
    if (state->replies.empty()) {
      ec = asio::error::operation_aborted;
      co_return 0;
    }
    Reply reply = std::move(state->replies.front());
    state->replies.pop_front();
    from = reply.from;
    std::size_t size = std::min(buffer.size(), reply.payload.size());
    std::memcpy(buffer.data(), reply.payload.data(), size);
    ec = {};
    co_return size;
  }

  void Close() override {
    if (state_->closed) return;
    state_->closed = true;
    for (auto& [key, flow] : state_->flows) flow->Close();
    state_->ready.cancel();
  }

 private:
  asio::any_io_executor executor_;
  FlowOpener open_;
  std::shared_ptr<FlowState> state_;
};

}  // namespace

std::unique_ptr<net::PacketConn> MakeFlowPacketConn(asio::any_io_executor executor, FlowOpener open) {
  return std::make_unique<FlowPacketConn>(std::move(executor), std::move(open));
}

}  // namespace pellora::proxycore::outbound
